#pragma once

// The LoRa link emulator running in-process, for tests that drive the bench's
// engines over an emulated link and check their figures against the
// emulator's ground truth.
//
//     EmulatorThread emulator(fast_lora_config(0.1, 7));   // 10 % frame loss, seed 7
//     SerialPair tx(emulator.port_path(Side::a), 115200);
//     SerialPair rx(emulator.port_path(Side::b), 115200, "RX");
//     ... run the engine, counting the bytes it wrote to port A ...
//     QVERIFY(emulator.wait_until_idle(Side::a, bytes_written));
//     ... drain the receiving side ...
//     const auto truth = emulator.truth(Side::a);          // the A->B records
//     QVERIFY(delivered_intact(truth, Side::a, offset, length));
//
// Ports and the truth file live in a temporary folder of their own, so tests
// may run side by side.

#include "link_emulator.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using lora_sim::Side;

// Long enough for a slow run to settle on a loaded machine; a test that
// passes never waits this long.
inline constexpr int SETTLE_TIMEOUT_MS = 30000;

// One line of the ground truth, as the file has it.
struct TruthLine {
    double time = 0.0; // seconds since the emulator started
    QString direction; // "A->B" or "B->A"
    std::uint64_t offset = 0;
    int length = 0;
    double airtime_ms = 0.0;
    QString fate; // delivered, lost, corrupted, overflow, discarded
    std::vector<int> flipped_bits;
    // With a signal model or the RSSI byte: the frame's RSSI (as its byte says
    // it), its SNR, and the byte put out after it (delivered frames only).
    std::optional<double> rssi_dbm;
    std::optional<double> snr_db;
    std::optional<int> rssi_byte;
};

std::vector<TruthLine> read_truth(const QString& path);

// "A->B" for bytes written to port A, "B->A" for port B.
QString direction_from(Side from);

// The records of the bytes written to port `from`, in file order.
std::vector<TruthLine> truth_from(const std::vector<TruthLine>& truth, Side from);

// What the other port must have put out for bytes `sent` to port `from`: the
// stretches that crossed the air, in air order, with any recorded bit flips.
QByteArray delivered_stream(const QByteArray& sent, const std::vector<TruthLine>& truth, Side from);

// How many bytes of [offset, offset + length) of the stream written to port
// `from` came out of the other port, and how many bits of them were flipped.
struct ArrivedBytes {
    std::uint64_t bytes = 0;
    int flipped_bits = 0;
};
ArrivedBytes arrived_bytes(const std::vector<TruthLine>& truth, Side from, std::uint64_t offset,
                           int length);

// Whether bytes [offset, offset + length) of the stream written to port
// `from` all crossed the air unaltered (in a delivered frame, or in a
// corrupted one whose flipped bits all lie elsewhere).
bool delivered_intact(const std::vector<TruthLine>& truth, Side from, std::uint64_t offset,
                      int length);

// What became of one packet written to port `from`: all its bytes arrived
// unaltered, some arrived (cut short or with flipped bits), or none did.
enum class PacketTruth { intact, damaged, missing };
PacketTruth packet_truth(const std::vector<TruthLine>& truth, Side from, std::uint64_t offset,
                         int length);

// The delivered or corrupted frame that carried byte `offset` of the stream
// written to port `from`; none when that byte never arrived.
const TruthLine* frame_carrying(const std::vector<TruthLine>& truth, Side from,
                                std::uint64_t offset);

// The bytes of the stream written to port `from` that carry `fate`.
std::uint64_t bytes_with_fate(const std::vector<TruthLine>& truth, Side from, const QString& fate);

// A link as lora-link-sim's command line describes it, e.g. {"--air-rate", "9.6"}.
// A bad command line fails the build of the link with lora_sim::UsageError.
lora_sim::LinkConfig link_from_command_line(const QStringList& arguments);
// The fastest LoRa preset (19.2 kbit/s) with independent frame loss and a fixed seed.
lora_sim::LinkConfig fast_lora_config(double loss, std::uint64_t seed, int buffer_bytes = 512);
// A lossless wire without airtime or UART pacing.
lora_sim::LinkConfig ideal_config();

// The emulator on its own thread, with both ports and the truth file in a
// temporary folder. Stops when destroyed; close the ports first.
class EmulatorThread {
public:
    // Throws std::runtime_error when the ports can't be made.
    explicit EmulatorThread(const lora_sim::LinkConfig& link);
    ~EmulatorThread();
    EmulatorThread(const EmulatorThread&) = delete;
    EmulatorThread& operator=(const EmulatorThread&) = delete;

    // Ends the emulator's loop; the truth file stays readable.
    void stop();

    // The stable path to open a port by (a symlink to its pty).
    QString port_path(Side side) const;
    QString truth_path() const;
    const QTemporaryDir& dir() const { return _dir; }

    lora_sim::EmulatorStatus status() const { return _emulator->status(); }
    std::vector<TruthLine> truth() const;
    // The records of one direction: the bytes written to port `from`.
    std::vector<TruthLine> truth(Side from) const;

    // Waits, keeping the event loop running, until the emulator has taken
    // `bytes_in` bytes in total from port `from` and has nothing in flight;
    // false on timeout. Bytes it has put out may still wait in the receiving
    // port for its reader.
    bool wait_until_idle(Side from, std::uint64_t bytes_in,
                         int timeout_ms = SETTLE_TIMEOUT_MS) const;
    // The same for both ports at once.
    bool wait_until_idle(std::uint64_t bytes_in_a, std::uint64_t bytes_in_b,
                         int timeout_ms = SETTLE_TIMEOUT_MS) const;
    // Waits until the emulator sees the port open (or closed).
    bool wait_for_port_open(Side side, bool open = true, int timeout_ms = SETTLE_TIMEOUT_MS) const;

    // Unplugs a port as a USB serial adapter is unplugged: a program that has
    // it open sees a hang-up (reads end, writes fail with EIO) and the path
    // is gone; what falls due to the port meanwhile is discarded. Returns
    // once it is done; false on timeout.
    bool vanish_port(Side side, int timeout_ms = SETTLE_TIMEOUT_MS);
    // Plugs it back in: a fresh pty behind the same path, closed.
    bool restore_port(Side side, int timeout_ms = SETTLE_TIMEOUT_MS);

private:
    bool _set_port_present(Side side, bool present, int timeout_ms);

    QTemporaryDir _dir;
    std::unique_ptr<lora_sim::LinkEmulator> _emulator;
    std::thread _thread;
};

// The command line's devices for a run over `emulator`: port A sends, port B receives.
QStringList link_arguments(const EmulatorThread& emulator);

// How many of `count` packets of `size` bytes written to port A crossed the air intact.
std::int64_t intact_packets(const EmulatorThread& emulator, int size, std::int64_t count);
