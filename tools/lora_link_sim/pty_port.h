#pragma once

// One virtual serial port: a pty whose slave side the bench opens like a
// UART (through a stable symlink) and whose master side the emulator keeps.
// The emulator holds no slave fd, so the master reports a hang-up whenever
// nobody has the port open; that confirms the opens and closes the
// PortWatcher reports. Destroying it is how a port vanishes: the master's
// close hangs up a slave that is still open.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <string>

namespace lora_sim {

class PtyPort {
public:
    // Creates the pty (raw, 9600 baud until the bench says otherwise) and the
    // symlink; an existing symlink at that path is replaced, anything else
    // there is an error. Throws std::runtime_error.
    explicit PtyPort(std::string link_path);
    ~PtyPort(); // removes the symlink if it still points to this pty
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    const std::string& slave_path() const { return _slave_path; }
    const std::string& link_path() const { return _link_path; }
    int master_fd() const { return _master_fd; }

    // True while some program has the slave side open.
    bool slave_is_open() const;
    std::optional<int> baud_rate() const;

    // What the bench has written so far, at most `max_bytes` (a writer on
    // another core can keep a pty from ever running dry); empty when there is nothing.
    QByteArray read_available(qsizetype max_bytes);
    // Writes what the pty takes without blocking; returns the count taken.
    qsizetype write_some(QByteArrayView bytes);
    // Drops bytes we wrote that the last user didn't read before closing, so
    // the next user doesn't get them.
    void drop_unread_output();

private:
    void _create_symlink();

    std::string _link_path;
    std::string _slave_path;
    int _master_fd = -1;
};

} // namespace lora_sim
