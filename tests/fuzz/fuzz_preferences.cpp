// The preferences file as found on disk: whatever it holds, the store opens
// with readable values, and a write keeps every value that was readable.

#include "fuzzcheck.h"
#include "core/preferences.h"
#include "fuzzfolder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QLoggingCategory>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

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
    const QString path = freshPreferencesFile(QStringLiteral("preferences"));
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
    Preferences reopened(asNextStartFindsIt(path));
    Snapshot after(reopened);
    check(after.reviewAsked == !before->reviewAsked);
    after.reviewAsked = before->reviewAsked;
    check(after == *before);
    return 0;
}
