// What reading a stored text in the window's language costs: the Debug Log's
// note column asks for it once per row painted. A text seen before (kept from
// the last time), and texts met for the first time: a note with an argument and
// an end message that nests a device and its reason.

#include "translation.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <functional>

namespace {

void read_in_chinese(benchmark::State& state, const std::function<QString(qint64)>& stored) {
    if (!install_translation(*QCoreApplication::instance(), QStringLiteral("zh_TW"))) {
        state.SkipWithError("the Chinese translation can't be loaded");
        return;
    }
    qint64 i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(shown_text(stored(i++)));
    remove_translation();
}

void a_note_seen_before(benchmark::State& state) {
    read_in_chinese(state, [](qint64) { return QStringLiteral("lost: packet 12 never arrived"); });
}
BENCHMARK(a_note_seen_before)->Unit(benchmark::kMicrosecond);

void a_new_note(benchmark::State& state) {
    read_in_chinese(
        state, [](qint64 i) { return QStringLiteral("lost: packet %1 never arrived").arg(i); });
}
BENCHMARK(a_new_note)->Unit(benchmark::kMicrosecond);

void a_new_protocol_tag(benchmark::State& state) {
    read_in_chinese(state, [](qint64 i) { return QStringLiteral("FILE-DATA %1").arg(i); });
}
BENCHMARK(a_new_protocol_tag)->Unit(benchmark::kMicrosecond);

void a_new_nested_end_message(benchmark::State& state) {
    read_in_chinese(state, [](qint64 i) {
        return QStringLiteral("TX device /dev/ttyUSB%1 was lost: device hung up").arg(i);
    });
}
BENCHMARK(a_new_nested_end_message)->Unit(benchmark::kMicrosecond);

} // namespace
