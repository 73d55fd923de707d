/*
 * Turns a text of name=ms entries into changed Timings fields. apply() splits the text,
 * memberNamed() looks each name up in a table of member pointers, and the value is written through
 * that pointer into a working copy. The caller's object is assigned only after the whole text is
 * accepted. A field without a row in the table cannot be set, so a new Timings member needs one.
 */
#include "timingsoverride.h"

#include <QStringList>

#include <utility>

namespace TimingsOverride {

namespace {

using Member = Timings::ms Timings::*;

// Every member of Timings by its name.
constexpr std::pair<const char *, Member> members[] = {
    {"configRequest", &Timings::configRequest},
    {"hostDocument", &Timings::hostDocument},
    {"hostLookupPatience", &Timings::hostLookupPatience},
    {"addressConnectPatience", &Timings::addressConnectPatience},
    {"ruListDownload", &Timings::ruListDownload},
    {"accountRequest", &Timings::accountRequest},
    {"ruListMaxAge", &Timings::ruListMaxAge},
    {"configCacheMinimum", &Timings::configCacheMinimum},
    {"updateCheckInterval", &Timings::updateCheckInterval},
    {"tunnelStart", &Timings::tunnelStart},
    {"tunnelStartSmartVpn", &Timings::tunnelStartSmartVpn},
    {"tunnelStop", &Timings::tunnelStop},
    {"stageQuery", &Timings::stageQuery},
    {"resyncAfterConnect", &Timings::resyncAfterConnect},
    {"serviceReattach", &Timings::serviceReattach},
    {"healthInterval", &Timings::healthInterval},
    {"healthProbe", &Timings::healthProbe},
    {"reconnectRetry", &Timings::reconnectRetry},
    {"stopPollInterval", &Timings::stopPollInterval},
    {"stopWaitLimit", &Timings::stopWaitLimit},
    {"stopSettle", &Timings::stopSettle},
    {"networkSettle", &Timings::networkSettle},
    {"notice", &Timings::notice},
    {"tipsAdvance", &Timings::tipsAdvance},
    {"tipsSlide", &Timings::tipsSlide},
    {"tipsHeight", &Timings::tipsHeight},
    {"ringCycle", &Timings::ringCycle},
    {"ringPause", &Timings::ringPause},
    {"ringFade", &Timings::ringFade},
    {"routeFade", &Timings::routeFade},
    {"backgroundFade", &Timings::backgroundFade},
    {"statusEntrance", &Timings::statusEntrance},
    {"statusWidth", &Timings::statusWidth},
};

// The match is exact, including case; a null member pointer means the name is unknown.
Member memberNamed(const QString &name)
{
    for (const auto &[memberName, member] : members) {
        if (name == QLatin1String(memberName))
            return member;
    }
    return nullptr;
}

} // namespace

QString apply(const QString &text, Timings &timings)
{
    // Errors return early and leave the caller's object alone: "healthInterval=1000,foo=5" fails
    // at foo, and healthInterval keeps its old value.
    Timings changed = timings;
    // A trailing comma is harmless, but an entry of blanks only is not skipped and fails below for
    // lack of "=".
    for (const QString &entry : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString trimmed = entry.trimmed();
        const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
        // Covers both a missing "=" (-1) and an empty name (0).
        if (equals <= 0)
            return QStringLiteral("expected name=milliseconds, got \"%1\"").arg(trimmed);
        const QString name = trimmed.left(equals).trimmed();
        const Member member = memberNamed(name);
        if (!member)
            return QStringLiteral("no timing is called \"%1\"").arg(name);
        bool isNumber = false;
        const qlonglong ms = trimmed.mid(equals + 1).trimmed().toLongLong(&isNumber);
        // The conversion also fails for an empty value, "1.5", a number too large for 64 bits, and
        // "1=2", since only the first "=" splits.
        if (!isNumber || ms <= 0)
            return QStringLiteral("%1: \"%2\" is not a whole number of milliseconds above 0").arg(name, trimmed.mid(equals + 1).trimmed());
        // When a name is repeated, the later entry wins.
        changed.*member = Timings::ms(ms);
    }
    timings = changed;
    return {};
}

} // namespace TimingsOverride
