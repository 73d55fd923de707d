// The preferences file as found on disk: whatever it holds, the store opens
// with readable values, and a write keeps every value that was readable.

#include "core/preferences.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace {

void check(bool condition)
{
    if (!condition)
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

QString directory()
{
    static const QString path = [] {
        const QString dir = (QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath())
            + QStringLiteral("/tovra-fuzz-prefs-") + QString::number(::getpid());
        QDir().mkpath(dir);
        return dir;
    }();
    return path;
}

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
    const QString path = directory() + QStringLiteral("/p.ini");
    QFile::remove(path + QStringLiteral(".damaged"));
    {
        QFile file(path);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(reinterpret_cast<const char *>(data), qint64(size));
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
