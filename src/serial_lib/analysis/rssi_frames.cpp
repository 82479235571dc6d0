/*
 * Cuts a received byte stream into frames by the silence between chunks, and turns their RSSI
 * bytes into dBm figures. The splitter's templates in the header use _silence_before to decide
 * whether a chunk starts a new burst, and quiet_deadline says when a held one will count as ended.
 * RssiRecord keeps a count per byte value, so min, max and median are ranks looked up by _nth_dbm.
 * summarize_signal gathers these into a SignalSummary, which text() renders.
 */
#include "rssi_frames.h"

#include <QCoreApplication>

#include "air_settings.h"

#include <algorithm>
#include <cmath>

std::chrono::microseconds frame_gap_for(const AirSettings& air) {
    if (!air.lora)
        return UNKNOWN_FRAME_GAP;
    const auto shortest = lora_time_on_air(*air.lora, 1);
    // A one-byte frame of 80 ms gives a 40 ms gap; one of 30 ms gives 15 ms, raised to 20.
    return std::max<std::chrono::microseconds>(
        MIN_FRAME_GAP, std::chrono::duration_cast<std::chrono::microseconds>(shortest / 2));
}

RssiFrameSplitter::RssiFrameSplitter(RssiByteSettings settings) : _settings(settings) {
    _burst.reserve(512);
}

std::optional<RssiFrameSplitter::Clock::time_point> RssiFrameSplitter::quiet_deadline() const {
    if (_burst.isEmpty())
        return std::nullopt;
    // flush_if_quiet tests with a strict greater-than, so the extra microsecond lets a call at
    // exactly this time end the burst.
    return _last_at + _settings.frame_gap + std::chrono::microseconds(1);
}

RssiFrameSplitter::Clock::duration RssiFrameSplitter::_silence_before(qsizetype bytes,
                                                                      Clock::time_point at) const {
    const int baud = std::max(1, _settings.baud);
    const auto transfer = std::chrono::nanoseconds(
        std::int64_t(std::llround(double(bytes) * UART_BITS_PER_BYTE * 1e9 / double(baud))));
    // Meaningful only while a burst is held. A chunk read 22 ms after the last that took 5 ms to
    // transfer leaves 17 ms, within a 20 ms gap; a negative result joins the burst too.
    return at - _last_at - transfer;
}

void RssiRecord::add(std::uint8_t byte) {
    ++_counts[byte];
    ++_frames;
}

// The byte values in order of their dBm: up for a positive scale, down for a negative one.
std::optional<double> RssiRecord::_nth_dbm(std::int64_t n) const {
    // On an empty record max_dbm asks for rank -1 and gets nothing.
    if (n < 0 || n >= _frames)
        return std::nullopt;
    const bool rising = _encoding.scale_db > 0;
    std::int64_t seen = 0;
    for (int step = 0; step < 256; ++step) {
        const int byte = rising ? step : 255 - step;
        seen += _counts[std::size_t(byte)];
        // The first running total above n holds that rank: with counts 2 and 1, ranks 0 and 1 fall
        // on the first value, rank 2 on the second.
        if (seen > n)
            return rssi_byte_to_dbm(std::uint8_t(byte), _encoding);
    }
    return std::nullopt;
}

std::optional<double> RssiRecord::min_dbm() const {
    return _nth_dbm(0);
}

std::optional<double> RssiRecord::max_dbm() const {
    return _nth_dbm(_frames - 1);
}

std::optional<double> RssiRecord::median_dbm() const {
    if (_frames == 0)
        return std::nullopt;
    if (_frames % 2 == 1)
        return _nth_dbm(_frames / 2);
    return (*_nth_dbm(_frames / 2 - 1) + *_nth_dbm(_frames / 2)) / 2.0;
}

std::vector<RssiRecord::Bin> RssiRecord::histogram(double bin_db) const {
    std::vector<Bin> bins;
    const auto low = min_dbm();
    const auto high = max_dbm();
    if (!low || !high || bin_db <= 0)
        return bins;
    // Values from -95 to -88 in 2 dB bins give floor(3.5) + 1 = 4 bins, the last starting at -89.
    const auto bin_count = std::size_t(std::floor((*high - *low) / bin_db)) + 1;
    bins.resize(bin_count);
    for (std::size_t i = 0; i < bin_count; ++i)
        bins[i].from_dbm = *low + double(i) * bin_db;
    for (int byte = 0; byte < 256; ++byte) {
        // Skipping absent bytes also keeps dbm - *low from going negative, which the unsigned
        // index could not hold.
        if (_counts[std::size_t(byte)] == 0)
            continue;
        const double dbm = rssi_byte_to_dbm(std::uint8_t(byte), _encoding);
        const auto at = std::min(bin_count - 1, std::size_t(std::floor((dbm - *low) / bin_db)));
        bins[at].frames += _counts[std::size_t(byte)];
    }
    return bins;
}

QString format_db(double value) {
    // The byte's steps are whole or half dB; one decimal says either exactly.
    const double rounded = std::round(value * 10.0) / 10.0;
    if (rounded == std::round(rounded))
        return QString::number(std::int64_t(std::round(rounded)));
    return QString::number(rounded, 'f', 1);
}

QString SignalSummary::text() const {
    QString line = QCoreApplication::translate(
                       "RssiFrames", "RSSI %1 dBm median (min %2, max %3) over %4 frame(s)")
                       .arg(format_db(median_dbm), format_db(min_dbm), format_db(max_dbm))
                       .arg(frames);
    // summarize_signal sets the margin and the sensitivity together, so testing one covers both.
    if (margin_db)
        line +=
            QCoreApplication::translate("RssiFrames", "; margin %1 dB at %2 (sensitivity %3 dBm)")
                .arg(format_db(*margin_db), air_label, format_db(*sensitivity_dbm));
    return line;
}

std::optional<SignalSummary> summarize_signal(const RssiRecord& record, const AirSettings& air,
                                              double noise_figure_db) {
    if (record.frames() == 0)
        return std::nullopt;
    SignalSummary summary;
    summary.frames = record.frames();
    summary.min_dbm = *record.min_dbm();
    summary.median_dbm = *record.median_dbm();
    summary.max_dbm = *record.max_dbm();
    summary.histogram = record.histogram();
    if (air.lora) {
        const LoraParams& lora = *air.lora;
        summary.sensitivity_dbm =
            lora_sensitivity_dbm(lora.spreading_factor, lora.bandwidth_hz, noise_figure_db);
        summary.margin_db = summary.median_dbm - *summary.sensitivity_dbm;
        summary.air_label = QStringLiteral("SF%1/%2 kHz")
                                .arg(lora.spreading_factor)
                                .arg(QString::number(lora.bandwidth_hz / 1000.0, 'g', 6));
    }
    return summary;
}
