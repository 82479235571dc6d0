#pragma once

// The ranges the settings of a run may take, the same in the window and on the
// command line. They keep every run finite and every pause within what a clock
// can wait, without getting in the way of any real test.

#include <QtGlobal>

inline constexpr qint64 MIN_BAUD_RATE = 50;
inline constexpr qint64 MAX_BAUD_RATE = 12'000'000; // the fastest USB serial adapters

// A run of no packets tests nothing: it is refused rather than reported as a failure.
inline constexpr qint64 MIN_PACKET_COUNT = 1;
inline constexpr qint64 MAX_PACKET_COUNT = 1'000'000'000;
inline constexpr qint64 MAX_INTERVAL_MS = 24LL * 3600 * 1000; // one day
