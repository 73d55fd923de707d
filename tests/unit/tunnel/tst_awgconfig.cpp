/*
 * Checks the configuration text that buildAwgConfig makes from a ServiceConfig and an optional
 * allowed-IPs value. Except for the empty-document case, the tests merge extra entries into one
 * base document, build the text and compare either all of it or single lines. They pin down the
 * order of the sections and parameters, the defaults for absent entries, and the rule that a value
 * never spreads over several lines.
 */
#include "testsupport.h"

#include "tunnel/awgconfig.h"

#include <QTest>

class TestAwgConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fullText();
    // Qt Test pairs this slot with lines() by the _data suffix and runs lines() once for each row
    // added here.
    void lines_data();
    void lines();
    void parameterOrderFollowsTheList();
    void missingEntriesAreWrittenAsNull();
    void valuesStayOnOneLine();
};

namespace {

// Leaves out mtu, allowed_ips and the optional parameters, so that a row can test their absence by
// adding nothing.
const char *const kBase = R"({
    "address": "10.8.0.2/32", "private_key": "cHJpdmF0ZQ==", "dns": "1.1.1.1, 8.8.8.8",
    "public_key": "cHVibGlj", "endpoint": "vpn.example:51820"
})";

// The base document with more entries merged in.
ServiceConfig configWith(const char *extra)
{
    Json document = Json::parse(kBase);
    const Json more = Json::parse(extra);
    // An extra entry replaces a base entry with the same key; valuesStayOnOneLine relies on this
    // to swap the endpoint.
    for (auto it = more.begin(); it != more.end(); ++it)
        document[it.key()] = it.value();
    return ServiceConfig(document);
}

QStringList linesOf(const QString &text)
{
    return text.split(QLatin1Char('\n'));
}

} // namespace

void TestAwgConfig::fullText()
{
    // S1 is present but empty and keeps its line as "S1=", while a parameter absent from the
    // document gets no line at all. Numbers and text entries are both accepted as values.
    const ServiceConfig config = configWith(R"({"mtu": 1420, "Jc": 4, "Jmin": 40, "S1": "", "H1": 123456})");
    QCOMPARE(buildAwgConfig(config, std::nullopt),
             QStringLiteral("[Interface]\n"
                            "Address=10.8.0.2/32\n"
                            "PrivateKey=cHJpdmF0ZQ==\n"
                            "DNS=1.1.1.1, 8.8.8.8\n"
                            "MTU=1420\n"
                            "Jc=4\n"
                            "Jmin=40\n"
                            "S1=\n"
                            "H1=123456\n"
                            "[Peer]\n"
                            "PublicKey=cHVibGlj\n"
                            "AllowedIPs=0.0.0.0/0,::/0\n"
                            "Endpoint=vpn.example:51820\n"
                            "PersistentKeepalive=25"));
}

void TestAwgConfig::lines_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<std::optional<QString>>("allowedIps");
    QTest::addColumn<QString>("expectedLine");

    const std::optional<QString> none;
    // Stands for a value computed elsewhere and passed as the argument; it differs from both the
    // default and the document entry, so the row shows which source was used.
    const std::optional<QString> smart = QStringLiteral("0.0.0.0/5,::/1,8000::/1");
    QTest::newRow("mtu absent") << "{}" << none << "MTU=1280";
    QTest::newRow("mtu null") << R"({"mtu": null})" << none << "MTU=1280";
    QTest::newRow("mtu 1420") << R"({"mtu": 1420})" << none << "MTU=1420";
    QTest::newRow("whole space by default") << "{}" << none << "AllowedIPs=0.0.0.0/0,::/0";
    QTest::newRow("allowed_ips entry") << R"({"allowed_ips": "10.0.0.0/8"})" << none << "AllowedIPs=10.0.0.0/8";
    QTest::newRow("allowed_ips null") << R"({"allowed_ips": null})" << none << "AllowedIPs=0.0.0.0/0,::/0";
    QTest::newRow("argument wins") << R"({"allowed_ips": "10.0.0.0/8"})" << smart << "AllowedIPs=0.0.0.0/5,::/1,8000::/1";
    QTest::newRow("empty text keeps its line") << R"({"I1": ""})" << none << "I1=";
    // The document asks for 5 and the text still says 25: this entry is not read.
    QTest::newRow("keepalive fixed") << R"({"PersistentKeepalive": 5})" << none << "PersistentKeepalive=25";
}

