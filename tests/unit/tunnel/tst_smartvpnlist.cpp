/*
 * Checks which network list SmartVpn::loadRuList() returns, and what it leaves in the preferences,
 * for kept lists of different age and quality and for good, bad and absent downloads. A ListServer
 * plays the service, keep() plants a kept list with its time, and load() runs one load to its end.
 * The order under test is: a fresh and usable kept list, then a download, then the old kept list
 * if it is usable, then the list shipped with the program.
 */
#include "testsupport.h"

#include "service/serviceclient.h"
#include "tunnel/smartvpn.h"

#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

using namespace std::chrono_literals;

// The service's network list on 127.0.0.1, answering with whatever the test
// sets and counting the requests.
class ListServer
{
public:
    // Port 0 lets the system pick a free port, and listen() returns 0 on failure, which
    // isListening() looks for. The route reads body and status anew on each request, so a test may
    // set them after construction.
    ListServer()
    {
        m_server.route(QStringLiteral("/static/ru_cidr.txt"), [this](const QHttpServerRequest &) {
            ++requests;
            return QHttpServerResponse(QByteArrayLiteral("text/plain"), body, status);
        });
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    bool isListening() const { return m_port != 0; }

    QByteArray body;
    QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok;
    int requests = 0;

private:
    QHttpServer m_server;
    quint16 m_port = 0;
};

class TestSmartVpnList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keptListByAge_data();
    void keptListByAge();
    void acceptedDownloadIsKept();
    void failedRefreshKeepsTheOldList_data();
    void failedRefreshKeepsTheOldList();
    void nothingKeptFallsBackToTheShippedList_data();
    void nothingKeptFallsBackToTheShippedList();
    void listStaysOnTheInitialHost();
    void shippedListIsUsable();
    void downloadIsJudgedAsItWillBeRead_data();
    void downloadIsJudgedAsItWillBeRead();
    void unusableKeptListIsReplaced_data();
    void unusableKeptListIsReplaced();
};

