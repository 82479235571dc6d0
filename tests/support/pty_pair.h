#pragma once

// One pseudo-terminal standing in for a serial device: the endpoint under test
// opens slave_path(), the test plays the device through the master side.

#include <QByteArray>
#include <QString>

#include <chrono>

class PtyPair {
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 5000;

    // Throws std::runtime_error when no pseudo-terminal can be made.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master_fd() const { return _master_fd; }
    const QString& slave_path() const { return _slave_path; }

    // Writes every byte, waiting while the terminal is full; throws
    // std::runtime_error when that takes longer than `timeout_ms`.
    void write_master(const QByteArray& data, int timeout_ms = DEFAULT_TIMEOUT_MS);
    // Whatever arrives within `timeout_ms`; returns as soon as anything arrived.
    QByteArray read_master(int timeout_ms);
    // Reads until `n` bytes arrived or `timeout_ms` passed; may return fewer.
    QByteArray read_master_exactly(int n, int timeout_ms = DEFAULT_TIMEOUT_MS);

    // Simulates a lost device: the endpoint's reads fail from now on.
    void close_master();

private:
    static constexpr int READ_SIZE = 65536;

    QByteArray _read_up_to(int max_bytes, std::chrono::steady_clock::time_point deadline);

    int _master_fd = -1;
    // Held open for the pair's life, so the master doesn't report a hang-up
    // whenever the endpoint closes its side, and the raw settings persist.
    int _slave_fd = -1;
    QString _slave_path;
};
