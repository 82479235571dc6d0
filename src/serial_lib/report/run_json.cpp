/*
 * Turns the results of packet tests, sweeps, file transfers and port listings into Qt JSON values,
 * and frames an object as one line of text. The builders keep no shared state: they read a result
 * struct and return a fresh value, and the larger ones nest or extend the smaller ones, as a sweep
 * point extends the figures of a packet test. A figure that wasn't measured is mostly written as
 * null under its usual key, so that a reader can tell it from a measured zero; a few keys are left
 * out instead, as noted where that happens. The key names and enum words are the output format
 * itself, so renaming one changes what a reader of the lines has to look for.
 */
#include "run_json.h"

#include "rfc2217_codec.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

// Figures are kept to a microsecond, or a thousandth of a percent: finer digits
// are noise of the clocks and of binary fractions.
double rounded(double value) {
    // 12.34567 becomes 12345.67, rounds to 12346 and comes back as 12.346. Halves round away from
    // zero, so negative dBm figures are treated the same way as positive ones.
    return std::round(value * 1000.0) / 1000.0;
}

// Converts through a floating-point millisecond count, because an integer duration_cast would drop
// the fraction: 1,234,567 ns gives 1.234567 and is returned as 1.235.
double to_ms(std::chrono::nanoseconds duration) {
    return rounded(std::chrono::duration<double, std::milli>(duration).count());
}

// A present zero stays 0 and only a missing value becomes null. The cast to qint64 picks one
// QJsonValue constructor; where std::int64_t is a long, passing it directly would be ambiguous.
QJsonValue optional_number(const std::optional<std::int64_t>& value) {
    return value ? QJsonValue(qint64(*value)) : QJsonValue(QJsonValue::Null);
}

// A null QString and an empty one both count as empty, so the output doesn't tell them apart.
QJsonValue optional_text(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// The id is written as text, not as a JSON number. An id of 0 is still a present id and isn't
// turned into null.
QJsonValue usb_id(const std::optional<quint16>& id) {
    return id ? QJsonValue(usb_id_text(*id)) : QJsonValue(QJsonValue::Null);
}

} // namespace

// QJsonObject keeps its keys sorted, so inserting "type" with the other fields couldn't put it
// first. Two compact documents are spliced instead: {"type":"point"} loses its closing brace, a
// comma follows, and {"size":16} is added without its opening brace, which gives
// {"type":"point","size":16}.
QByteArray json_line(const QString& type, const QJsonObject& fields) {
    QJsonObject rest = fields;
    // A "type" among the fields would otherwise appear a second time in the line; the argument
    // wins over it.
    rest.remove(QStringLiteral("type"));
    // The type leads, so that a person reading the lines, or grep, finds it at once.
    QByteArray line = QJsonDocument(QJsonObject{{"type", type}}).toJson(QJsonDocument::Compact);
    // With no other fields the splice would leave a comma before the closing brace, {"type":"x",},
    // which isn't valid JSON.
    if (!rest.isEmpty()) {
        line.chop(1);
        line += ',' + QJsonDocument(rest).toJson(QJsonDocument::Compact).mid(1);
    }
    // Compact output has no line breaks of its own and those inside strings are escaped, so this
    // newline is the only one and a reader can split the output on it.
    return line + '\n';
}

// Takes the base by value, so the caller's object stays as it was. On a shared key the value from
// `more` wins, and a nested object is replaced whole, not merged field by field.
QJsonObject merged(QJsonObject base, const QJsonObject& more) {
    for (auto field = more.begin(); field != more.end(); ++field)
        base.insert(field.key(), field.value());
    return base;
}

// The switch has no default, so a compiler can warn when a new phase isn't handled. The last case
// breaks out to the final return, which gives every path a value; a number outside the enum would
// also come out as "finished".
QString phase_name(PacketTestPhase phase) {
    switch (phase) {
    case PacketTestPhase::draining:
        return QStringLiteral("draining");
    case PacketTestPhase::sending:
        return QStringLiteral("sending");
    case PacketTestPhase::settling:
        return QStringLiteral("settling");
    case PacketTestPhase::finished:
        break;
    }
    return QStringLiteral("finished");
}

