/*
 * Turns the raw figures of a packet test, a file transfer or a sweep into the values shown to the
 * user. A packet test or a file transfer is first put as a pacing question (packet size, count,
 * interval, baud), and the advice for it then also sets the ceiling its goodput is compared with.
 * Nothing is kept between calls. When the air settings are unknown the advice stays empty, and the
 * values that depend on it stay unset.
 */
#include "run_findings.h"

#include "file_packet.h"
#include "file_transfer_run.h"

#include <QCoreApplication>

QString packet_words(int size) {
    return QCoreApplication::translate("LinkAdvice", "%1-byte packet").arg(size);
}

QString chunk_words(int chunk_size) {
    return QCoreApplication::translate("LinkAdvice", "%1-byte chunk (%2 bytes framed)")
        .arg(chunk_size)
        .arg(chunk_size + FILE_OVERHEAD);
}

std::int64_t file_packets_for(std::int64_t file_bytes, int chunk_size) {
    // The two on top are META and END: 100 bytes in chunks of 32 make 4 DATA packets, so 6 in all.
    return data_packets_for(file_bytes, chunk_size) + 2;
}

std::int64_t packets_awaited(const LedgerCounts& counts) {
    return counts.in_flight + counts.lost;
}

PacingQuestion packet_pacing_question(const PacketTestSettings& settings, int tx_baud) {
    return {settings.size, settings.count, std::chrono::milliseconds(settings.interval_ms),
            tx_baud};
}

PacingQuestion file_pacing_question(std::int64_t file_bytes, int chunk_size,
                                    std::chrono::milliseconds interval, int tx_baud) {
    // The size is the framed one, as the overhead is sent too. META and END are counted as if they
    // were as long as a DATA packet.
    return {chunk_size + FILE_OVERHEAD, file_packets_for(file_bytes, chunk_size), interval,
            tx_baud};
}

QString PacingFindings::text() const {
    return pacing_advice_text(air, advice, question, what);
}

QString PacingFindings::warning() const {
    return advice ? pacing_warning(*advice, question) : QString();
}

PacingFindings pacing_findings(const AirSettings& air, const PacingQuestion& question,
                               const QString& what) {
    PacingFindings findings{air, question, std::nullopt, what};
    // The air settings' lora value is dereferenced here, so this check has to come first.
    if (air.known())
        findings.advice = advise_pacing(*air.lora, ModuleModel{}, question, air.region);
    return findings;
}

PacingFindings packet_pacing_findings(const AirSettings& air, const PacketTestSettings& settings,
                                      int tx_baud) {
    return pacing_findings(air, packet_pacing_question(settings, tx_baud),
                           packet_words(settings.size));
}

PacingFindings file_pacing_findings(const AirSettings& air, std::int64_t file_bytes, int chunk_size,
                                    std::chrono::milliseconds interval, int tx_baud) {
    return pacing_findings(air, file_pacing_question(file_bytes, chunk_size, interval, tx_baud),
                           chunk_words(chunk_size));
}

PacketFindings packet_findings(const PacketTestSettings& settings,
                               const PacketTestSnapshot& snapshot, const PacketTimeline& timeline,
                               const FateRecord& fates, const AirSettings& air, int tx_baud) {
    PacketFindings findings;
    findings.pacing = packet_pacing_findings(air, settings, tx_baud);
    // The losses are explained for the same question the advice answers, so the pacing findings
    // must be filled in before this.
    findings.diagnosis = explain_losses(fates, air, ModuleModel{}, findings.pacing.question);
    // A run that read the RSSI byte weighs its likely cause against the signal.
    if (snapshot.rssi)
        findings.signal = summarize_signal(*snapshot.rssi, air);
    // Comes after explain_losses because it reweighs that diagnosis; without a signal summary the
    // first diagnosis stands.
    if (findings.signal)
        findings.diagnosis = weigh_signal(findings.diagnosis, timeline, *findings.signal);
    findings.goodput.achieved_bytes_per_second = snapshot.goodput_bytes_per_second();
    if (findings.pacing.advice)
        findings.goodput.possible_bytes_per_second = findings.pacing.advice->air_bytes_per_second;
    findings.duration = snapshot.active_time;
    findings.awaited = packets_awaited(snapshot.counts);
    return findings;
}

PacketFindings packet_findings(const PacketTestRun& run, const AirSettings& air, int tx_baud) {
    // The timeline is read once and serves both the findings and the fate record. The snapshot and
    // the loss runs are separate reads, so the figures belong together only once the run has
    // stopped changing.
    const PacketTimeline timeline = run.timeline();
    return packet_findings(run.settings(), run.snapshot(), timeline,
                           fate_record_of(timeline, run.loss_runs()), air, tx_baud);
}

FileFindings file_findings(const TransferVerdict& verdict, std::chrono::nanoseconds duration,
                           std::int64_t file_bytes, int chunk_size,
                           std::chrono::milliseconds interval, const AirSettings& air,
                           int tx_baud) {
    FileFindings findings;
    findings.pacing = file_pacing_findings(air, file_bytes, chunk_size, interval, tx_baud);
    // Goodput counts the bytes in the verdict's tally, while file_bytes only shapes the pacing
    // question: an incomplete transfer is not credited with the whole file.
    findings.goodput =
        file_transfer_goodput(verdict.tally.bytes, duration, chunk_size, findings.pacing.advice);
    findings.duration = duration;
    findings.diagnosis = verdict.cause;
    return findings;
}

SweepSizeFindings sweep_size_findings(const std::vector<SweepResult>& results, int size,
                                      const AirSettings& air) {
    // The fraction 1.0 means a point passes only if every packet sent got through.
    SweepSizeFindings findings{
        recommend_for_size(results, size, 1.0, packet_time_on_air(air, ModuleModel{}, size)),
        std::nullopt};
    // Starting from 0.0 at the first match keeps two cases apart: a size whose points lost
    // everything reports 0, a size with no results reports none.
    for (const SweepResult& result : results)
        if (result.point.size == size)
            findings.best_success_rate = std::max(findings.best_success_rate.value_or(0.0),
                                                  result.snapshot.summary().success_rate);
    return findings;
}
