/*
 * Formats one truth record as a JSON line, built up in pieces. The fixed keys come first and leave
 * the object open; the optional ones are then appended, each with its own leading comma, and the
 * brace and newline close it.
 */
#include "truth_record.h"

#include <cstdio>
#include <string>

namespace lora_sim {

namespace {

// Bits 3 and 17 give [3,17]; an empty vector gives [].
std::string bit_list(const std::vector<int>& bits) {
    std::string list = "[";
    for (std::size_t i = 0; i < bits.size(); ++i)
        list += (i ? "," : "") + std::to_string(bits[i]);
    return list + "]";
}

} // namespace

// Written by hand rather than through QJsonObject, which would sort the keys:
// a person reading the file wants time and direction first.
QByteArray to_json_line(const TruthRecord& record) {
    char head[256];
    std::snprintf(head, sizeof head,
                  R"({"time":%.6f,"direction":"%s","offset":%llu,"length":%d,"airtime_ms":%.3f,)"
                  R"("fate":"%s")",
                  to_seconds(record.time), direction_name(record.from).data(),
                  static_cast<unsigned long long>(record.offset), record.length,
                  to_milliseconds(record.airtime), fate_name(record.fate).data());
    std::string line = head;
    // The key depends on the fate alone, so a corrupted record has it even with an empty list.
    if (record.fate == Fate::corrupted)
        line += R"(,"flipped_bits":)" + bit_list(record.flipped_bits);
    char signal[96];
    // An absent value leaves its key out instead of writing null.
    if (record.rssi_dbm) {
        std::snprintf(signal, sizeof signal, R"(,"rssi_dbm":%.1f)", *record.rssi_dbm);
        line += signal;
    }
    if (record.snr_db) {
        std::snprintf(signal, sizeof signal, R"(,"snr_db":%.1f)", *record.snr_db);
        line += signal;
    }
    if (record.rssi_byte) {
        std::snprintf(signal, sizeof signal, R"(,"rssi_byte":%d)", *record.rssi_byte);
        line += signal;
    }
    line += "}\n";
    return QByteArray::fromStdString(line);
}

} // namespace lora_sim
