// Soak: the connection engine (as the headless program assembles it) against
// the local service and the simulated tunnel, with the product's own timings
// and the watchdog running, while the server fails once every period: the
// tunnel stops carrying traffic and the service answers 500 until the rebuild
// has begun and failed once. Reports the resident memory and open descriptors
// at the start and the end, and the rebuilds against the number expected.
//
//   bench_soak [MINUTES=10] [PERIOD_SECONDS=60]

#include "../tests/connection/controllerfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>

namespace {

// Resident memory from the kernel's status text, or -1 when it can't be read. A line such as
// "VmRSS:   12345 kB" loses its 6-character label, is trimmed and split at the space, which leaves
// 12345.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// System is needed next to Files because descriptors of sockets and pipes appear as links whose
// targets are not regular files.
qsizetype openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size();
}

// Runs the event loop until `done` holds or `limitMs` passes.
template<typename Done>
bool waitUntil(Done done, qint64 limitMs)
{
    QElapsedTimer waited;
    waited.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of 0.
    while (!done()) {
        if (waited.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // processEvents returns at once when nothing is pending; the short sleep keeps the loop
        // from using a whole processor, which would disturb a long run.
        QTest::qSleep(5);
    }
    return true;
}

void waitFor(qint64 ms)
{
    // The condition never holds, so the event loop runs for the full time and timers and the
    // watchdog keep working. A negative time, from a period that overran, counts as 0.
    waitUntil([] { return false; }, std::max<qint64>(0, ms));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, which the lower bound turns into 1 minute.
    const int minutes = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const int periodSeconds = argc > 2 ? std::max(45, atoi(argv[2])) : 60;
    // Whole periods only: 10 minutes at 45 s give 600 / 45 = 13.
    const int periods = minutes * 60 / periodSeconds;
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));

    ControllerFixture f{Timings{}};
    f.initialize();
    int rebuildsBegun = 0;
    // The signal reports both the start and the end of a rebuild; only the start is counted.
    QObject::connect(f.controller.get(), &ConnectionController::isAutoReconnectingChanged, [&] {
        if (f.controller->isAutoReconnecting())
            ++rebuildsBegun;
    });
    f.controller->startConnect();
    if (!waitUntil([&] { return f.stage() == TunnelStage::Connected && !f.controller->isBusy(); }, 30000)) {
        std::fprintf(stderr, "bench_soak: the first connect did not finish\n");
        return 1;
    }
    // The baseline is taken 2 s after connecting, so that what the first connect allocates is not
    // reported as growth.
    waitFor(2000);
    const qint64 rssStart = residentKiB();
    const qsizetype fdsStart = openDescriptors();
    std::printf("soak: %d min, a failure every %d s (%d expected rebuilds)\n", minutes, periodSeconds, periods);
    std::printf("start: RSS %lld KiB, %lld descriptors\n", static_cast<long long>(rssStart), static_cast<long long>(fdsStart));
    std::fflush(stdout);

    QElapsedTimer clock;
    clock.start();
    // Sampled once per period, so a short rise between two samples does not show.
    qint64 rssPeak = rssStart;
    int rebuildsDone = 0;
    for (int period = 0; period < periods; ++period) {
        const qint64 periodStart = clock.elapsed();
        // Has to be read before the failure is set up, or a rebuild that begins quickly would be
        // missed.
        const int begunBefore = rebuildsBegun;
        f.tunnel->setProbesAnswered(false);
        f.service.setBehaviour(QStringLiteral("/api/config"),
                               DemoBehaviour::answer(500, "<html><body>Internal error</body></html>", "text/html").once());
        // Noticing may take all but 5 s of the period. With 60 s the limit is 55 s, and a failure
        // noticed after 20 s leaves 40 s for the rebuild below.
        const bool noticed = waitUntil([&] { return rebuildsBegun > begunBefore; }, (periodSeconds - 5) * 1000LL);
        // Restored even when nothing was noticed, so that the rebuild can succeed and the next
        // period can start from a working tunnel.
        f.tunnel->setProbesAnswered(true);
        const bool rebuilt = noticed
            && waitUntil([&] { return f.stage() == TunnelStage::Connected && !f.controller->isAutoReconnecting() && !f.controller->isBusy(); },
                         std::max<qint64>(0, periodStart + periodSeconds * 1000LL - clock.elapsed()));
        rebuildsDone += rebuilt ? 1 : 0;
        rssPeak = std::max(rssPeak, residentKiB());
        std::printf("period %2d: %s at %5.1f s, RSS %lld KiB, %lld descriptors\n", period + 1,
                    rebuilt ? "rebuilt" : (noticed ? "NOT rebuilt" : "failure NOT noticed"), (clock.elapsed() - periodStart) / 1000.0,
                    static_cast<long long>(residentKiB()), static_cast<long long>(openDescriptors()));
        std::fflush(stdout);
        // Fills up the rest of the period, which keeps the failures evenly spaced however fast the
        // rebuild was.
        waitFor(periodStart + periodSeconds * 1000LL - clock.elapsed());
    }

    const qint64 rssEnd = residentKiB();
    const qsizetype fdsEnd = openDescriptors();
    std::printf("end:   RSS %lld KiB (%+lld KiB, peak %lld), %lld descriptors (%+lld)\n", static_cast<long long>(rssEnd),
                static_cast<long long>(rssEnd - rssStart), static_cast<long long>(rssPeak), static_cast<long long>(fdsEnd),
                static_cast<long long>(fdsEnd - fdsStart));
    std::printf("rebuilds: %d begun, %d completed, %d expected; tunnel starts %d\n", rebuildsBegun, rebuildsDone, periods,
                f.tunnel->startCount());
    // Only completed rebuilds decide the exit status; memory and descriptors are printed for the
    // reader to judge.
    return rebuildsDone == periods ? 0 : 1;
}
