#include "loss_pattern.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {

// A clean start is called too long to be luck when random failures at the rate
// seen afterwards would give one that long less than once in a thousand runs.
constexpr double CLEAN_START_CHANCE = 1e-3;
// Shorter clean starts say nothing: a module's buffer takes a few packets to fill.
constexpr std::int64_t MIN_CLEAN_START = 4;
// How far apart two failure rates must lie, in standard errors, to count as different.
constexpr double SIGNIFICANT_Z = 4.0;
// Losses in bursts: runs at least this much longer than independent losses give.
constexpr double BURST_RUN_FACTOR = 1.8;
constexpr double MIN_BURST_MEAN_RUN = 2.0;
constexpr std::int64_t MIN_BURST_LONGEST_RUN = 3;
constexpr std::int64_t MIN_BURST_LOST = 4;

struct Totals {
    std::int64_t ok = 0;
    std::int64_t damaged = 0;
    std::int64_t lost = 0;

    std::int64_t packets() const { return ok + damaged + lost; }
    std::int64_t failures() const { return damaged + lost; }
    double failure_rate() const {
        return packets() > 0 ? static_cast<double>(failures()) / static_cast<double>(packets())
                             : 0.0;
    }
};

using BinIt = std::vector<FateBin>::const_iterator;

Totals totals_of(BinIt begin, BinIt end) {
    Totals totals;
    for (BinIt bin = begin; bin != end; ++bin) {
        totals.ok += bin->ok;
        totals.damaged += bin->damaged;
        totals.lost += bin->lost;
    }
    return totals;
}

bool has_failures(const FateBin& bin) {
    return bin.damaged + bin.lost > 0;
}

bool only_lost(const FateBin& bin) {
    return bin.lost > 0 && bin.ok == 0 && bin.damaged == 0;
}

// Splits [begin, end) where half its packets lie on either side.
BinIt middle_by_packets(BinIt begin, BinIt end) {
    const std::int64_t half = totals_of(begin, end).packets() / 2;
    std::int64_t seen = 0;
    BinIt bin = begin;
    while (bin != end && seen + bin->ok + bin->damaged + bin->lost <= half) {
        seen += bin->ok + bin->damaged + bin->lost;
        ++bin;
    }
    return bin == begin && bin != end ? bin + 1 : bin;
}

// Two-proportion z statistic of `later` failing more often than `earlier`.
double rise_in_standard_errors(const Totals& earlier, const Totals& later) {
    const double n1 = static_cast<double>(earlier.packets());
    const double n2 = static_cast<double>(later.packets());
    if (n1 == 0 || n2 == 0)
        return 0.0;
    const double pooled = static_cast<double>(earlier.failures() + later.failures()) / (n1 + n2);
    const double error = std::sqrt(pooled * (1.0 - pooled) * (1.0 / n1 + 1.0 / n2));
    if (error == 0.0)
        return 0.0;
    return (later.failure_rate() - earlier.failure_rate()) / error;
}

// A module's buffer that overflows gives a clean start (while it fills) and then
// failures that go on to the end; a burst of interference comes and goes.
bool failures_start_late_and_persist(BinIt begin, BinIt end, std::int64_t packets_per_bin) {
    const BinIt onset = std::find_if(begin, end, has_failures);
    if (onset == end)
        return false;
    const std::int64_t clean_start = static_cast<std::int64_t>(onset - begin) * packets_per_bin;
    const Totals after = totals_of(onset, end);
    const bool improbably_clean =
        clean_start >= MIN_CLEAN_START &&
        std::pow(1.0 - after.failure_rate(), static_cast<double>(clean_start)) < CLEAN_START_CHANCE;

    const BinIt middle = middle_by_packets(begin, end);
    const bool rising =
        rise_in_standard_errors(totals_of(begin, middle), totals_of(middle, end)) > SIGNIFICANT_Z;
    if (!improbably_clean && !rising)
        return false;

    const BinIt after_middle = middle_by_packets(onset, end);
    const Totals early = totals_of(onset, after_middle);
    const Totals late = totals_of(after_middle, end);
    return late.ok > 0 && late.failures() >= 2 && late.failure_rate() >= 0.5 * early.failure_rate();
}

