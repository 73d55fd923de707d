#include "core/apppaths.h"
#include "core/preferences.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestPreferences : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultsWhenEmpty();
    void survivesRestart();
    void damagedFileYieldsDefaultsAndIsKept();
    void unreadableFileYieldsDefaults();
    void wrongTypesFallBack();
    void filesLiveInOneTovraFolder();
};

void TestPreferences::defaultsWhenEmpty()
{
    QTemporaryDir dir;
    Preferences prefs(dir.filePath(QStringLiteral("p.ini")));
    QCOMPARE(prefs.connectOnStart(), false);
    QCOMPARE(prefs.hideOnStart(), false);
    QCOMPARE(prefs.region(), QStringLiteral("auto"));
    QCOMPARE(prefs.smartVpn(), std::nullopt);
    QCOMPARE(prefs.lastVersionCheck(), 0);
    QCOMPARE(prefs.smartVpnUpdatedAt(), 0);
    QVERIFY(prefs.smartVpnRuList().isEmpty());
}

void TestPreferences::survivesRestart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.ini"));
    const QString list = QStringLiteral("1.2.3.0/24\n5.6.0.0/16\n");
    {
        Preferences prefs(path);
        QVERIFY(QCoro::waitFor(prefs.setConnectOnStart(true)));
        QVERIFY(QCoro::waitFor(prefs.setRegion(QStringLiteral("nl"))));
        QVERIFY(QCoro::waitFor(prefs.setSmartVpn(false)));
        QVERIFY(QCoro::waitFor(prefs.setSmartVpnRuList(list)));
        QVERIFY(QCoro::waitFor(prefs.setSmartVpnUpdatedAt(1767614400123)));
        // Reads answer at once from memory.
        QCOMPARE(prefs.region(), QStringLiteral("nl"));
    }
    Preferences reopened(path);
    QCOMPARE(reopened.connectOnStart(), true);
    QCOMPARE(reopened.region(), QStringLiteral("nl"));
    QCOMPARE(reopened.smartVpn(), false);
    QCOMPARE(reopened.smartVpnRuList(), list);
    QCOMPARE(reopened.smartVpnUpdatedAt(), 1767614400123);
}

void TestPreferences::damagedFileYieldsDefaultsAndIsKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[General\nregion=nl\n\xff\xfe garbage [[[\n");
    file.close();

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is damaged")));
    Preferences prefs(path);
    QCOMPARE(prefs.region(), QStringLiteral("auto"));
    // The damaged file is kept for support, and new values are stored.
    QVERIFY(QFile::exists(path + QStringLiteral(".damaged")));
    QVERIFY(QCoro::waitFor(prefs.setHideOnStart(true)));
    QCOMPARE(Preferences(path).hideOnStart(), true);
}

void TestPreferences::unreadableFileYieldsDefaults()
{
    if (geteuid() == 0)
        QSKIP("root reads every file");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[General]\nregion=nl\n");
    file.close();
    QFile::setPermissions(path, QFileDevice::Permissions());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unreadable")));
    Preferences prefs(path);
    QCOMPARE(prefs.region(), QStringLiteral("auto"));
}

void TestPreferences::wrongTypesFallBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[General]\nconnectOnStart=maybe\nlastVersionCheck=soon\nsmartVpn=perhaps\nhideOnStart=true\n");
    file.close();
    Preferences prefs(path);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("connectOnStart.*not a boolean")));
    QCOMPARE(prefs.connectOnStart(), false);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("lastVersionCheck.*not an integer")));
    QCOMPARE(prefs.lastVersionCheck(), 0);
    QCOMPARE(prefs.smartVpn(), std::nullopt);
    QCOMPARE(prefs.hideOnStart(), true);
}

void TestPreferences::filesLiveInOneTovraFolder()
{
    QStandardPaths::setTestModeEnabled(true);
    AppPaths::setApplicationIdentity();
    const QDir config(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    const QDir data(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QCOMPARE(Preferences::defaultFilePath(), config.filePath(QStringLiteral("Tovra/preferences.ini")));
    QCOMPARE(AppPaths::logDirectory(), data.filePath(QStringLiteral("Tovra/logs")));
    // Whatever else asks Qt for the application's folders gets the same one.
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation), config.filePath(QStringLiteral("Tovra")));
    QStandardPaths::setTestModeEnabled(false);
}

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
