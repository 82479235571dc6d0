#pragma once

// ser2net, the RFC 2217 server of Debian's ser2net package, run in the
// foreground for a test: each given device served on a TCP port of its own on
// loopback, from a configuration file in a temporary folder. Killed when
// destroyed. Tests that need it skip when program() is empty.

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A TCP port on loopback that was free a moment ago; 0 when none could be had.
quint16 free_port();

class Ser2net {
public:
    // Where ser2net is installed; empty when it isn't.
    static QString program();

    // Starts serving `devices` (paths); wait_until_listening() tells when it does.
    explicit Ser2net(const QStringList& devices);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Whether every port accepts connections by now (10 s at most).
    bool wait_until_listening();
    // "rfc2217://127.0.0.1:PORT" of the index-th device.
    QString url(int index) const;
    // What ser2net has said, for a failure message.
    QString output();
    // Kills it, as a server that goes away: its clients' connections end.
    void stop();

private:
    QTemporaryDir _dir;
    QList<quint16> _ports;
    QProcess _process;
};
