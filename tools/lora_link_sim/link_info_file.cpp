#include "link_info_file.h"

#include "emulated_link.h"
#include "version.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lora_sim {

std::string air_text(const LinkConfig& config) {
    if (!config.lora)
        return "instant";
    const LoraParams& lora = *config.lora;
    char text[128];
    std::snprintf(text, sizeof text, "SF%d BW%g kHz CR4/%d preamble %d", lora.spreading_factor,
                  lora.bandwidth_hz / 1000.0, lora.coding_rate + 4, lora.preamble_symbols);
    return text;
}

namespace {

constexpr QFileDevice::Permissions READABLE_BY_ALL =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
    QFileDevice::ReadOther;

EmulatedLinkInfo info_of(const EmulatorSettings& settings) {
    EmulatedLinkInfo info;
    info.program = EMULATOR_PROGRAM;
    info.version = QString::fromLatin1(BENCH_VERSION);
    info.seed = settings.link.channel.seed;
    info.air = QString::fromStdString(air_text(settings.link));
    for (const std::string& argument : settings.arguments)
        info.options.append(QString::fromStdString(argument));
    return info;
}

} // namespace

// Written to a temporary file of its own and renamed into place, so a reader
// never sees half of it, and a symlink planted at the path in a shared folder
// is replaced rather than followed. The process id makes two emulators' files
// differ even when their settings are the same.
LinkInfoFile::LinkInfoFile(const std::string& link_path, const EmulatorSettings& settings)
    : _path(emulated_link_info_path(QString::fromStdString(link_path))),
      _contents(emulated_link_info_json(info_of(settings), QCoreApplication::applicationPid())) {
    QTemporaryFile file(_path + QStringLiteral(".XXXXXX"));
    if (!file.open() || file.write(_contents) != _contents.size() || !file.flush() ||
        !file.setPermissions(READABLE_BY_ALL)) {
        _error = file.errorString();
        return;
    }
    if (std::rename(QFile::encodeName(file.fileName()).constData(),
                    QFile::encodeName(_path).constData()) != 0) {
        _error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    file.setAutoRemove(false);
    _written = true;
}

LinkInfoFile::~LinkInfoFile() {
    if (!_written)
        return;
    QFile file(_path);
    if (file.open(QIODevice::ReadOnly) && file.read(_contents.size() + 1) == _contents) {
        file.close();
        file.remove();
    }
}

} // namespace lora_sim
