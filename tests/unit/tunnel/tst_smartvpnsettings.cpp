/*
 * Checks how two values of the service configuration become settings: whether Smart VPN is on, and
 * the longest prefix to use. Each data row holds JSON, the expected result and the exact warning,
 * and the test turns the JSON into a ServiceConfig before asking SmartVpn. A row with an empty
 * warning text also demands silence, so an input that is ignored quietly and one that is reported
 * are told apart.
 */
#include "testsupport.h"

#include "tunnel/smartvpn.h"

#include <QRegularExpression>
#include <QTest>

class TestSmartVpnSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isEnabled_data();
    void isEnabled();
    void resolveMaxPrefix_data();
    void resolveMaxPrefix();
};

namespace {

// None means that the preference is never written, which is different from a stored Off: only then
// does the service's default count.
enum class Choice { None, On, Off };

} // namespace

Q_DECLARE_METATYPE(Choice)

void TestSmartVpnSettings::isEnabled_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<Choice>("choice");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("logLine");

    // The rows together fix the order of precedence: a service value of false, then the user's
    // choice, then the service default, then true.
    QTest::newRow("forced off beats the user") << R"({"smart_vpn_enabled": false})" << Choice::On << false << "";
    QTest::newRow("user off") << "{}" << Choice::Off << false << "";
    QTest::newRow("user on") << R"({"smart_vpn_default_enabled": false})" << Choice::On << true << "";
    QTest::newRow("enabled true, user off") << R"({"smart_vpn_enabled": true})" << Choice::Off << false << "";
    // The text "false" is not the boolean, so it forces nothing. Unlike a bad default below, it is
    // passed over without a warning.
    QTest::newRow("only the boolean false forces off") << R"({"smart_vpn_enabled": "false"})" << Choice::None << true << "";
    QTest::newRow("service default off") << R"({"smart_vpn_default_enabled": false})" << Choice::None << false << "";
    QTest::newRow("service default on") << R"({"smart_vpn_default_enabled": true})" << Choice::None << true << "";
    QTest::newRow("nothing said") << "{}" << Choice::None << true << "";
    QTest::newRow("null default") << R"({"smart_vpn_default_enabled": null})" << Choice::None << true << "";
    QTest::newRow("bad default") << R"({"smart_vpn_default_enabled": "no"})" << Choice::None << true
                                 << "Smart VPN: invalid smart_vpn_default_enabled: no; using default true";
    QTest::newRow("bad default, number") << R"({"smart_vpn_default_enabled": 0})" << Choice::None << true
                                         << "Smart VPN: invalid smart_vpn_default_enabled: 0; using default true";
}

void TestSmartVpnSettings::isEnabled()
{
    QFETCH(QString, config);
    QFETCH(Choice, choice);
    QFETCH(bool, expected);
    QFETCH(QString, logLine);

    TestEnvironment env;
    if (choice != Choice::None)
        runToEnd(env.prefs->setSmartVpn(choice == Choice::On));
    // The pattern matches any message that is not empty, so a single unexpected warning fails the
    // row. In the other branch the text must match in full, and the warning must really appear.
    if (logLine.isEmpty())
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    else
        QTest::ignoreMessage(QtWarningMsg, qPrintable(logLine));
    QCOMPARE(SmartVpn::isEnabled(configFromJson(config.toUtf8().constData()), *env.prefs), expected);
}

void TestSmartVpnSettings::resolveMaxPrefix_data()
{
    QTest::addColumn<QString>("value"); // JSON, or empty for no value
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("absent") << "" << 22 << "";
    // Zero is a valid limit and must not be mistaken for a missing value, which gives 22.
    QTest::newRow("0") << "0" << 0 << "";
    QTest::newRow("24") << "24" << 24 << "";
    QTest::newRow("32") << "32" << 32 << "";
    QTest::newRow("40") << "40" << 22 << "Smart VPN: invalid smart_vpn_max_prefix: 40; using compatibility default";
    QTest::newRow("-1") << "-1" << 22 << "Smart VPN: invalid smart_vpn_max_prefix: -1; using compatibility default";
    // A real number is refused even when it is whole, and the warning shows it as 24.0, not 24.
    QTest::newRow("real") << "24.0" << 22 << "Smart VPN: invalid smart_vpn_max_prefix: 24.0; using compatibility default";
    QTest::newRow("text") << R"("24")" << 22 << "Smart VPN: invalid smart_vpn_max_prefix: 24; using compatibility default";
    // This is the largest unsigned 64-bit number. Read as signed it would turn into -1, so the
    // warning must show it unsigned.
    QTest::newRow("huge") << "18446744073709551615" << 22
                          << "Smart VPN: invalid smart_vpn_max_prefix: 18446744073709551615; using compatibility default";
}

void TestSmartVpnSettings::resolveMaxPrefix()
{
    QFETCH(QString, value);
    QFETCH(int, expected);
    QFETCH(QString, logLine);

    // The pointer from constData() belongs to a temporary that lives until the end of this full
    // statement, so the parsing has to happen inside it.
    const ServiceConfig config =
        configFromJson(value.isEmpty() ? "{}" : QStringLiteral(R"({"smart_vpn_max_prefix": %1})").arg(value).toUtf8().constData());
    if (logLine.isEmpty())
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    else
        QTest::ignoreMessage(QtWarningMsg, qPrintable(logLine));
    QCOMPARE(SmartVpn::resolveMaxPrefix(config.smartVpnMaxPrefix()), expected);
}

QTEST_GUILESS_MAIN(TestSmartVpnSettings)
#include "tst_smartvpnsettings.moc"