// Built like phase_name: the last case shares the return after the switch, so an end reason added
// without a case of its own would be reported as "device_lost".
QString end_reason_name(PacketTestEnd end) {
    switch (end) {
    case PacketTestEnd::completed:
        return QStringLiteral("completed");
    case PacketTestEnd::settled:
        return QStringLiteral("settled");
    case PacketTestEnd::time_limit:
        return QStringLiteral("time_limit");
    case PacketTestEnd::stopped:
        return QStringLiteral("stopped");
    case PacketTestEnd::send_failed:
        return QStringLiteral("send_failed");
    case PacketTestEnd::device_closed:
        return QStringLiteral("device_closed");
    case PacketTestEnd::rx_busy:
        return QStringLiteral("rx_busy");
    case PacketTestEnd::device_lost:
        break;
    }
    return QStringLiteral("device_lost");
}

// A cause without a case of its own would be reported as "weak_signal", the word after the switch,
// so a new enumerator needs its case here.
QString loss_cause_name(LossCause cause) {
    switch (cause) {
    case LossCause::none:
        return QStringLiteral("none");
    case LossCause::nothing_received:
        return QStringLiteral("nothing_received");
    case LossCause::sending_too_fast:
        return QStringLiteral("sending_too_fast");
    case LossCause::random_loss:
        return QStringLiteral("random_loss");
    case LossCause::burst_loss:
        return QStringLiteral("burst_loss");
    case LossCause::bit_errors:
        return QStringLiteral("bit_errors");
    case LossCause::weak_signal:
        break;
    }
    return QStringLiteral("weak_signal");
}

// "stopped" is the word after the switch and so also the fallback for a value that has no case.
QString transfer_ending_name(TransferEnding end) {
    switch (end) {
    case TransferEnding::end_arrived:
        return QStringLiteral("end_arrived");
    case TransferEnding::timed_out:
        return QStringLiteral("timed_out");
    case TransferEnding::stopped:
        break;
    }
    return QStringLiteral("stopped");
}

// The budget share is null when there is none to report, so it can't be mistaken for a share of 0.
QJsonObject airtime_use_json(const AirtimeUse& use) {
    return {{"on_air_ms", to_ms(use.on_air)},
            {"duration_ms", to_ms(use.duration)},
            {"duty_cycle", rounded(use.duty_cycle)},
            {"hourly_budget_share", use.hourly_budget_share
                                        ? QJsonValue(rounded(*use.hourly_budget_share))
                                        : QJsonValue(QJsonValue::Null)}};
}

// Absence has two levels: without a record the whole value is null, while a record that lacks one
// of its figures still gives an object, with its frame count and null for that figure.
QJsonValue rssi_figures_json(const std::optional<RssiRecord>& rssi) {
    if (!rssi)
        return QJsonValue(QJsonValue::Null);
    const auto figure = [](std::optional<double> value) {
        return value ? QJsonValue(rounded(*value)) : QJsonValue(QJsonValue::Null);
    };
    return QJsonObject{{"frames", qint64(rssi->frames())},
                       {"min_dbm", figure(rssi->min_dbm())},
                       {"median_dbm", figure(rssi->median_dbm())},
                       {"max_dbm", figure(rssi->max_dbm())}};
}

// Sensitivity and margin are optional on their own, so a summary can carry measured levels and
// still have null for both.
QJsonValue signal_json(const std::optional<SignalSummary>& signal) {
    if (!signal)
        return QJsonValue(QJsonValue::Null);
    // An array keeps the bins in the order of the summary. Each entry gives only the lower edge of
    // its bin and the number of frames in it; no upper edge is written.
    QJsonArray histogram;
    for (const RssiRecord::Bin& bin : signal->histogram)
        histogram.append(
            QJsonObject{{"from_dbm", rounded(bin.from_dbm)}, {"frames", qint64(bin.frames)}});
    return QJsonObject{{"frames", qint64(signal->frames)},
                       {"min_dbm", rounded(signal->min_dbm)},
                       {"median_dbm", rounded(signal->median_dbm)},
                       {"max_dbm", rounded(signal->max_dbm)},
                       {"histogram", histogram},
                       {"sensitivity_dbm", signal->sensitivity_dbm
                                               ? QJsonValue(rounded(*signal->sensitivity_dbm))
                                               : QJsonValue(QJsonValue::Null)},
                       {"margin_db", signal->margin_db ? QJsonValue(rounded(*signal->margin_db))
                                                       : QJsonValue(QJsonValue::Null)},
                       {"air", optional_text(signal->air_label)}};
}

