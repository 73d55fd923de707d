/*
 * Checks which folder is chosen, how the lock and socket are named in it, and when the lock can be
 * claimed, all against real files. Before each data row init() points HOME into a fresh temporary
 * folder and unsets two XDG variables, because InstanceFolder and SingleInstance run in this
 * process and follow its environment; cleanup() puts the old values back. A row then plants a
 * folder, link, file or lock and checks both the answer and what is left on disk. A SingleInstance
 * therefore has to be constructed after its row has set the environment.
 */
#include "control/instancefolder.h"
#include "desktop/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Where the lock and the control socket go, and which locks a start may take
// over: a folder only this user can enter, with a fallback when the session
// has none, and an empty lock treated as ownerless unless a live process
// holds it.
class TestInstanceFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void choosesPrivateFolder_data();
    void choosesPrivateFolder();
    void refusesFolderOthersCanReach_data();
    void refusesFolderOthersCanReach();
    void lookingMakesNothing();
    void keysFollowThePreferencesFile();
    void ownerlessLockIsTakenOver_data();
    void ownerlessLockIsTakenOver();
    void emptyLockOfLiveHolderStays();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    static void makeFolder(const QString &path, int mode)
    {
        QVERIFY(QDir().mkpath(path));
        // mkpath() leaves the mode to the umask, so chmod() sets the exact one; a 0755 row is then
        // open to others whatever umask the test runs under.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    // One slot for each entry of variables, by index. A null value records that the variable was
    // unset.
    QByteArray m_saved[3];
};

// init() and cleanup() walk this list with a fixed count of 3 and m_saved has as many slots, so
// another name means changing all of them together.
static const char *const variables[] = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};

void TestInstanceFolder::init()
{
    for (int i = 0; i < 3; ++i)
        m_saved[i] = qgetenv(variables[i]);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Rows start with neither folder set and add what they need. The home folder is only named
    // below, not made, so whoever wants home/.cache/tovra has to create the whole path.
    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_CACHE_HOME");
    qputenv("HOME", QFile::encodeName(path(QStringLiteral("home"))));
}

void TestInstanceFolder::cleanup()
{
    for (int i = 0; i < 3; ++i) {
        // Unset is not the same as set to an empty string, so a null value removes the variable
        // again.
        if (m_saved[i].isNull())
            qunsetenv(variables[i]);
        else
            qputenv(variables[i], m_saved[i]);
    }
    m_dir.reset();
}

void TestInstanceFolder::choosesPrivateFolder_data()
{
    QTest::addColumn<int>("runtimeMode"); // -1: XDG_RUNTIME_DIR unset
    QTest::addColumn<bool>("cacheSet");
    QTest::addColumn<QString>("expected"); // relative to the test folder

    QTest::newRow("the session's runtime folder") << 0700 << false << "run/tovra";
    QTest::newRow("no runtime folder: the home cache") << -1 << false << "home/.cache/tovra";
    QTest::newRow("no runtime folder: XDG_CACHE_HOME") << -1 << true << "cache/tovra";
    QTest::newRow("runtime folder open to others: the cache") << 0755 << false << "home/.cache/tovra";
}

void TestInstanceFolder::choosesPrivateFolder()
{
    QFETCH(int, runtimeMode);
    QFETCH(bool, cacheSet);
    QFETCH(QString, expected);
    // With -1 the variable stays unset. With 0755 a real folder is offered and has to be passed
    // over without an error: that row ends at home/.cache/tovra, not run/tovra.
    if (runtimeMode >= 0) {
        makeFolder(path(QStringLiteral("run")), runtimeMode);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path(QStringLiteral("run"))));
    }
    if (cacheSet)
        qputenv("XDG_CACHE_HOME", QFile::encodeName(path(QStringLiteral("cache"))));

    const InstanceFolder::Result folder = InstanceFolder::resolve(true);
    QCOMPARE(QString::fromStdString(folder.error), QString());
    QCOMPARE(QString::fromStdString(folder.path), path(expected));
    struct stat info {};
    // lstat() does not follow a link, so this is the mode of the entry itself. The mask 07777
    // keeps the setuid, setgid and sticky bits in view: 0700 passes, 01700 would not.
    QCOMPARE(::lstat(folder.path.c_str(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), 0700);
}

void TestInstanceFolder::refusesFolderOthersCanReach_data()
{
    QTest::addColumn<QString>("planted"); // what stands at home/.cache/tovra
    QTest::addColumn<QString>("problem");

    QTest::newRow("open to others") << "folder 0755" << "open to other users";
    QTest::newRow("a link to another folder") << "link" << "is not a folder";
    QTest::newRow("a file") << "file" << "is not a folder";
}

