#include "ser2net_server.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

quint16 free_port() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

QString Ser2net::program() {
    return QStandardPaths::findExecutable(
        QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"),
                                    QStringLiteral("/usr/bin")});
}

Ser2net::Ser2net(const QStringList& devices) {
    QString yaml;
    for (int i = 0; i < devices.size(); ++i) {
        const quint16 port = free_port();
        _ports << port;
        // The device is opened at 9600 baud: only a client's SET-BAUDRATE can make it
        // run at the rate the bench asks for.
        yaml += QStringLiteral("connection: &con%1\n"
                               "  accepter: telnet(rfc2217),tcp,127.0.0.1,%2\n"
                               "  connector: serialdev,%3,9600n81,local\n")
                    .arg(i)
                    .arg(port)
                    .arg(devices.at(i));
    }
    const QString config = _dir.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    if (file.open(QIODevice::WriteOnly))
        file.write(yaml.toUtf8());
    file.close();
    _process.setProcessChannelMode(QProcess::MergedChannels);
    // -n: stay in the foreground; -d: log to standard error; -P: its pid file here,
    // not in /run.
    _process.start(program(),
                   {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), config,
                    QStringLiteral("-P"), _dir.filePath(QStringLiteral("ser2net.pid"))});
}

Ser2net::~Ser2net() {
    stop();
}

bool Ser2net::wait_until_listening() {
    QDeadlineTimer deadline(10000);
    for (const quint16 port : _ports) {
        for (;;) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(500)) {
                probe.abort();
                break;
            }
            if (deadline.hasExpired() || _process.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(50);
        }
    }
    // ser2net lets go of the probes' connections before the test's own come.
    QThread::msleep(200);
    return true;
}

QString Ser2net::url(int index) const {
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(_ports.at(index));
}

QString Ser2net::output() {
    return QString::fromUtf8(_process.readAll());
}

void Ser2net::stop() {
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.kill();
    _process.waitForFinished(5000);
}