// Unknown settings give a short object with just "known" and the region, so a reader has to check
// "known" before using the other keys.
QJsonObject air_settings_json(const AirSettings& air) {
    if (!air.known())
        return {{"known", false}, {"region", air.region.id}};
    // Dereferenced only after the known() check above; moving it before that check could read an
    // empty optional.
    const LoraParams& lora = *air.lora;
    // The bandwidth goes from Hz to kHz, 62500 becoming 62.5. The coding rate is stored as the
    // amount above 4, so 1 is written as "4/5" and 4 as "4/8".
    return {{"known", true},
            {"region", air.region.id},
            {"preset", optional_text(air.preset)},
            {"spreading_factor", lora.spreading_factor},
            {"bandwidth_khz", rounded(lora.bandwidth_hz / 1000.0)},
            {"coding_rate", QStringLiteral("4/%1").arg(lora.coding_rate + 4)},
            {"preamble_symbols", lora.preamble_symbols},
            {"description", air.describe()}};
}

// The run's question is needed only for the warning text; the figures come from the advice. Times
// passed to to_ms keep their fraction, while the interval counts are written as they stand under
// keys ending in _ms, so those members have to count in milliseconds. A binding limit other than
// air is written as "duty_cycle".
QJsonObject pacing_advice_json(const PacingAdvice& advice, const PacingQuestion& run) {
    return {{"time_on_air_ms", to_ms(advice.time_on_air)},
            {"uart_time_ms", to_ms(advice.uart_time)},
            {"sustained_interval_ms", qint64(advice.sustained_interval.count())},
            {"run_interval_ms", qint64(advice.run_interval.count())},
            {"first_overflow", optional_number(advice.first_overflow)},
            {"air_bytes_per_second", rounded(advice.air_bytes_per_second)},
            {"binding_limit", advice.binding == PacingLimit::air ? "air" : "duty_cycle"},
            {"region_interval_ms", qint64(advice.region_interval.count())},
            {"longest_frame_ms", to_ms(advice.longest_frame)},
            {"dwell_exceeded", advice.dwell_exceeded},
            {"airtime", airtime_use_json(advice.airtime)},
            {"warning", optional_text(pacing_warning(advice, run))}};
}

// The inner keys carry no unit; packet_figures_json gives it by storing this value under
// "latency_ms". No summary means null, not an object full of zeros.
QJsonValue latency_json(const std::optional<LatencySummary>& latency) {
    if (!latency)
        return QJsonValue::Null;
    return QJsonObject{
        {"count", qint64(latency->count)},       {"min", rounded(latency->min_ms)},
        {"median", rounded(latency->median_ms)}, {"p95", rounded(latency->p95_ms)},
        {"max", rounded(latency->max_ms)},       {"mean", rounded(latency->mean_ms)}};
}

// The drain and settle times are derived from the settings by PacketTestTiming::of, so the output
// records the waits that follow from the settings as well as the settings themselves. The two
// airtimes are null when they weren't set.
QJsonObject packet_settings_json(const PacketTestSettings& settings) {
    const PacketTestTiming timing = PacketTestTiming::of(settings);
    return {{"size", settings.size},
            {"count", qint64(settings.count)},
            {"interval_ms", qint64(settings.interval_ms)},
            {"frame_airtime_ms", settings.frame_airtime
                                     ? QJsonValue(qint64(settings.frame_airtime->count()))
                                     : QJsonValue(QJsonValue::Null)},
            {"buffer_airtime_ms", settings.buffer_airtime
                                      ? QJsonValue(qint64(settings.buffer_airtime->count()))
                                      : QJsonValue(QJsonValue::Null)},
            {"drain_quiet_ms", qint64(timing.drain_quiet.count())},
            {"drain_limit_ms", qint64(timing.drain_limit.count())},
            {"settle_quiet_ms", qint64(timing.settle_quiet.count())},
            {"settle_limit_ms", qint64(timing.settle_limit.count())}};
}

