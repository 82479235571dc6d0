#pragma once

// One line of the ground truth: what became of a stretch of one direction's
// byte stream. Air frames give one record each; overflow and discarded
// output are reported as records of their own.

#include "fate.h"
#include "side.h"
#include "sim_time.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace lora_sim {

struct TruthRecord {
    SimTime time; // air frames: when they went on the air
    Side from;    // the module that took the bytes from its UART
    std::uint64_t offset = 0;
    int length = 0;
    SimDuration airtime{0};
    Fate fate = Fate::delivered;
    std::vector<int> flipped_bits;
    // Air frames, with a signal model or the RSSI byte on.
    std::optional<double> rssi_dbm;
    std::optional<double> snr_db;
    std::optional<int> rssi_byte; // the byte that followed the frame out
};

// One compact JSON object, terminated by a newline.
QByteArray to_json_line(const TruthRecord& record);

} // namespace lora_sim