bool losses_come_in_bursts(const FateRecord& record, const Totals& totals) {
    if (totals.lost < MIN_BURST_LOST || record.longest_loss_run < MIN_BURST_LONGEST_RUN ||
        record.loss_runs == 0)
        return false;
    const double loss_rate =
        static_cast<double>(totals.lost) / static_cast<double>(totals.packets());
    // Independent losses at rate p give runs of 1 / (1 - p) packets on average.
    const double random_mean_run = 1.0 / std::max(1.0 - loss_rate, 1e-9);
    const double mean_run =
        static_cast<double>(totals.lost) / static_cast<double>(record.loss_runs);
    return mean_run >= std::max(MIN_BURST_MEAN_RUN, BURST_RUN_FACTOR * random_mean_run);
}

LossDiagnosis diagnosis(LossCause cause, const QString& explanation) {
    return {cause, explanation};
}

} // namespace

FateRecord fate_record_of(const std::vector<PacketFate>& fates) {
    FateRecord record;
    record.bins.reserve(fates.size());
    std::int64_t run = 0;
    for (std::size_t i = 0; i < fates.size(); ++i) {
        FateBin bin;
        switch (fates[i]) {
        case PacketFate::ok:
            bin.ok = 1;
            break;
        case PacketFate::damaged:
            bin.damaged = 1;
            break;
        case PacketFate::lost:
            bin.lost = 1;
            break;
        }
        record.bins.push_back(bin);
        if (fates[i] != PacketFate::lost) {
            run = 0;
            continue;
        }
        if (record.first_lost < 0)
            record.first_lost = static_cast<std::int64_t>(i);
        if (run++ == 0)
            ++record.loss_runs;
        record.longest_loss_run = std::max(record.longest_loss_run, run);
    }
    return record;
}

LossDiagnosis diagnose_losses(const FateRecord& record) {
    const Totals totals = totals_of(record.bins.begin(), record.bins.end());
    if (totals.failures() == 0)
        return {};
    if (totals.ok == 0)
        return diagnosis(
            LossCause::nothing_received,
            QCoreApplication::translate("LossPattern",
                                        "Nothing arrived intact, which points at the wiring, the "
                                        "ports, the roles or the radio settings rather than at "
                                        "the radio channel."));

    // Lost packets at the very end are a run cut short (its last packets never
    // came), not a pattern of the link: they are left out of the trend.
    const auto core_end =
        std::find_if_not(record.bins.rbegin(), record.bins.rend(), only_lost).base();
    const Totals core = totals_of(record.bins.begin(), core_end);
    if (core.failures() == 0)
        return diagnosis(
            totals.lost >= MIN_BURST_LONGEST_RUN ? LossCause::burst_loss : LossCause::random_loss,
            QCoreApplication::translate(
                "LossPattern", "Only the last %1 packet(s) never arrived: the link or the sender "
                               "stopped before the end.")
                .arg(totals.lost));

    if (failures_start_late_and_persist(record.bins.begin(), core_end, record.packets_per_bin))
        return diagnosis(
            LossCause::sending_too_fast,
            QCoreApplication::translate("LossPattern",
                                        "Failures began after a clean start and kept on, the sign "
                                        "of packets sent faster than the radio carries them, so "
                                        "that the module's buffer overflows."));
    if (totals.damaged > totals.lost)
        return diagnosis(
            LossCause::bit_errors,
            QCoreApplication::translate("LossPattern",
                                        "Packets arrived with bit errors (CRC failures), the sign "
                                        "of a noisy or weak radio channel or of mismatched UART "
                                        "settings."));
    if (losses_come_in_bursts(record, totals))
        return diagnosis(
            LossCause::burst_loss,
            QCoreApplication::translate("LossPattern",
                                        "Packets were lost in bursts, the sign of interference or "
                                        "fading that comes and goes."));
    return diagnosis(
        LossCause::random_loss,
        QCoreApplication::translate("LossPattern",
                                    "Packets were lost at random along the run, the sign of a weak "
                                    "or disturbed radio channel rather than of the sending rate."));
}
