// Throughput of the Smart VPN arithmetic on the shipped list and on large
// generated lists. Run: build/<dir>/bench/bench_smartvpn [--benchmark_filter=...]

#include "tunnel/smartvpn.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <random>

namespace {

// Random networks: uniform addresses with host bits left in, prefix lengths
// 16 to 32. A fixed seed keeps runs comparable.
QByteArray generatedList(int lines)
{
    std::mt19937_64 random(20260105);
    std::uniform_int_distribution<int> prefix(16, 32);
    QByteArray text;
    text.reserve(qsizetype(lines) * 19);
    for (int i = 0; i < lines; ++i) {
        // The cast keeps the low 32 bits of a 64-bit draw. Address and prefix length come from the
        // same engine in turn, so one more draw anywhere would change every line after it.
        const quint32 a = quint32(random());
        text += QByteArray::number(a >> 24) + '.' + QByteArray::number((a >> 16) & 255) + '.'
            + QByteArray::number((a >> 8) & 255) + '.' + QByteArray::number(a & 255) + '/'
            + QByteArray::number(prefix(random)) + '\n';
    }
    return text;
}

QByteArray shippedList()
{
    QFile file(QString::fromLatin1(SmartVpn::kShippedRuListPath));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the shipped list is missing");
    return file.readAll();
}

// The first call builds all three texts, whichever one is asked for, and later calls return
// references that stay valid until the program ends. The benchmarks call this before their timed
// loops, so the building is not measured. 0 selects the shipped list, 100'000 the small one and
// any other number the large one.
const QByteArray &list(int lines)
{
    static const QByteArray shipped = shippedList();
    static const QByteArray small = generatedList(100'000);
    static const QByteArray large = generatedList(1'000'000);
    return lines == 0 ? shipped : lines == 100'000 ? small : large;
}

// Must run after the timed loop, when the iteration count is final, and only where range(0) is a
// line count.
void setLabel(benchmark::State &state, const QByteArray &text)
{
    state.SetBytesProcessed(qint64(state.iterations()) * text.size());
    state.SetLabel(state.range(0) == 0 ? "shipped list" : std::to_string(state.range(0)) + " lines");
}

void parseBytes(benchmark::State &state)
{
    const QByteArray &text = list(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(SmartVpn::parseCidrs(QByteArrayView(text)));
    setLabel(state, text);
}

// The conversion to UTF-16 happens before the loop. The rate counts Latin-1 bytes, one per
// character, so it compares directly with parseBytes instead of appearing doubled.
void parseText(benchmark::State &state)
{
    const QString text = QString::fromLatin1(list(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(SmartVpn::parseCidrs(QStringView(text)));
    setLabel(state, text.toLatin1());
}

void merge(benchmark::State &state)
{
    const QByteArray &text = list(int(state.range(0)));
    // Parsed once, outside the timing; the list is const, so every iteration merges the same
    // ranges in line order. The reported rate still refers to the bytes of the source text.
    const IpRangeList ranges = SmartVpn::parseCidrs(QByteArrayView(text));
    for (auto _ : state)
        benchmark::DoNotOptimize(SmartVpn::mergeRanges(ranges));
    setLabel(state, text);
}

void allowedIpsBytes(benchmark::State &state)
{
    const QByteArray &text = list(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(SmartVpn::buildAllowedIps(QByteArrayView(text), 32));
    setLabel(state, text);
}

void allowedIpsText(benchmark::State &state)
{
    const QString text = QString::fromLatin1(list(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(SmartVpn::buildAllowedIps(QStringView(text), 32));
    setLabel(state, text.toLatin1());
}

// The command-line path: the value streamed, on one or more threads.
void streamBytes(benchmark::State &state)
{
    const QByteArray &text = list(1'000'000);
    // Here the argument is the thread count, so the list is fixed and setLabel, which would read
    // it as a number of lines, is not used.
    const int threads = int(state.range(0));
    for (auto _ : state) {
        qsizetype written = 0;
        // The callback only adds up sizes, which leaves the cost of output out of the result. The
        // pieces arrive on the calling thread, so the counter needs no lock.
        SmartVpn::streamAllowedIps(QByteArrayView(text), 32, [&written](QByteArrayView piece) { written += piece.size(); },
                                   threads);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * text.size());
    state.SetLabel("1000000 lines, " + std::to_string(threads) + " thread(s)");
}

void sizes(benchmark::internal::Benchmark *b)
{
    // These values must match the ones list() tells apart.
    b->Arg(0)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(parseBytes)->Apply(sizes);
BENCHMARK(parseText)->Apply(sizes);
BENCHMARK(merge)->Apply(sizes);
BENCHMARK(allowedIpsBytes)->Apply(sizes);
BENCHMARK(allowedIpsText)->Apply(sizes);
// Wall-clock time, because the default CPU time covers the main thread only and would hide what a
// second thread costs or saves.
BENCHMARK(streamBytes)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
