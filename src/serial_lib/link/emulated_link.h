#pragma once

// Whether a port is one of lora-link-sim's emulated ones, and how that link was
// made. While it runs, the emulator writes "<link>.json" next to each of its port
// links (/tmp/lora-a.json for /tmp/lora-a), so that a report can name the seed and
// settings that repeat the run.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

inline const QString EMULATOR_PROGRAM = QStringLiteral("lora-link-sim");

// What lora-link-sim says about a port it emulates.
struct EmulatedLinkInfo {
    QString program; // "lora-link-sim"
    QString version;
    std::uint64_t seed = 0;
    QString air;         // e.g. "SF11 BW500 kHz CR4/5 preamble 8" or "instant"
    QStringList options; // the command line it was started with
};

// The info file that belongs to a port link.
QString emulated_link_info_path(const QString& link_path);

// The info file's contents for `info`; `owner` (a process id) tells one
// emulator's file from another's.
QByteArray emulated_link_info_json(const EmulatedLinkInfo& info, std::int64_t owner);

// Nothing when `port` has no such file (a real device) or it can't be read.
std::optional<EmulatedLinkInfo> emulated_link_info(const QString& port);