void TestAwgConfig::lines()
{
    QFETCH(QString, extra);
    QFETCH(std::optional<QString>, allowedIps);
    QFETCH(QString, expectedLine);

    // The temporary byte array lives until the end of the full expression, so the pointer stays
    // valid while configWith parses it.
    const QString text = buildAwgConfig(configWith(extra.toUtf8().constData()), allowedIps);
    QVERIFY2(linesOf(text).contains(expectedLine), qPrintable(text));
    // These hold for every row: the keepalive line comes last, nothing follows it, and no blank
    // line appears, even where a value is empty.
    QVERIFY(!text.endsWith(QLatin1Char('\n')));
    QVERIFY(text.endsWith(QLatin1String("PersistentKeepalive=25")));
    QVERIFY(!text.contains(QLatin1String("\n\n")));
}

void TestAwgConfig::parameterOrderFollowsTheList()
{
    // Document order is H4 before Jc; the text follows the parameter list.
    const QStringList lines = linesOf(buildAwgConfig(configWith(R"({"H4": 7, "Jc": 3})"), std::nullopt));
    const qsizetype mtu = lines.indexOf(QStringLiteral("MTU=1280"));
    // If the MTU line were missing, indexOf would give -1 and the slice would start at
    // "[Interface]", so the comparison would still fail.
    QCOMPARE(lines.mid(mtu + 1, 3), (QStringList{QStringLiteral("Jc=3"), QStringLiteral("H4=7"), QStringLiteral("[Peer]")}));

    // With none of the parameters, [Peer] follows the MTU line.
    const QStringList bare = linesOf(buildAwgConfig(configWith("{}"), std::nullopt));
    QCOMPARE(bare.at(bare.indexOf(QStringLiteral("MTU=1280")) + 1), QStringLiteral("[Peer]"));

    // All 23, in the list's order.
    Json all = Json::object();
    for (const QString &name : ServiceConfig::awgParameterNames())
        all[name.toStdString()] = 1;
    const QStringList full = linesOf(buildAwgConfig(configWith(all.dump().c_str()), std::nullopt));
    QStringList names;
    // Collects the names between the MTU line and "[Peer]" by cutting each line at its first '='.
    // The loop has no other end than "[Peer]", so that line must be present.
    for (qsizetype i = full.indexOf(QStringLiteral("MTU=1280")) + 1; full.at(i) != QLatin1String("[Peer]"); ++i)
        names << full.at(i).section(QLatin1Char('='), 0, 0);
    QCOMPARE(names, ServiceConfig::awgParameterNames());
}

void TestAwgConfig::missingEntriesAreWrittenAsNull()
{
    // Only mtu and allowed_ips have defaults here; the other base entries come out as the word
    // null instead of being dropped or raising an error.
    const QStringList lines = linesOf(buildAwgConfig(ServiceConfig(Json::object()), std::nullopt));
    QCOMPARE(lines,
             (QStringList{QStringLiteral("[Interface]"), QStringLiteral("Address=null"), QStringLiteral("PrivateKey=null"),
                          QStringLiteral("DNS=null"), QStringLiteral("MTU=1280"), QStringLiteral("[Peer]"),
                          QStringLiteral("PublicKey=null"), QStringLiteral("AllowedIPs=0.0.0.0/0,::/0"),
                          QStringLiteral("Endpoint=null"), QStringLiteral("PersistentKeepalive=25")}));
}

void TestAwgConfig::valuesStayOnOneLine()
{
    // A line break in a value must not start a directive of its own.
    const QString text = buildAwgConfig(configWith(R"({"endpoint": "vpn.example:51820\nPostUp=evil", "Jc": "4\r\n"})"),
                                        QStringLiteral("1.0.0.0/8\n[Peer]"));
    const QStringList lines = linesOf(text);
    QVERIFY(lines.contains(QStringLiteral("Endpoint=vpn.example:51820PostUp=evil")));
    QVERIFY(lines.contains(QStringLiteral("Jc=4")));
    QVERIFY(lines.contains(QStringLiteral("AllowedIPs=1.0.0.0/8[Peer]")));
    // Counts whole lines equal to "[Peer]", so the text glued to the AllowedIPs value does not add
    // to the count.
    QCOMPARE(lines.count(QStringLiteral("[Peer]")), 1);
    QVERIFY(!text.contains(QLatin1Char('\r')));
}

// Supplies main() with a QCoreApplication and no GUI. The moc output is included after it because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestAwgConfig)
#include "tst_awgconfig.moc"
