#pragma once

// "<link>.json" next to a port link while the emulator runs: which program
// emulates the port, its version, the seed and air settings, and the command
// line, so that the bench's reports can tell how to repeat a run.

#include "emulator_settings.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace lora_sim {

// "SF11 BW500 kHz CR4/5 preamble 8", or "instant" without airtime.
std::string air_text(const LinkConfig& config);

class LinkInfoFile {
public:
    // Writes the file beside `link_path` (replacing an older one). A file that
    // can't be written leaves error() saying why; the link works without it.
    LinkInfoFile(const std::string& link_path, const EmulatorSettings& settings);
    // Removes the file, unless another emulator has replaced it since.
    ~LinkInfoFile();
    LinkInfoFile(const LinkInfoFile&) = delete;
    LinkInfoFile& operator=(const LinkInfoFile&) = delete;

    const QString& path() const { return _path; }
    // Empty when the file was written.
    const QString& error() const { return _error; }

private:
    QString _path;
    QByteArray _contents;
    bool _written = false;
    QString _error;
};

} // namespace lora_sim
