// The entry point of every benchmark that needs widgets: an offscreen
// application object (or the platform QT_QPA_PLATFORM names, e.g. xcb for a
// benchmark that watches the window through an X server), then Google Benchmark
// as usual.

#include <QApplication>

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
