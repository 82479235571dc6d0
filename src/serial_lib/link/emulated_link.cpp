#include "emulated_link.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

namespace {

// The file is a few hundred bytes; anything much larger is not ours.
constexpr qint64 MAX_INFO_BYTES = 64 * 1024;

// JSON readers keep integers exactly only up to 2^53 (and Qt up to 2^63 - 1);
// a larger seed goes as a string of digits so it survives every reader.
QJsonValue seed_json(std::uint64_t seed) {
    if (seed <= std::uint64_t(std::numeric_limits<qint64>::max()))
        return QJsonValue(qint64(seed));
    return QJsonValue(QString::number(seed));
}

std::optional<std::uint64_t> seed_from(const QJsonValue& value) {
    if (value.isString()) {
        bool ok = false;
        const std::uint64_t seed = value.toString().toULongLong(&ok);
        return ok ? std::optional(seed) : std::nullopt;
    }
    const qint64 seed = value.toInteger(-1);
    return seed >= 0 ? std::optional(std::uint64_t(seed)) : std::nullopt;
}

std::optional<QJsonObject> read_object(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_INFO_BYTES)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

QString emulated_link_info_path(const QString& link_path) {
    return link_path + QStringLiteral(".json");
}

QByteArray emulated_link_info_json(const EmulatedLinkInfo& info, std::int64_t owner) {
    const QJsonObject object{{"program", info.program},
                             {"version", info.version},
                             {"seed", seed_json(info.seed)},
                             {"air", info.air},
                             {"options", QJsonArray::fromStringList(info.options)},
                             {"pid", qint64(owner)}};
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

std::optional<EmulatedLinkInfo> emulated_link_info(const QString& port) {
    // Only a path can have a file beside it; a name like COM3 or usb:SERIAL can't.
    if (port.isEmpty() || !QDir::isAbsolutePath(port) || !QFileInfo::exists(port))
        return std::nullopt;
    const std::optional<QJsonObject> object = read_object(emulated_link_info_path(port));
    if (!object || (*object)["program"].toString() != EMULATOR_PROGRAM)
        return std::nullopt;
    const std::optional<std::uint64_t> seed = seed_from((*object)["seed"]);
    if (!seed)
        return std::nullopt;
    EmulatedLinkInfo info;
    info.program = EMULATOR_PROGRAM;
    info.version = (*object)["version"].toString();
    info.seed = *seed;
    info.air = (*object)["air"].toString();
    for (const QJsonValue option : (*object)["options"].toArray())
        info.options.append(option.toString());
    return info;
}