// Before the first packet is sent there is no proportion to estimate, so the value is null and
// wilson_interval is never asked about zero trials.
QJsonValue success_interval_json(const LedgerCounts& counts) {
    if (counts.sent <= 0)
        return QJsonValue(QJsonValue::Null);
    const ProportionInterval interval =
        wilson_interval(counts.received_ok, counts.sent, DEFAULT_CONFIDENCE);
    // The interval comes back as fractions and is written in percent: 0.951234 becomes 95.123.
    QJsonObject json{{"confidence", DEFAULT_CONFIDENCE},
                     {"low", rounded(interval.low * 100.0)},
                     {"high", rounded(interval.high * 100.0)},
                     {"text", confidence_text(counts.received_ok, counts.sent)}};
    // With nothing missing, the useful question is how high the true loss could still be, so this
    // bound is added only then. Otherwise the key is absent, not null.
    if (counts.received_ok >= counts.sent)
        json.insert("loss_below", rounded(zero_loss_bound(counts.sent) * 100.0));
    return json;
}

QJsonObject pacing_json(const PacingRecord& pacing) {
    const auto ms = [](std::chrono::nanoseconds duration) {
        return std::round(std::chrono::duration<double, std::micro>(duration).count()) / 1000.0;
    };
    return {{"asked_interval_ms", ms(pacing.asked)},
            {"achieved_interval_ms",
             pacing.achieved ? QJsonValue(ms(*pacing.achieved)) : QJsonValue(QJsonValue::Null)},
            {"late_sends", qint64(pacing.late_sends)},
            {"fell_short", pacing.fell_short()}};
}

// Serves a running test as well as a finished one, since it reads whatever the snapshot holds at
// that moment. sweep_point_json builds on the same object, so a key added here also shows up in
// sweep points.
QJsonObject packet_figures_json(const PacketTestSnapshot& snapshot) {
    const LedgerCounts& counts = snapshot.counts;
    QJsonObject figures{{"phase", phase_name(snapshot.phase)},
                        {"sent", qint64(counts.sent)},
                        {"received_ok", qint64(counts.received_ok)},
                        {"crc_errors", qint64(counts.damaged)},
                        {"lost", qint64(counts.lost)},
                        {"in_flight", qint64(counts.in_flight)},
                        {"duplicates", qint64(counts.duplicates)},
                        {"out_of_order", qint64(counts.out_of_order)},
                        {"ambiguous", qint64(counts.ambiguous)},
                        {"stale", qint64(counts.stale)},
                        {"noise_bytes", qint64(snapshot.noise_bytes)},
                        {"drained_bytes", qint64(snapshot.drained_bytes)},
                        {"in_flight_at_stop", qint64(snapshot.in_flight_at_stop)},
                        {"possibly_mixed", snapshot.possibly_mixed},
                        {"success_rate", rounded(snapshot.summary().success_rate)},
                        {"success_interval", success_interval_json(counts)},
                        {"pacing", pacing_json(snapshot.pacing)},
                        {"latency_ms", latency_json(snapshot.latency)},
                        {"rssi", rssi_figures_json(snapshot.rssi)}};
    // Both end keys are missing while the test runs, so their presence marks a finished snapshot.
    // The message can still be null when the end came without one.
    if (snapshot.end) {
        figures.insert("end_reason", end_reason_name(*snapshot.end));
        figures.insert("end_message", optional_text(snapshot.end_message));
    }
    return figures;
}

