/*
 * Checks how a machine's own id becomes the device id: a word for the system, then the id without
 * the characters that are not wanted. The Windows form runs from a table; the Linux form is tried
 * on fixed texts and then on the running machine.
 */
#include "core/platform.h"

#include <QTest>

class TestDeviceId : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowsForm_data();
    void windowsForm();
    void linuxForm();
};

void TestDeviceId::windowsForm_data()
{
    QTest::addColumn<QString>("machineId");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing") << QString() << "win_";
    QTest::newRow("GUID in braces") << "{4C4C4544-0042-3510-8052-B4C04F4E4B32}" << "win_4C4C4544004235108052B4C04F4E4B32";
    QTest::newRow("letter case kept") << "{abcDEF01-0000-0000-0000-000000000000}" << "win_abcDEF01000000000000000000000000";
    // Besides ASCII letters and digits, commas and underscores are kept; the space goes, so "c d"
    // becomes "cd".
    QTest::newRow("commas and underscores stay") << "a_b,c d" << "win_a_b,cd";
    QTest::newRow("non-ASCII letters go") << "ключ-42é" << "win_42";
    QTest::newRow("path and quote characters go") << "../\"x\";rm" << "win_xrm";
}

void TestDeviceId::windowsForm()
{
    QFETCH(QString, machineId);
    QFETCH(QString, expected);
    QCOMPARE(windowsDeviceId(machineId), expected);
}

void TestDeviceId::linuxForm()
{
    // The newline after the id is dropped; an empty id leaves the bare prefix.
    QCOMPARE(linuxDeviceId(QStringLiteral("0123456789abcdef0123456789abcdef\n")), QStringLiteral("linux_0123456789abcdef0123456789abcdef"));
    QCOMPARE(linuxDeviceId(QString()), QStringLiteral("linux_"));
    // Asks the real platform, so this passes only in a Linux build.
    const auto platform = Platform::create();
    QCOMPARE(platform->platformWord(), QStringLiteral("linux"));
    QVERIFY(QCoro::waitFor(platform->deviceId()).startsWith(QStringLiteral("linux_")));
}

QTEST_GUILESS_MAIN(TestDeviceId)
#include "tst_deviceid.moc"
