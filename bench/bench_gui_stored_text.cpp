// What reading a stored text in the window's language costs: the Debug Log's
// note column asks for it once per row painted, so a screenful of notes is a
// few dozen calls per repaint. A note no template matches, a note with an
// argument, and an end message that nests a device and its reason.

#include "translation.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

void read_in_chinese(benchmark::State& state, const QString& stored) {
    if (!install_translation(*QCoreApplication::instance(), QStringLiteral("zh_TW"))) {
        state.SkipWithError("the Chinese translation can't be loaded");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(shown_text(stored));
    remove_translation();
}

void unknown_note(benchmark::State& state) {
    read_in_chinese(state, QStringLiteral("FILE-DATA"));
}
BENCHMARK(unknown_note)->Unit(benchmark::kMicrosecond);

void lost_note(benchmark::State& state) {
    read_in_chinese(state, QStringLiteral("lost: packet 123456 never arrived"));
}
BENCHMARK(lost_note)->Unit(benchmark::kMicrosecond);

void nested_end_message(benchmark::State& state) {
    read_in_chinese(state, QStringLiteral("TX device /dev/ttyUSB0 was lost: device hung up"));
}
BENCHMARK(nested_end_message)->Unit(benchmark::kMicrosecond);

} // namespace
