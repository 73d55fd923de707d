/*
 * Checks how API endpoints turn into text and back, and how the list of endpoints kept for a host
 * is ordered, bounded and stored. Each test takes its rows from the matching _data function and
 * compares plain values, with no network use. The same strict text form runs through all of them:
 * text writes it, parse accepts it, and fromText keeps only entries that have it.
 */
#include "service/apiendpoints.h"

#include <QTest>

// The endpoint texts the tunnel service lets through while it blocks, and
// how a host's list follows where it was reached.
class TestApiEndpoints : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void text_data();
    void text();
    void parse_data();
    void parse();
    void afterReaching_data();
    void afterReaching();
    void keptText_data();
    void keptText();
};

// An address has one text however it was given: a mapped IPv4 address comes out as plain IPv4, and
// a scope such as %2 is removed.
void TestApiEndpoints::text_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("text");

    QTest::newRow("IPv4") << QStringLiteral("203.0.113.7") << QStringLiteral("203.0.113.7:443");
    QTest::newRow("IPv6 in brackets") << QStringLiteral("2001:db8::7") << QStringLiteral("[2001:db8::7]:443");
    QTest::newRow("IPv4 mapped into IPv6") << QStringLiteral("::ffff:203.0.113.7") << QStringLiteral("203.0.113.7:443");
    QTest::newRow("scope left out") << QStringLiteral("fe80::1%2") << QStringLiteral("[fe80::1]:443");
}

void TestApiEndpoints::text()
{
    QFETCH(QString, address);
    QFETCH(QString, text);
    QCOMPARE(ApiEndpoints::text(QHostAddress(address), 443), text);
}

// parse does not tidy its input. A leading blank or a zero-padded part makes the text invalid.
void TestApiEndpoints::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("IPv4") << QStringLiteral("203.0.113.7:443") << true;
    QTest::newRow("IPv6") << QStringLiteral("[2001:db8::7]:8443") << true;
    // Without brackets the last group could be part of the address or the port.
    QTest::newRow("IPv6 without brackets") << QStringLiteral("2001:db8::7:443") << false;
    QTest::newRow("host name") << QStringLiteral("api.tovra.test:443") << false;
    QTest::newRow("no port") << QStringLiteral("203.0.113.7") << false;
    QTest::newRow("port 0") << QStringLiteral("203.0.113.7:0") << false;
    // One above 65535, the largest port; cut to 16 bits it would become 0.
    QTest::newRow("port too large") << QStringLiteral("203.0.113.7:65536") << false;
    QTest::newRow("blank") << QStringLiteral(" 203.0.113.7:443") << false;
    QTest::newRow("zero-padded") << QStringLiteral("203.0.113.007:443") << false;
}

void TestApiEndpoints::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const auto endpoint = ApiEndpoints::parse(text);
    QCOMPARE(endpoint.has_value(), valid);
    // An accepted text must come back unchanged from text, so each endpoint has a single spelling
    // and lists can be compared as strings. The result is read only when it holds a value.
    if (valid)
        QCOMPARE(ApiEndpoints::text(endpoint->address, endpoint->port), text);
}

// The endpoint just reached goes first, the others keep their order, no entry appears twice and at
// most four remain.
void TestApiEndpoints::afterReaching_data()
{
    QTest::addColumn<QStringList>("known");
    QTest::addColumn<QString>("reached");
    QTest::addColumn<QStringList>("after");

    const QString a = QStringLiteral("192.0.2.1:443");
    const QString b = QStringLiteral("192.0.2.2:443");
    const QString c = QStringLiteral("192.0.2.3:443");
    const QString d = QStringLiteral("192.0.2.4:443");
    const QString e = QStringLiteral("192.0.2.5:443");
    QTest::newRow("first") << QStringList() << a << QStringList{a};
    QTest::newRow("again: once") << QStringList{a} << a << QStringList{a};
    QTest::newRow("newest first") << QStringList{a, b} << c << QStringList{c, a, b};
    QTest::newRow("known one moves to the front") << QStringList{a, b, c} << c << QStringList{c, a, b};
    // With four known, e takes the front and d, the last and so the longest unused, falls off.
    QTest::newRow("oldest goes past the bound") << QStringList{a, b, c, d} << e << QStringList{e, a, b, c};
}

void TestApiEndpoints::afterReaching()
{
    QFETCH(QStringList, known);
    QFETCH(QString, reached);
    QFETCH(QStringList, after);
    QCOMPARE(ApiEndpoints::afterReaching(known, reached), after);
}

using ByHost = QHash<QString, QStringList>;

void TestApiEndpoints::keptText_data()
{
    // The text as the preferences file holds it, read back for api.tovra.test
    // and docs.tovra.test.
    QTest::addColumn<QString>("text");
    QTest::addColumn<ByHost>("read");

    const QString a = QStringLiteral("192.0.2.1:443");
    const QString b = QStringLiteral("[2001:db8::2]:443");
    const QString api = QStringLiteral("api.tovra.test");
    const QString docs = QStringLiteral("docs.tovra.test");
    // The same endpoint may stand under two hosts; duplicates are removed only within one host's
    // list.
    QTest::newRow("both hosts") << ApiEndpoints::toText({{api, {a, b}}, {docs, {a}}}) << ByHost{{api, {a, b}}, {docs, {a}}};
    QTest::newRow("another host is dropped") << ApiEndpoints::toText({{api, {a}}, {QStringLiteral("old.tovra.test"), {b}}}) << ByHost{{api, {a}}};
    // The host name, the number, the repeated address and the null all go, leaving one entry. The
    // second host has a string where a list belongs, so it is missing from the result and not
    // present with an empty list.
    QTest::newRow("entries that are no endpoints are dropped")
        << QStringLiteral(R"({"api.tovra.test":["api.tovra.test:443",7,"192.0.2.1:443","192.0.2.1:443",null],"docs.tovra.test":"192.0.2.1:443"})")
        << ByHost{{api, {a}}};
    // The first four stay, which are the most recently reached in the order afterReaching keeps.
    QTest::newRow("at most four of a host") << ApiEndpoints::toText({{api, {"192.0.2.1:443", "192.0.2.2:443", "192.0.2.3:443", "192.0.2.4:443", "192.0.2.5:443"}}})
                                            << ByHost{{api, {"192.0.2.1:443", "192.0.2.2:443", "192.0.2.3:443", "192.0.2.4:443"}}};
    QTest::newRow("not an object") << QStringLiteral(R"(["192.0.2.1:443"])") << ByHost{};
    QTest::newRow("not JSON") << QStringLiteral("api.tovra.test=192.0.2.1:443") << ByHost{};
    // A null string gives an empty result, the same as unreadable text.
    QTest::newRow("nothing kept yet") << QString() << ByHost{};
}

void TestApiEndpoints::keptText()
{
    QFETCH(QString, text);
    // The alias is needed here: the comma in QHash<QString, QStringList> would split the macro's
    // arguments.
    QFETCH(ByHost, read);
    // The second argument is the filter: hosts not in it are left out even if their entries are
    // valid.
    QCOMPARE(ApiEndpoints::fromText(text, {QStringLiteral("api.tovra.test"), QStringLiteral("docs.tovra.test")}), read);
}

QTEST_GUILESS_MAIN(TestApiEndpoints)
#include "tst_apiendpoints.moc"