// Returns two independent parts: how losses group into periods, and how the delay varies. The
// first is always an object, the second is null when the snapshot has no delay variation.
QJsonObject link_figures_json(const PacketTestSnapshot& snapshot) {
    const LossPeriods& periods = snapshot.loss_periods;
    // Sparse: a length class that never occurred gets no key, so a reader should take a missing
    // class as 0.
    QJsonObject lengths;
    for (int length_class = 0; length_class < LOSS_LENGTH_CLASSES; ++length_class)
        if (periods.lengths[std::size_t(length_class)] > 0)
            lengths.insert(loss_length_class_name(length_class),
                           qint64(periods.lengths[std::size_t(length_class)]));
    // With no distances counted, the distance members hold no measurement, so all three are
    // written as null; "distances" itself still says 0.
    const bool apart = periods.distances > 0;
    QJsonObject loss{{"periods", qint64(periods.periods)},
                     {"lost", qint64(periods.lost)},
                     {"shortest", qint64(periods.shortest)},
                     {"longest", qint64(periods.longest)},
                     {"mean_length", rounded(periods.mean_length())},
                     {"lengths", lengths},
                     {"distances", qint64(periods.distances)},
                     {"shortest_distance", apart ? QJsonValue(qint64(periods.shortest_distance))
                                                 : QJsonValue(QJsonValue::Null)},
                     {"longest_distance", apart ? QJsonValue(qint64(periods.longest_distance))
                                                : QJsonValue(QJsonValue::Null)},
                     {"mean_distance", apart ? QJsonValue(rounded(periods.mean_distance))
                                             : QJsonValue(QJsonValue::Null)}};
    QJsonValue variation(QJsonValue::Null);
    if (const std::optional<DelayVariation>& delay = snapshot.delay_variation) {
        // The figures between packet pairs need at least one pair. Without one they become null,
        // while pdv_ms is written whenever a delay variation exists.
        const bool pairs = delay->ipdv_pairs > 0;
        const auto ipdv = [pairs](double ms) {
            return pairs ? QJsonValue(rounded(ms)) : QJsonValue(QJsonValue::Null);
        };
        variation = QJsonObject{{"pdv_ms", rounded(delay->pdv_ms)},
                                {"ipdv_pairs", qint64(delay->ipdv_pairs)},
                                {"ipdv_min_ms", ipdv(delay->ipdv_min_ms)},
                                {"ipdv_max_ms", ipdv(delay->ipdv_max_ms)},
                                {"ipdv_mean_abs_ms", ipdv(delay->ipdv_mean_abs_ms)},
                                {"ipdv_p99_abs_ms", ipdv(delay->ipdv_p99_abs_ms)}};
    }
    return {{"loss_periods", loss}, {"delay_variation", variation}};
}

QJsonObject diagnosis_json(const LossDiagnosis& diagnosis) {
    return {{"cause", loss_cause_name(diagnosis.cause)},
            {"explanation", optional_text(diagnosis.explanation)}};
}

// The possible rate isn't always known; it is null then, and the achieved rate stands alone.
QJsonObject goodput_json(const Goodput& goodput) {
    return {
        {"achieved_bytes_per_second", rounded(goodput.achieved_bytes_per_second)},
        {"possible_bytes_per_second", goodput.possible_bytes_per_second
                                          ? QJsonValue(rounded(*goodput.possible_bytes_per_second))
                                          : QJsonValue(QJsonValue::Null)},
        {"text", goodput_text(goodput)}};
}

// "lossless" has three states: null while the point has no end, then true or false. The test for
// sent > 0 keeps a point that ended before sending anything from passing as lossless because 0
// equals 0.
QJsonObject sweep_point_json(const SweepResult& result) {
    const LedgerCounts& counts = result.snapshot.counts;
    // A point under way isn't lossless or lossy yet.
    const QJsonValue lossless =
        result.snapshot.end ? QJsonValue(counts.sent > 0 && counts.received_ok == counts.sent)
                            : QJsonValue(QJsonValue::Null);
    QJsonValue trend(QJsonValue::Null);
    if (result.trend)
        trend = QJsonObject{{"first_third_median_ms", rounded(result.trend->first_third_ms)},
                            {"last_third_median_ms", rounded(result.trend->last_third_ms)},
                            {"climbing", result.trend->climbing}};
    // The sweep's own keys go on top of the ordinary packet figures, so whatever reads a packet
    // test's figures can read a point the same way. On a clash the keys given here would win.
    return merged(packet_figures_json(result.snapshot),
                  {{"size", result.point.size},
                   {"interval_ms", qint64(result.point.interval_ms)},
                   {"lossless", lossless},
                   {"latency_trend", trend}});
}

// Writes one entry per requested size, in the order given, each worked out from the full list of
// results. The packet count goes only into the wording of the recommendation.
QJsonArray sweep_sizes_json(const std::vector<SweepResult>& results, const std::vector<int>& sizes,
                            std::int64_t count, const AirSettings& air) {
    QJsonArray per_size;
    for (int size : sizes) {
        const SweepSizeFindings findings = sweep_size_findings(results, size, air);
        const SizeRecommendation& recommendation = findings.recommendation;
        const std::optional<double>& best = findings.best_success_rate;
        // Lists the intervals that failed although a shorter one passed, so that the reader sees
        // which points break the expected order and not just the "monotone" flag.
        QJsonArray failed;
        for (std::int64_t interval : recommendation.failed_above_a_pass)
            failed.append(qint64(interval));
        // The three intervals are null when the findings have none, and so is the best success
        // rate; "points" tells how many results the entry rests on.
        per_size.append(QJsonObject{
            {"size", size},
            {"smallest_lossless_interval_ms", optional_number(recommendation.holds_from)},
            {"sustained_interval_ms", optional_number(recommendation.sustained)},
            {"shortest_lossless_interval_ms", optional_number(recommendation.shortest_pass)},
            {"monotone", recommendation.monotone()},
            {"failed_above_a_pass_ms", failed},
            {"recommendation", recommendation.text(count)},
            {"best_success_rate", best ? QJsonValue(rounded(*best)) : QJsonValue(QJsonValue::Null)},
            {"points", qint64(recommendation.points)}});
    }
    return per_size;
}