void TestInstanceFolder::refusesFolderOthersCanReach()
{
    QFETCH(QString, planted);
    QFETCH(QString, problem);
    const QString target = path(QStringLiteral("home/.cache/tovra"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("home/.cache"))));
    if (planted == QLatin1String("folder 0755")) {
        makeFolder(target, 0755);
    } else if (planted == QLatin1String("link")) {
        // The folder behind the link is itself 0700, so only being a link can get it refused.
        makeFolder(path(QStringLiteral("elsewhere")), 0700);
        QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), target));
    } else {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    const InstanceFolder::Result folder = InstanceFolder::resolve(true);
    QVERIFY(folder.path.empty());
    QVERIFY2(QString::fromStdString(folder.error).contains(problem), folder.error.c_str());
    // Refused, not repaired.
    if (planted == QLatin1String("folder 0755"))
        QCOMPARE(int(QFileInfo(target).permissions() & QFileDevice::ReadOther) != 0, true);

    // The client still runs, without the lock.
    SingleInstance instance(path(QStringLiteral("prefs.ini")));
    // The refusal shows as an empty socketPath(), while claim() still answers true. A true from
    // claim() alone therefore does not prove that a lock is held.
    QVERIFY(instance.socketPath().isEmpty());
    QVERIFY(instance.claim());
}

void TestInstanceFolder::lookingMakesNothing()
{
    // With false nothing may be created: no folder exists yet, so the path comes back empty, and
    // not even the parent home/.cache may appear.
    const InstanceFolder::Result folder = InstanceFolder::resolve(false);
    QVERIFY(folder.path.empty());
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("home/.cache"))));
}

void TestInstanceFolder::keysFollowThePreferencesFile()
{
    // The name has to be the same each time for the same preferences file, or a second start would
    // look for the first one in the wrong place; another user's file must give another name.
    const std::string a = InstanceFolder::socketPath("/f", "/home/a/.config/Tovra/preferences.ini");
    QCOMPARE(InstanceFolder::socketPath("/f", "/home/a/.config/Tovra/preferences.ini"), a);
    QVERIFY(InstanceFolder::socketPath("/f", "/home/b/.config/Tovra/preferences.ini") != a);
    QVERIFY(QByteArray::fromStdString(a).endsWith(".sock"));
    // Only the first 19 characters are compared: the lock and the socket of one preferences file
    // share the start of their paths, and their endings may differ.
    QCOMPARE(InstanceFolder::lockPath("/f", "/x").substr(0, 19), InstanceFolder::socketPath("/f", "/x").substr(0, 19));

    // The XDG rules have a relative path ignored, so the result falls back to .config under HOME;
    // the absolute path set next is followed.
    qputenv("XDG_CONFIG_HOME", "relative/ignored");
    QCOMPARE(QString::fromStdString(InstanceFolder::defaultPreferencesFile()), path(QStringLiteral("home/.config/Tovra/preferences.ini")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("conf"))));
    QCOMPARE(QString::fromStdString(InstanceFolder::defaultPreferencesFile()), path(QStringLiteral("conf/Tovra/preferences.ini")));
    qunsetenv("XDG_CONFIG_HOME");
}

void TestInstanceFolder::ownerlessLockIsTakenOver_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut short") << QByteArray("12");
    QTest::newRow("not a lock") << QByteArray("garbage\n\n\n");
}

void TestInstanceFolder::ownerlessLockIsTakenOver()
{
    QFETCH(QByteArray, content);
    const QString prefs = path(QStringLiteral("prefs.ini"));
    {
        // This one never claims; it only tells where the lock belongs. The block closes the file,
        // and so writes its content out, before the real claim looks at it.
        SingleInstance probe(prefs);
        QFile lock(probe.lockPath());
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(content);
    }
    SingleInstance instance(prefs);
    QVERIFY(instance.claim());
    // It holds the lock and listens, so a later start finds it.
    SingleInstance later(prefs);
    QVERIFY(!later.claim());
    QLocalSocket socket;
    socket.connectToServer(instance.socketPath());
    QVERIFY(socket.waitForConnected(5000));
}

void TestInstanceFolder::emptyLockOfLiveHolderStays()
{
    // A first start that has made its lock but not yet written its owner
    // into it must not lose it to a second start.
    const QString prefs = path(QStringLiteral("prefs.ini"));
    SingleInstance probe(prefs);
    QLockFile holder(probe.lockPath());
    QVERIFY(holder.tryLock(0));
    // Emptying the file by its path wipes the owner's record, but the holder still has the file
    // open and locked. That lock is then the only sign of a live owner, which sets this case apart
    // from the "empty" row above.
    QVERIFY(QFile::resize(probe.lockPath(), 0));

    SingleInstance second(prefs);
    QVERIFY(!second.claim());
    // Being turned away is not enough: the second start must also leave the holder's file in
    // place.
    QVERIFY(QFileInfo::exists(probe.lockPath()));
}

QTEST_GUILESS_MAIN(TestInstanceFolder)
#include "tst_instancefolder.moc"