namespace {

// A 64-bit type, since 365 days are 31,536,000,000 ms and would overflow a 32-bit int.
constexpr qint64 kDayMs = 24 * 3600 * 1000;

constexpr int kMaxPrefix = 22; // what connections read the list at here

// `count` distinct networks, in 10.0.0.0/8 unless told otherwise.
QByteArray networkList(int count, int prefix = kMaxPrefix, int firstOctet = 10)
{
    return networkListText(count, prefix, firstOctet);
}

// A usable list that is not the server's.
QString keptList()
{
    // 1100 networks pass the minimum of 1000, and the first octet 20 keeps them apart from the
    // server's 10, so a comparison shows which list was used.
    return QString::fromUtf8(networkList(1100, kMaxPrefix, 20));
}

Timings shortTimings()
{
    Timings timings;
    timings.ruListDownload = 300ms;
    return timings;
}

// Reads the resource directly, so that the fallback is compared with the shipped file itself. If
// the resource is missing the result is an empty string.
QString shippedText()
{
    QFile file(QStringLiteral(":/assets/ru_cidr.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void keep(TestEnvironment &env, const QString &text, qint64 updatedAt)
{
    runToEnd(env.prefs->setSmartVpnRuList(text));
    runToEnd(env.prefs->setSmartVpnUpdatedAt(updatedAt));
}

QString load(TestEnvironment &env)
{
    ServiceClient client(env.state.get());
    const Outcome<QString> outcome = runToEnd(SmartVpn::loadRuList(*env.state, client, kMaxPrefix));
    // An error becomes a text that no list here equals, so the caller's comparison fails and the
    // warning tells why.
    if (outcome.error)
        qWarning("loadRuList failed: %s", qPrintable(outcome.appError().text()));
    return outcome.value.value_or(QStringLiteral("<failed>"));
}

// Where a failure comes from.
enum class Failure { NotFound, ServerError, TooShort, TimedOut, Refused };

} // namespace

// Lets addColumn and QFETCH carry the enum. It stands at global scope because the macro
// specializes a template of Qt's.
Q_DECLARE_METATYPE(Failure)

void TestSmartVpnList::keptListByAge_data()
{
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<bool>("downloads");

    QTest::newRow("just now") << qint64(0) << false;
    QTest::newRow("6 days") << 6 * kDayMs << false;
    // The limit is exact: at 604,799,999 ms the kept list is still used, one millisecond later it
    // is downloaded again.
    QTest::newRow("a moment short of 7 days") << 7 * kDayMs - 1 << false;
    QTest::newRow("7 days") << 7 * kDayMs << true;
    QTest::newRow("a year") << 365 * kDayMs << true;
    // A time ahead of the clock (the clock was set back) is not trusted.
    QTest::newRow("in the future") << -kDayMs << true;
}

void TestSmartVpnList::keptListByAge()
{
    QFETCH(qint64, ageMs);
    QFETCH(bool, downloads);

    ListServer server;
    QVERIFY(server.isListening());
    server.body = networkList(1200);
    TestEnvironment env(shortTimings(), QStringLiteral("en"), server.url());
    const QString kept = keptList();
    keep(env, kept, env.clock.nowMs() - ageMs);

    QCOMPARE(load(env), downloads ? QString::fromUtf8(server.body) : kept);
    QCOMPARE(server.requests, downloads ? 1 : 0);
}

void TestSmartVpnList::acceptedDownloadIsKept()
{
    ListServer server;
    QVERIFY(server.isListening());
    // Exactly the minimum, with noise lines that do not count.
    server.body = "# RU networks\r\n" + networkList(1000) + "not a network\n";
    TestEnvironment env(shortTimings(), QStringLiteral("en"), server.url());
    // Eight days old, so the load has to download. The clock then moves on a minute, and the saved
    // time must be that of the download.
    keep(env, keptList(), env.clock.nowMs() - 8 * kDayMs);
    env.clock.advanceSecs(60);

    QCOMPARE(load(env), QString::fromUtf8(server.body));
    // Both writes reached the file before the list was returned.
    Preferences reopened(env.prefsPath());
    QCOMPARE(reopened.smartVpnRuList(), QString::fromUtf8(server.body));
    QCOMPARE(reopened.smartVpnUpdatedAt(), env.clock.nowMs());

    // The next load within a week uses it without asking again.
    env.clock.advanceSecs(3600);
    QCOMPARE(load(env), QString::fromUtf8(server.body));
    QCOMPARE(server.requests, 1);
}

void TestSmartVpnList::failedRefreshKeepsTheOldList_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("logLine");

    const QString prefix = QStringLiteral("^Smart VPN: failed to refresh RU list: ");
    QTest::newRow("404") << Failure::NotFound << prefix + QStringLiteral("HTTP 404$");
    QTest::newRow("503") << Failure::ServerError << prefix + QStringLiteral("HTTP 503$");
    QTest::newRow("999 networks") << Failure::TooShort << prefix + QStringLiteral("RU CIDR list is too short$");
    QTest::newRow("no answer") << Failure::TimedOut << prefix + QStringLiteral(".*timed out");
    QTest::newRow("connection refused") << Failure::Refused << prefix + QStringLiteral(".+");
}

void TestSmartVpnList::failedRefreshKeepsTheOldList()
{
    QFETCH(Failure, failure);
    QFETCH(QString, logLine);

    ListServer server;
    QVERIFY(server.isListening());
    // A server that takes connections and never answers.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    // An address where nothing listens.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    // The port is read before close(), since a QTcpServer that is not listening reports 0. Nothing
    // answers on it afterwards, so the connection is refused.
    const QUrl refusing(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();

    QUrl host = server.url();
    switch (failure) {
    case Failure::NotFound: server.status = QHttpServerResponse::StatusCode::NotFound; break;
    case Failure::ServerError: server.status = QHttpServerResponse::StatusCode::ServiceUnavailable; break;
    case Failure::TooShort: server.body = networkList(999); break;
    case Failure::TimedOut: host = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())); break;
    case Failure::Refused: host = refusing; break;
    }

    TestEnvironment env(shortTimings(), QStringLiteral("en"), host);
    const QString kept = keptList();
    // Thirty days is past the limit of seven, so the load tries the server first.
    const qint64 keptAt = env.clock.nowMs() - 30 * kDayMs;
    keep(env, kept, keptAt);

    // Also a check: the test fails if no warning matches. It has to be set up before load(), which
    // logs the warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(logLine));
    QCOMPARE(load(env), kept);
    QCOMPARE(env.prefs->smartVpnRuList(), kept);
    // The time stays old as well, so the list remains due for a refresh at the next load.
    QCOMPARE(env.prefs->smartVpnUpdatedAt(), keptAt);
}

void TestSmartVpnList::nothingKeptFallsBackToTheShippedList_data()
{
    QTest::addColumn<bool>("serverUp");

    QTest::newRow("no network") << false;
    QTest::newRow("short download") << true;
}

void TestSmartVpnList::nothingKeptFallsBackToTheShippedList()
{
    QFETCH(bool, serverUp);

    ListServer server;
    QVERIFY(server.isListening());
    // One network short of the 1000 needed, so even with the server up the download is refused.
    server.body = networkList(999);
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const QUrl refusing(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();

    TestEnvironment env(shortTimings(), QStringLiteral("en"), serverUp ? server.url() : refusing);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Smart VPN: failed to refresh RU list: ")));
    const QString shipped = shippedText();
    // Without this a missing resource and an empty result would compare equal.
    QVERIFY(!shipped.isEmpty());
    QCOMPARE(load(env), shipped);
    // The fallback is not kept: the next attempt tries the service again.
    QCOMPARE(env.prefs->smartVpnRuList(), QString());
    QCOMPARE(env.prefs->smartVpnUpdatedAt(), qint64(0));
}

void TestSmartVpnList::listStaysOnTheInitialHost()
{
    ListServer initial;
    ListServer fallback;
    QVERIFY(initial.isListening() && fallback.isListening());
    initial.body = networkList(1500);
    fallback.body = networkList(2000);
    TestEnvironment env(shortTimings(), QStringLiteral("en"), initial.url());
    // The default host now differs from the one the environment began with. The lists have 1500
    // and 2000 networks, so the text shows where it came from, and the counts show that the other
    // host was not even asked.
    env.state->setDefaultHost(fallback.url());

    QCOMPARE(load(env), QString::fromUtf8(initial.body));
    QCOMPARE(initial.requests, 1);
    QCOMPARE(fallback.requests, 0);
}

void TestSmartVpnList::shippedListIsUsable()
{
    // The shipped list is what the client falls back to: it must pass the
    // same check as a download, at the default maximum prefix, and give a
    // usable value.
    const QString shipped = SmartVpn::shippedRuList();
    SmartVpn::checkRuList(shipped, 22);
    const QString allowed = SmartVpn::buildAllowedIps(QStringView(shipped), 22);
    // The two IPv6 halves, ::/1 and 8000::/1, together cover all IPv6 addresses and follow what
    // the list itself gave.
    QVERIFY(allowed.endsWith(QLatin1String(",::/1,8000::/1")));
}

void TestSmartVpnList::downloadIsJudgedAsItWillBeRead_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("maxPrefix");
    QTest::addColumn<QString>("refusal"); // empty: accepted

    const QByteArray good = networkList(1200);
    const QString tooShort = QStringLiteral("RU CIDR list is too short");
    const QString wide = QStringLiteral("RU CIDR list holds a network wider than /8: ");
    // Once accepted and kept for a week, then "Empty RU CIDR list" at
    // every connect.
    QTest::newRow("1500 /24 lines read at /22") << networkList(1500, 24) << 22 << tooShort;
    // A network counts only if its prefix is no longer than the maximum: the same 1500 lines give
    // none at /22 and all 1500 at /24.
    QTest::newRow("1500 /24 lines read at /24") << networkList(1500, 24) << 24 << QString();
    // Only the /22 lines count: 999 of these 1500 fall one short, while 1000 in the next row pass.
    // The /24 lines start with octet 30, so they do not overlap the others.
    QTest::newRow("999 usable among 1500") << networkList(999, 22) + networkList(501, 24, 30) << 22 << tooShort;
    QTest::newRow("1000 usable among 1500") << networkList(1000, 22) + networkList(500, 24, 30) << 22 << QString();
    // One line of these once took all of IPv4, or half of it, out of the tunnel.
    QTest::newRow("0.0.0.0/0 among good lines") << good + "0.0.0.0/0\n" << 22 << wide + QStringLiteral("0.0.0.0/0");
    // A /1 keeps only the first bit, which is 0 for an address beginning with 5, so the refusal
    // names the lower half of IPv4 instead of the text of the line.
    QTest::newRow("a cut line: /1 of a /19") << good + "5.175.96.0/1" << 22 << wide + QStringLiteral("0.0.0.0/1");
    QTest::newRow("a /7") << "100.0.0.0/7\n" + good << 22 << wide + QStringLiteral("100.0.0.0/7");
    QTest::newRow("a /8 is fine") << "100.0.0.0/8\n" + good << 22 << QString();
    // At a maximum of 0 the /22 lines do not count either, yet the refusal names the wide network
    // and not the short list.
    QTest::newRow("a wide line read at /0 still counts") << "0.0.0.0/0\n" + good << 0 << wide + QStringLiteral("0.0.0.0/0");
}

void TestSmartVpnList::downloadIsJudgedAsItWillBeRead()
{
    QFETCH(QByteArray, body);
    QFETCH(int, maxPrefix);
    QFETCH(QString, refusal);

    ListServer server;
    QVERIFY(server.isListening());
    server.body = body;
    TestEnvironment env(shortTimings(), QStringLiteral("en"), server.url());
    if (!refusal.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Smart VPN: failed to refresh RU list: ") + refusal));
    ServiceClient client(env.state.get());
    const Outcome<QString> loaded = runToEnd(SmartVpn::loadRuList(*env.state, client, maxPrefix));
    // A refused download is no error to the caller: the load still succeeds, with the shipped
    // list.
    QVERIFY(!loaded.error);
    if (refusal.isEmpty()) {
        QCOMPARE(*loaded.value, QString::fromUtf8(body));
        QCOMPARE(env.prefs->smartVpnRuList(), QString::fromUtf8(body));
        // What was accepted gives routes.
        QVERIFY(!SmartVpn::buildAllowedIps(QStringView(*loaded.value), maxPrefix).isEmpty());
    } else {
        QCOMPARE(*loaded.value, shippedText());
        QCOMPARE(env.prefs->smartVpnRuList(), QString());
        QCOMPARE(env.prefs->smartVpnUpdatedAt(), qint64(0));
    }
}

void TestSmartVpnList::unusableKeptListIsReplaced_data()
{
    QTest::addColumn<QString>("kept");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<QString>("reason");

    const QString tooShort = QStringLiteral("RU CIDR list is too short");
    // Each damage gives two rows, so 8 in all. Its reason is the end of the warning that the check
    // of the kept text must log.
    const struct {
        const char *name;
        QString kept;
        QString reason;
    } damages[] = {
        {"one line", QStringLiteral("1.2.3.0/24\n"), tooShort},
        {"nothing at the maximum prefix", QString::fromUtf8(networkList(1500, 24)), tooShort},
        {"cut to a /1", keptList() + QStringLiteral("5.175.96.0/1"), QStringLiteral("RU CIDR list holds a network wider than /8: 0.0.0.0/1")},
        {"not a list", QStringLiteral("<html>502</html>"), tooShort},
    };
    for (const auto &damage : damages) {
        QTest::addRow("%s, server up", damage.name) << damage.kept << true << damage.reason;
        QTest::addRow("%s, server down", damage.name) << damage.kept << false << damage.reason;
    }
}

void TestSmartVpnList::unusableKeptListIsReplaced()
{
    QFETCH(QString, kept);
    QFETCH(bool, serverUp);
    QFETCH(QString, reason);

    ListServer server;
    QVERIFY(server.isListening());
    server.body = networkList(1200);
    // The body remains a good list; the status alone makes this download fail.
    if (!serverUp)
        server.status = QHttpServerResponse::StatusCode::ServiceUnavailable;
    TestEnvironment env(shortTimings(), QStringLiteral("en"), server.url());
    // Kept a minute ago: fresh, so only its check sends for a new one.
    keep(env, kept, env.clock.nowMs() - 60000);

    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Smart VPN: the kept RU list is not usable: ") + reason));
    if (!serverUp)
        QTest::ignoreMessage(QtWarningMsg, "Smart VPN: failed to refresh RU list: HTTP 503");
    QCOMPARE(load(env), serverUp ? QString::fromUtf8(server.body) : shippedText());
    QCOMPARE(server.requests, 1);
    // A damaged text stays stored while the server is down: only an accepted download replaces it,
    // since the shipped list is not written to the preferences.
    QCOMPARE(env.prefs->smartVpnRuList(), serverUp ? QString::fromUtf8(server.body) : kept);
}

QTEST_GUILESS_MAIN(TestSmartVpnList)
#include "tst_smartvpnlist.moc"
