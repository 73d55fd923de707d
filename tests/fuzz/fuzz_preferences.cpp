// The preferences file as found on disk: whatever it holds, the store opens
// with readable values, and a write keeps every value that was readable.

#include "core/preferences.h"
#include "fuzzfolder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QLoggingCategory>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// Ends the run at a broken property, naming its line.
void check(bool condition, int line = __builtin_LINE())
{
    if (condition)
        return;
    std::fprintf(stderr, "%s:%d: property does not hold\n", __FILE__, line);
    std::abort();
}

struct Snapshot {
    bool connectOnStart, consentGiven, hideOnStart, reviewAsked;
    qint64 lastVersionCheck, smartVpnUpdatedAt;
    QString region, smartVpnRuList;
    std::optional<bool> smartVpn;

    explicit Snapshot(const Preferences &p)
        : connectOnStart(p.connectOnStart())
        , consentGiven(p.consentGiven())
        , hideOnStart(p.hideOnStart())
        , reviewAsked(p.reviewAsked())
        , lastVersionCheck(p.lastVersionCheck())
        , smartVpnUpdatedAt(p.smartVpnUpdatedAt())
        , region(p.region())
        , smartVpnRuList(p.smartVpnRuList())
        , smartVpn(p.smartVpn())
    {
    }
    bool operator==(const Snapshot &) const = default;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // The store's one line about a damaged file would flood the output.
    QLoggingCategory::setFilterRules(QStringLiteral("tovra.prefs.warning=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A new name for every input: QSettings caches files by name, and a
    // file rewritten within a millisecond at the same size reads as the old.
    static qint64 inputs = 0;
    const QString folder = fuzzFolder(QStringLiteral("preferences"));
    const QString path = folder + QStringLiteral("/p%1.ini").arg(++inputs);
    const auto cleanUp = qScopeGuard([&folder] {
        QDir dir(folder);
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
            dir.remove(name);
    });
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size)) {
            // The harness's own folder, not the store: say so, not a finding.
            std::fprintf(stderr, "fuzz_preferences: cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
            std::abort();
        }
    }

    std::optional<Snapshot> before;
    {
        Preferences prefs(path);
        before.emplace(prefs);
        // The write repairs whatever was damaged and keeps what was readable.
        check(QCoro::waitFor(prefs.setReviewAsked(!before->reviewAsked)));
    }
    Preferences reopened(path);
    Snapshot after(reopened);
    check(after.reviewAsked == !before->reviewAsked);
    after.reviewAsked = before->reviewAsked;
    check(after == *before);
    return 0;
}
