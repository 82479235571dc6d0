#pragma once

// The RSSI byte a UART LoRa module can append to every message it delivers:
// taking it off the received stream before the packet parsers see it, and the
// signal figures of a run built from it.
//
// A module puts each radio frame out on its UART as one burst, the RSSI byte
// last; between two bursts the line is silent for at least the next frame's
// time on air. The byte can take any value, TEST_MAGIC and the file packets'
// header bytes included, so it is never recognised by its value: a burst ends
// where the line was silent for longer than a frame gap, and its last byte is
// the RSSI. Silence is measured from the previous chunk's read to the first
// byte of the next one, which crossed the UART the chunk's transfer time
// before it was read, so a burst that a slow line or a USB adapter hands over
// in several chunks stays one burst.
//
// What timing can't tell: two bursts that reach the reader in one chunk
// (the reader held up for longer than a frame's time on air) count as one
// frame, whose RSSI byte then stays in the stream. The parsers take it for a
// stray byte between packets, so fates keep right when the frame ended at a
// packet end; the figures then miss one sample. And a reader held up for
// longer than a frame gap in the middle of a burst sees the rest arrive late
// and cuts the burst there: one packet reads as damaged. A frame gap of at
// least MIN_FRAME_GAP keeps both rare.

#include "signal_margin.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

struct AirSettings;
struct ModuleModel;

// How the bench reads the RSSI byte, when the user says the module sends one.
struct RssiByteSettings {
    RssiByteEncoding encoding;
    // Silence on the line longer than this ends a burst.
    std::chrono::microseconds frame_gap{20000};
    int baud = 115200; // of the receiving port, for the chunks' transfer time
};

// Below this a burst could be split: a USB serial adapter hands bytes over on
// its latency timer (16 ms by default on FTDI chips), and a busy PC may read
// them later still.
inline constexpr std::chrono::milliseconds MIN_FRAME_GAP{20};
// Without known air settings a module's frames are assumed at least this far apart.
inline constexpr std::chrono::milliseconds UNKNOWN_FRAME_GAP{30};

// Half the time on air of the shortest frame the module sends (one byte), at
// least MIN_FRAME_GAP; UNKNOWN_FRAME_GAP with unknown air settings. A frame's
// burst never pauses that long. Frames sent closer together than the gap (a
// fast air rate, packets back to back) are taken for one: their bytes stay
// whole, but the RSSI byte between them stays in the stream as a stray byte.
std::chrono::microseconds frame_gap_for(const AirSettings& air);

// Cuts the received stream into frames by timing and hands on each frame's
// bytes without the RSSI byte, with its RSSI. Holds the current burst until
// its end is known: the next chunk after a gap, quiet_deadline() passing, or
// the end of the stream. Memory is bounded: a burst longer than MAX_BURST is
// no frame of a module; it is handed on without its last byte and without an
// RSSI (its figures miss it, its bytes don't).
class RssiFrameSplitter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr qsizetype MAX_BURST = 4096;

    struct Frame {
        QByteArrayView payload;         // valid during the call only
        Clock::time_point at;           // when its last chunk was read
        std::optional<double> rssi_dbm; // absent for an over-long burst
        std::optional<std::uint8_t> rssi_byte;
    };

    explicit RssiFrameSplitter(RssiByteSettings settings);

    template <typename Sink> void feed(QByteArrayView chunk, Clock::time_point at, Sink&& sink) {
        if (chunk.isEmpty())
            return;
        if (!_burst.isEmpty() && _silence_before(chunk.size(), at) > _settings.frame_gap)
            _end_burst(sink);
        _burst.append(chunk);
        _last_at = at;
        if (_burst.size() > MAX_BURST)
            _give_up_burst(sink);
    }
    // The held burst ended when the line has been quiet for a frame gap by `now`.
    template <typename Sink> void flush_if_quiet(Clock::time_point now, Sink&& sink) {
        if (!_burst.isEmpty() && now - _last_at > _settings.frame_gap)
            _end_burst(sink);
    }
    // The stream ends: a held burst is a whole frame.
    template <typename Sink> void flush(Sink&& sink) {
        if (!_burst.isEmpty())
            _end_burst(sink);
    }
    // When a held burst will be known to have ended, if no byte comes first.
    std::optional<Clock::time_point> quiet_deadline() const;
    qsizetype held() const { return _burst.size(); }
    const RssiByteSettings& settings() const { return _settings; }

private:
    Clock::duration _silence_before(qsizetype bytes, Clock::time_point at) const;
    template <typename Sink> void _end_burst(Sink& sink) {
        const auto byte = std::uint8_t(_burst.back());
        sink(Frame{QByteArrayView(_burst).chopped(1), _last_at,
                   rssi_byte_to_dbm(byte, _settings.encoding), byte});
        _burst.resize(0);
    }
    template <typename Sink> void _give_up_burst(Sink& sink) {
        // The last byte may start the next burst's RSSI byte as well as be
        // payload: it is kept, so a frame that ends right after still ends right.
        const qsizetype handed = _burst.size() - 1;
        sink(Frame{QByteArrayView(_burst).first(handed), _last_at, std::nullopt, std::nullopt});
        _burst.remove(0, handed);
    }

    RssiByteSettings _settings;
    QByteArray _burst;
    Clock::time_point _last_at{};
};

// The RSSI of a run's frames: min, median, max and a histogram, in fixed
// memory (one count per byte value, which is all the byte can say).
class RssiRecord {
public:
    explicit RssiRecord(RssiByteEncoding encoding = {}) : _encoding(encoding) {}

    void add(std::uint8_t byte);
    std::int64_t frames() const { return _frames; }
    std::optional<double> min_dbm() const;
    std::optional<double> max_dbm() const;
    // The middle value, the mean of the two middle ones for an even count.
    std::optional<double> median_dbm() const;
    const RssiByteEncoding& encoding() const { return _encoding; }

    // Frames per dBm range: `bin_db` wide bins from the weakest value up, each
    // {lower edge in dBm, frames}; empty without frames.
    struct Bin {
        double from_dbm = 0.0;
        std::int64_t frames = 0;
    };
    std::vector<Bin> histogram(double bin_db = 2.0) const;

private:
    std::optional<double> _nth_dbm(std::int64_t n) const; // 0-based, in dBm order

    RssiByteEncoding _encoding;
    std::array<std::int64_t, 256> _counts{};
    std::int64_t _frames = 0;
};

// What a run says of its signal: the RSSI figures and, with known air
// settings, the receiver's sensitivity and the link margin.
struct SignalSummary {
    std::int64_t frames = 0;
    double min_dbm = 0.0;
    double median_dbm = 0.0;
    double max_dbm = 0.0;
    std::vector<RssiRecord::Bin> histogram;
    std::optional<double> sensitivity_dbm;
    std::optional<double> margin_db;
    QString air_label; // "SF9/125 kHz", with the sensitivity

    // "RSSI -91 dBm median (min -95, max -88) over 120 frames; margin 14 dB at SF9/125 kHz"
    QString text() const;
};

// Absent without frames. `noise_figure_db` for the sensitivity.
std::optional<SignalSummary> summarize_signal(const RssiRecord& record, const AirSettings& air,
                                              double noise_figure_db = DEFAULT_NOISE_FIGURE_DB);

// "-91", "-90.5": a dBm or dB figure as the byte's steps allow.
QString format_db(double value);
