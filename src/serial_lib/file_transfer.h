#pragma once

// The file transfer protocol: META, DATA..., END over file packets, with no
// acknowledgement. The receiver judges the file by MD5 and sequence gaps.

#include "packet.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class SerialPair;

// MD5 of a file's contents as 32 lowercase hex digits, read in 64 KiB blocks.
// Throws std::runtime_error when the file can't be read.
QString file_md5(const QString& path);

// "META", "DATA", "END", or "UNKNOWN" for any other type.
QString packet_type_name(int ptype);

// The verdict record handed to FileReceiver's on_complete.
struct TransferVerdict {
    QString expected_md5; // the END payload as text
    QString actual_md5;   // MD5 of the file as written
    std::int64_t lost_count = 0;
    std::int64_t chunks_received = 0; // distinct SEQs held
};

class FileSender {
public:
    using ProgressCallback = std::function<void(std::int64_t sent, std::int64_t total)>;
    using PacketSentCallback =
        std::function<void(const QString& type_name, int seq, int packet_length)>;

    // chunk_size is held to 1 .. FILE_MAX_PAYLOAD, the most a receiving parser
    // accepts; a negative or NaN send_interval means no pause.
    explicit FileSender(std::shared_ptr<SerialPair> serial_pair, int chunk_size = 32,
                        ProgressCallback on_progress = {}, PacketSentCallback on_packet_sent = {},
                        double send_interval = 0.05);

    // Sends one file; returns when END has gone out. Blocking. Any failure
    // (unreadable file, failed send) leaves at once and no END follows. A file
    // that needs more than 65535 DATA packets is refused before META, since
    // SEQ would wrap and the receiver would reorder its chunks.
    void send_file(const QString& filepath);
    // Ends the DATA loop before its next chunk; END is still sent. Never cleared.
    void stop();

    int chunk_size() const { return _chunk_size; }
    double send_interval() const { return _send_interval; }

private:
    void _send(const QString& type_name, int ptype, int seq, const QByteArray& payload);
    void _pause();
    // Throws when `total` bytes need more DATA packets than 16-bit SEQs can number.
    void _require_seq_room(const QString& name, std::int64_t total) const;

    std::shared_ptr<SerialPair> _sp;
    int _chunk_size;
    ProgressCallback _on_progress;
    PacketSentCallback _on_packet_sent;
    double _send_interval;
    std::atomic<bool> _stop_flag{false};
    std::mutex _pause_mutex;
    std::condition_variable _pause_wake;
};

class FileReceiver {
public:
    using ProgressCallback = std::function<void(std::int64_t received, std::int64_t total)>;
    using CompleteCallback =
        std::function<void(const QString& path, bool ok, const TransferVerdict& info)>;
    using PacketReceivedCallback =
        std::function<void(const QString& type_name, int seq, bool ok, int packet_length)>;
    // Told in plain words when the save folder can't be created or the file
    // can't be written; later feeds go on working.
    using ErrorCallback = std::function<void(const QString& message)>;

    explicit FileReceiver(QString save_dir, ProgressCallback on_progress = {},
                          CompleteCallback on_complete = {},
                          PacketReceivedCallback on_packet_received = {},
                          ErrorCallback on_error = {});

    // Takes any number of received bytes and acts on every packet they complete.
    void feed(QByteArrayView data);

    const QString& save_dir() const { return _save_dir; }
    // Takes effect at the next META.
    void set_save_dir(const QString& dir) { _save_dir = dir; }

    const std::optional<QString>& filename() const { return _filename; }
    std::int64_t filesize() const { return _filesize; }
    const std::optional<QString>& expected_md5() const { return _expected_md5; }
    std::int64_t received_bytes() const { return _received_bytes; }
    const std::map<int, QByteArray>& chunks() const { return _chunks; }
    const std::optional<QString>& filepath() const { return _filepath; }
    std::optional<int> last_seq() const { return _last_seq; }
    std::int64_t lost_count() const { return _lost_count; }
    const FileStreamParser& parser() const { return _parser; }

    // The file name a META name becomes inside the save folder: "recv_" plus
    // the last path component, made safe to create on any desktop system.
    static QString local_file_name(const QString& announced_name);

private:
    void _on_meta(const QByteArray& payload);
    void _on_data(int seq, const QByteArray& payload);
    void _on_end(const QByteArray& payload);
    void _report_error(const QString& message);

    QString _save_dir;
    ProgressCallback _on_progress;
    CompleteCallback _on_complete;
    PacketReceivedCallback _on_packet_received;
    ErrorCallback _on_error;

    FileStreamParser _parser;
    std::optional<QString> _filename;
    std::int64_t _filesize = 0;
    std::optional<QString> _expected_md5;
    std::int64_t _received_bytes = 0;
    std::map<int, QByteArray> _chunks;
    std::optional<QString> _filepath;
    std::optional<int> _last_seq;
    std::int64_t _lost_count = 0;
};
