/*
 * Switches the login entry on and off through LoginStart and reads the resulting desktop file back
 * from disk. Three of the tests hand it a temporary folder; entryComesAndGoes() leaves the folder
 * out to check the default one. The entry's file name is fixed, so the tests find it, or plant
 * their own, by joining that name to the folder.
 */
#include "desktop/loginstart.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The XDG autostart entry behind "Start at login": it appears and goes in
// the user's autostart folder, starts this program whatever its path holds,
// and the desktop's own switch-off counts.
class TestLoginStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entryComesAndGoes();
    void execQuotesThePath_data();
    void execQuotesThePath();
    void switchedOffByTheDesktop_data();
    void switchedOffByTheDesktop();
    void unwritableFolderIsReported();

private:
    static QByteArray entryText(const LoginStart &start)
    {
        QFile entry(QDir(start.location()).filePath(QStringLiteral("app.tovra.Tovra.desktop")));
        // A missing entry reads as empty bytes, so the text checks fail on it as they would on
        // wrong content.
        return entry.open(QIODevice::ReadOnly) ? entry.readAll() : QByteArray();
    }
};

void TestLoginStart::entryComesAndGoes()
{
    // The default folder follows XDG_CONFIG_HOME: a test HOME of its own.
    QTemporaryDir home;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    // The folder is settled at construction: location() is asked only after the variable has
    // changed again, and must still name the temporary one.
    LoginStart start(QStringLiteral("/usr/bin/tovra"));
    qputenv("XDG_CONFIG_HOME", saved);
    QCOMPARE(start.location(), home.filePath(QStringLiteral("autostart")));

    QVERIFY(!start.isEnabled());
    QVERIFY(start.setEnabled(true));
    QVERIFY(start.isEnabled());
    const QByteArray text = entryText(start);
    // The newlines on both sides make this match the whole Exec line, so an added argument would
    // fail it.
    QVERIFY2(text.startsWith("[Desktop Entry]\n") && text.contains("\nExec=\"/usr/bin/tovra\"\n"), text.constData());
    if (const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")); !validator.isEmpty()) {
        QProcess check;
        // With both channels merged, the check below also fails on a mere warning, even when the
        // exit code is 0.
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(validator, {QDir(start.location()).filePath(QStringLiteral("app.tovra.Tovra.desktop"))});
        QVERIFY(check.waitForFinished(10000));
        QVERIFY2(check.exitCode() == 0 && check.readAll().isEmpty(), "desktop-file-validate rejects the entry");
    } else {
        qInfo("desktop-file-validate not installed: the entry's format is not validated");
    }
    // Twice on is still one entry; off removes it, twice off is no error.
    QVERIFY(start.setEnabled(true));
    QCOMPARE(QDir(start.location()).entryList(QDir::Files).size(), 1);
    QVERIFY(start.setEnabled(false));
    QVERIFY(!start.isEnabled());
    // Nothing else may be left behind either. QDir::isEmpty() is also true for a folder that no
    // longer exists, so removing the folder would pass too.
    QVERIFY(QDir(start.location()).isEmpty());
    QVERIFY(start.setEnabled(false));
}

void TestLoginStart::execQuotesThePath_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("exec");
    QTest::newRow("a space") << "/opt/My Apps/tovra" << QByteArray("Exec=\"/opt/My Apps/tovra\"");
    // Two layers of escaping apply. Quoting puts one backslash before each of $, ` and ", and the
    // string escaping of desktop files then doubles it, so a$b is stored as a, two backslashes,
    // $b.
    QTest::newRow("shell characters") << "/opt/a$b`c\"d/tovra" << QByteArray("Exec=\"/opt/a\\\\$b\\\\`c\\\\\"d/tovra\"");
    // The same two layers on a backslash: quoting turns one into two, string escaping turns two
    // into four.
    QTest::newRow("a backslash") << "/opt/a\\b/tovra" << QByteArray("Exec=\"/opt/a\\\\\\\\b/tovra\"");
    // A single % would begin a field code such as %f, so a literal one is written twice.
    QTest::newRow("a field code sign") << "/opt/100%/tovra" << QByteArray("Exec=\"/opt/100%%/tovra\"");
}

void TestLoginStart::execQuotesThePath()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, exec);
    QTemporaryDir folder;
    LoginStart start(program, folder.path());
    QVERIFY(start.setEnabled(true));
    const QByteArray text = entryText(start);
    QVERIFY2(text.contains('\n' + exec + '\n'), text.constData());
}

void TestLoginStart::switchedOffByTheDesktop_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("hidden") << QByteArray("Hidden=true") << false;
    QTest::newRow("GNOME's switch off") << QByteArray("X-GNOME-Autostart-enabled=false") << false;
    QTest::newRow("not hidden") << QByteArray("Hidden=false") << true;
}

void TestLoginStart::switchedOffByTheDesktop()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, enabled);
    QTemporaryDir folder;
    LoginStart start(QStringLiteral("/usr/bin/tovra"), folder.path());
    QFile entry(folder.filePath(QStringLiteral("app.tovra.Tovra.desktop")));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    // The entry is written by hand, as another program would leave it. Its Exec line differs from
    // the path given to LoginStart, yet the "not hidden" row expects true: isEnabled() does not
    // require the two to match.
    entry.write("[Desktop Entry]\nType=Application\nExec=tovra\n" + line + '\n');
    // Closing writes the buffered text out, so that isEnabled() finds it on disk.
    entry.close();
    QCOMPARE(start.isEnabled(), enabled);
}

void TestLoginStart::unwritableFolderIsReported()
{
    QTemporaryDir home;
    // A file where the autostart folder belongs.
    QFile blocker(home.filePath(QStringLiteral("autostart")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A plain file in the folder's place makes the write fail for root too, which taking away
    // write permission would not.
    LoginStart start(QStringLiteral("/usr/bin/tovra"), blocker.fileName());
    QVERIFY(!start.setEnabled(true));
    // The message has to name the path, so that the user can tell what is in the way.
    QVERIFY2(start.error().contains(blocker.fileName()), qPrintable(start.error()));
    QVERIFY(!start.isEnabled());
}

QTEST_GUILESS_MAIN(TestLoginStart)
#include "tst_loginstart.moc"