// Combines both ends of the transfer: the sent figures come from the snapshot itself, the received
// ones from its tally, so the two sides can differ while data is under way.
QJsonObject file_progress_json(const FileTransferSnapshot& snapshot) {
    const TransferTally& received = snapshot.received;
    return {{"bytes_sent", qint64(snapshot.bytes_sent)},
            {"bytes_total", qint64(snapshot.bytes_total)},
            {"packets_sent", qint64(snapshot.packets_sent)},
            {"bytes_received", qint64(received.bytes)},
            {"packets_expected", qint64(received.packets_expected)},
            {"packets_received", qint64(received.packets_received)},
            {"damaged", qint64(received.damaged)},
            {"lost", qint64(received.lost)},
            {"rssi", rssi_figures_json(snapshot.rssi)}};
}

// "lost" comes from the tally and "gaps" from the verdict's own lost_count, so they are separate
// figures and needn't agree. Missing texts, such as an MD5 sum or a saved path, are null, while
// "reasons" is an array even when it is empty.
QJsonObject file_verdict_json(const TransferVerdict& verdict) {
    const TransferTally& tally = verdict.tally;
    return {{"ok", verdict.ok},
            {"ending", transfer_ending_name(verdict.ending)},
            {"file_name", optional_text(verdict.file_name)},
            {"saved_path", optional_text(verdict.saved_path)},
            {"bytes", qint64(tally.bytes)},
            {"expected_bytes", qint64(tally.expected_bytes)},
            {"packets_expected", qint64(tally.packets_expected)},
            {"packets_received", qint64(tally.packets_received)},
            {"damaged", qint64(tally.damaged)},
            {"lost", qint64(tally.lost)},
            {"gaps", qint64(verdict.lost_count)},
            {"chunks_received", qint64(verdict.chunks_received)},
            {"expected_md5", optional_text(verdict.expected_md5)},
            {"actual_md5", optional_text(verdict.actual_md5)},
            {"save_error", optional_text(verdict.save_error)},
            {"reasons", QJsonArray::fromStringList(verdict.reasons)},
            {"diagnosis", diagnosis_json(verdict.cause)}};
}

// The port name is written as it stands, while "device" is the identity worked out from it by
// port_identity. The USB name is built from the serial number; without one only the bare prefix
// would be left, the same for every such device, so it is null.
QJsonObject port_json(const PortListing& listing) {
    const SerialPortDetails& details = listing.details;
    return {{"port", details.name},
            {"device", port_identity(details.name)},
            {"description", optional_text(details.description)},
            {"manufacturer", optional_text(details.manufacturer)},
            {"vendor_id", usb_id(details.vendor_id)},
            {"product_id", usb_id(details.product_id)},
            {"serial_number", optional_text(details.serial_number)},
            {"usb_name", details.serial_number.isEmpty()
                             ? QJsonValue(QJsonValue::Null)
                             : QJsonValue(USB_SERIAL_PREFIX + details.serial_number)},
            {"stable_names", QJsonArray::fromStringList(listing.stable_names)},
            {"remote", is_remote_port_name(details.name)},
            {"listed", listing.listed}};
}

// Keeps what the user gave next to the path and device it resolved to. Whether the port is remote
// is judged from the resolved path, not from the text given, so an alias doesn't hide it.
QJsonObject run_port_json(const ResolvedPort& port, int baud) {
    // A remote port's latency includes the network: a reader of the figures needs to know.
    return {{"given", port.given},
            {"port", port.path},
            {"device", port.device},
            {"baud", baud},
            {"remote", is_remote_port_name(port.path)}};
}
