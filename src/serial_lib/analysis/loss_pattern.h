#pragma once

// What became of each packet of a run, and what the pattern of failures says
// about their likely cause: a sender faster than the radio, random or bursty
// loss on the air, or bit errors. Shared by every test that counts packets.

#include <QString>

#include <cstdint>
#include <vector>

enum class PacketFate : std::uint8_t { ok, damaged, lost };

struct FateBin {
    std::int64_t ok = 0;
    std::int64_t damaged = 0;
    std::int64_t lost = 0;
};

// A run's fates in sequence order; each bin covers packets_per_bin packets (the last
// may cover fewer). Loss runs are counted exactly, whatever the binning.
struct FateRecord {
    std::vector<FateBin> bins;
    std::int64_t packets_per_bin = 1;
    std::int64_t loss_runs = 0; // runs of consecutive lost packets
    std::int64_t longest_loss_run = 0;
    std::int64_t first_lost = -1; // index of the first lost packet, -1 when none
};

FateRecord fate_record_of(const std::vector<PacketFate>& fates); // one packet per bin

enum class LossCause {
    none,
    nothing_received,
    sending_too_fast,
    random_loss,
    burst_loss,
    bit_errors,
    weak_signal // losses at an RSSI near the receiver's sensitivity
};

struct LossDiagnosis {
    LossCause cause = LossCause::none;
    QString explanation; // one short plain sentence; empty for none
};

LossDiagnosis diagnose_losses(const FateRecord& record);
