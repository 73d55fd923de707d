// What keeping the network list costs: a whole preferences write (staging
// copy, read-back, the file replaced) with lists of the shipped size and of
// the 8 MiB download cap, and the check a kept list passes at every connect.
// Run: build/<dir>/bench/bench_preferences [--benchmark_filter=...]

#include "core/preferences.h"
#include "tunnel/smartvpn.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QString listOfSize(qsizetype bytes)
{
    QString text;
    for (int i = 0; text.size() < bytes; ++i)
        text += QStringLiteral("%1.%2.%3.0/22\n").arg(1 + i / 16384).arg((i / 64) % 256).arg((i % 64) * 4);
    return text;
}

void BM_WriteList(benchmark::State &state)
{
    QTemporaryDir dir;
    Preferences prefs(dir.filePath(QStringLiteral("preferences.ini")));
    const QString lists[2] = {listOfSize(state.range(0)), listOfSize(state.range(0)) + QStringLiteral("1.0.0.0/8\n")};
    int turn = 0;
    for (auto _ : state) {
        if (!QCoro::waitFor(prefs.setSmartVpnRuList(lists[turn++ % 2])))
            state.SkipWithError("the write failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteList)->Arg(216 * 1024)->Arg(8 * 1024 * 1024)->Unit(benchmark::kMillisecond);

void BM_CheckKeptList(benchmark::State &state)
{
    const QString list = state.range(0) == 0 ? SmartVpn::shippedRuList() : listOfSize(state.range(0));
    for (auto _ : state)
        SmartVpn::checkRuList(list, 22);
    state.SetBytesProcessed(state.iterations() * list.size() * 2);
}
BENCHMARK(BM_CheckKeptList)->Arg(0)->Arg(8 * 1024 * 1024)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
