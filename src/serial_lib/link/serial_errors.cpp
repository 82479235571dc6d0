/*
 * Builds the link's two exceptions and the texts that go with them. Both keep their message as
 * UTF-8 inside std::runtime_error, which message() decodes again from what().
 */
#include "serial_errors.h"

#include <QCoreApplication>

SerialPairError::SerialPairError(const QString& message, Kind kind)
    : std::runtime_error(message.toStdString()), _kind(kind) {}

SerialIoError::SerialIoError(const QString& message) : std::runtime_error(message.toStdString()) {}

QString open_failure_advice(SerialPairError::Kind kind) {
#if defined(Q_OS_LINUX)
    if (kind == SerialPairError::Kind::permission_denied)
        return QCoreApplication::translate(
            "SerialPair", "On Linux, serial ports belong to the \"dialout\" group: add your "
                          "user to it (sudo usermod -aG dialout $USER), then log out and in "
                          "again.");
#else
    // Outside Linux the kind plays no part and the advice is empty.
    Q_UNUSED(kind)
#endif
    return {};
}

QString not_open_text(const QString& port) {
    return QCoreApplication::translate("SerialPair", "%1 尚未開啟,無法送出").arg(port);
}
