#include "core/apppaths.h"
#include "core/preferences.h"
#include "tinydisk.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QDateTime>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/types.h>
#include <unistd.h>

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
    void damageIsRepairedAtNextWrite_data();
    void damageIsRepairedAtNextWrite();
    void writeKilledMidwayLeavesWholeFile();
    void lockLeftByAKilledWriterIsCleared();
    void fullDiskKeepsTheOldFile_data();
    void fullDiskKeepsTheOldFile();
    void lockWithoutOwnerDoesNotHoldWrites_data();
    void lockWithoutOwnerDoesNotHoldWrites();
};

void TestPreferences::defaultsWhenEmpty()
{
    QTemporaryDir dir;
    Preferences prefs(dir.filePath(QStringLiteral("p.ini")));
    QCOMPARE(prefs.connectOnStart(), false);
    QCOMPARE(prefs.hideOnStart(), false);
    QCOMPARE(prefs.region(), QStringLiteral("auto"));
    // No value means that the user has not chosen yet, which is different from a stored false.
    QCOMPARE(prefs.smartVpn(), std::nullopt);
    QCOMPARE(prefs.lastVersionCheck(), 0);
    QCOMPARE(prefs.smartVpnUpdatedAt(), 0);
    QVERIFY(prefs.smartVpnRuList().isEmpty());
}

void TestPreferences::survivesRestart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.ini"));
    // Line breaks, the one at the end included, must come back unchanged from a format that is
    // itself made of lines.
    const QString list = QStringLiteral("1.2.3.0/24\n5.6.0.0/16\n");
    {
        Preferences prefs(path);
        QVERIFY(QCoro::waitFor(prefs.setConnectOnStart(true)));
        QVERIFY(QCoro::waitFor(prefs.setRegion(QStringLiteral("nl"))));
        QVERIFY(QCoro::waitFor(prefs.setSmartVpn(false)));
        QVERIFY(QCoro::waitFor(prefs.setSmartVpnRuList(list)));
        // The number is far above what 32 bits can hold, so it would come back changed if it were
        // narrowed on the way.
        QVERIFY(QCoro::waitFor(prefs.setSmartVpnUpdatedAt(1767614400123)));
        // Reads answer at once from memory.
        QCOMPARE(prefs.region(), QStringLiteral("nl"));
    }
    Preferences reopened(path);
    QCOMPARE(reopened.connectOnStart(), true);
    QCOMPARE(reopened.region(), QStringLiteral("nl"));
    // An optional without a value is not equal to false, so this fails if the stored choice was
    // lost.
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
    // The line with the region is well formed, yet the default is expected below: one broken line
    // makes the whole file count as damaged, and no values are rescued from it.
    file.write("[General\nregion=nl\n\xff\xfe garbage [[[\n");
    file.close();

    // An announced message that does not appear fails the test, so this also checks that the
    // damage is logged.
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
    // An empty permission set takes the read right even from the owner, while the temporary folder
    // can still be deleted with the file in it.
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
    file.write("[General]\nconnectOnStart=maybe\nlastVersionCheck=soon\nsmartVpn=perhaps\nhideOnStart=true\n"
               "region=a, b\nsmartVpnUpdatedAt=@Rect(1 2 3 4)\nsmartVpnRuList=1.2.3.0/24\n"
               // A line without a key, and a key under two names: dropped and
               // kept once (kept as they were, they failed every write).
               "=@Rect(1 2 3 4)\nt=x\n\\t=y\n");
    file.close();
    // One line names every value of the wrong type; reads then stay quiet.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("wrong type for connectOnStart, lastVersionCheck, region, smartVpn, smartVpnUpdatedAt; using their defaults")));
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    {
        Preferences prefs(path);
        QCOMPARE(prefs.connectOnStart(), false);
        QCOMPARE(prefs.lastVersionCheck(), 0);
        QCOMPARE(prefs.smartVpn(), std::nullopt);
        QCOMPARE(prefs.region(), QStringLiteral("auto"));
        QCOMPARE(prefs.smartVpnUpdatedAt(), 0);
        QCOMPARE(prefs.hideOnStart(), true);
        QCOMPARE(prefs.smartVpnRuList(), QStringLiteral("1.2.3.0/24"));
        // The next write repairs the file: the bad values are gone, the good kept.
        QVERIFY(QCoro::waitFor(prefs.setReviewAsked(true)));
    }
    QSettings written(path, QSettings::IniFormat);
    QCOMPARE(written.allKeys(), (QStringList{QStringLiteral("hideOnStart"), QStringLiteral("reviewAsked"), QStringLiteral("smartVpnRuList"), QStringLiteral("t")}));
    Preferences reopened(path);
    QCOMPARE(reopened.reviewAsked(), true);
    QCOMPARE(reopened.hideOnStart(), true);
}

void TestPreferences::damageIsRepairedAtNextWrite_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("logged");

    // The length is given because the content starts with a zero byte. Read as a C string it would
    // be empty, and damageIsRepairedAtNextWrite() takes empty content for the folder case.
    QTest::newRow("garbage") << QByteArray("\x00\x01\x02\xff\xfe[[[=\n\x7f", 12) << true << QStringLiteral("is damaged");
    QTest::newRow("truncated section") << QByteArray("[General]\nregion=nl\n[Gen") << true << QStringLiteral("is damaged");
    // The text stops inside an open quote and after the first byte of a two-byte UTF-8 character,
    // as when a write is cut off.
    QTest::newRow("cut inside a value") << QByteArray("[General]\nregion=nl\nsmartVpnRuList=\"1.2.3.0/24\\n5.6\xd0") << true
                                        << QStringLiteral("is damaged");
    // The name rt has no value, which is damage even though a sound region line follows the
    // carriage returns.
    QTest::newRow("a line without a value behind carriage returns") << QByteArray("[General]\nrt\r\r\rregion=\"nl\"\n") << true
                                                                  << QStringLiteral("is damaged");
    // The content is fine here and just the read right is missing, so the message must say
    // unreadable, not damaged.
    QTest::newRow("unreadable") << QByteArray("[General]\nregion=nl\n") << false << QStringLiteral("is unreadable");
    QTest::newRow("a folder in its place") << QByteArray() << true << QStringLiteral("is unreadable");
}

void TestPreferences::damageIsRepairedAtNextWrite()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, readable);
    QFETCH(QString, logged);
    if (!readable && geteuid() == 0)
        QSKIP("root reads every file");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.ini"));
    if (content.isEmpty()) {
        // A folder stands where the file should be, so it can neither be read as a file nor simply
        // be written over.
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
    }
    if (!readable)
        QFile::setPermissions(path, QFileDevice::Permissions());

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(logged + QStringLiteral("; using defaults")));
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    {
        Preferences prefs(path);
        QCOMPARE(prefs.region(), QStringLiteral("auto"));
        QCOMPARE(prefs.connectOnStart(), false);
        // The write must succeed in every row, also where the old entry is a folder or a file
        // without any rights.
        QVERIFY(QCoro::waitFor(prefs.setConnectOnStart(true)));
    }
    // A whole, readable file again, holding the new value; the old one is kept aside.
    QSettings repaired(path, QSettings::IniFormat);
    QCOMPARE(repaired.allKeys(), QStringList{QStringLiteral("connectOnStart")});
    QCOMPARE(repaired.status(), QSettings::NoError); // known only once read
    QVERIFY(QFile::exists(path + QStringLiteral(".damaged")));
    Preferences reopened(path);
    QCOMPARE(reopened.connectOnStart(), true);
}

namespace {

// Two whole states of the store that a writer alternates between; a big list
// makes each write take long enough to be cut by a kill.
QString writerList(int version)
{
    QString text;
    for (int i = 0; i < 20000; ++i)
        text += QStringLiteral("%1.%2.%3.0/24\n").arg(version + 1).arg(i / 256).arg(i % 256);
    return text;
}

// Runs in the child process: writes the two states in turn until killed.
int runWriter(const QString &path)
{
    Preferences prefs(path);
    const QString lists[2] = {writerList(0), writerList(1)};
    for (int round = 0;; ++round) {
        const int version = round % 2;
        // Both setters are started before either is awaited, so a kill can also fall between the
        // two changes.
        auto list = prefs.setSmartVpnRuList(lists[version]);
        auto region = prefs.setRegion(QStringLiteral("r%1").arg(version));
        if (!QCoro::waitFor(std::move(region)) || !QCoro::waitFor(std::move(list)))
            return 1;
        std::fputs("written\n", stdout);
        // Output to a pipe is buffered in large blocks; without the flush the parent would not
        // learn in time that writing has begun.
        std::fflush(stdout);
    }
}

} // namespace

void TestPreferences::writeKilledMidwayLeavesWholeFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.ini"));
    const QString lists[2] = {writerList(0), writerList(1)};
    // The fixed seed gives the same series of delays in each run, though where a kill falls still
    // depends on the machine.
    QRandomGenerator random(20261215);
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    for (int round = 0; round < 12; ++round) {
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // This variable makes main() of the child run the writer instead of the tests.
        env.insert(QStringLiteral("TOVRA_PREFS_WRITER"), path);
        writer.setProcessEnvironment(env);
        writer.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(writer.waitForStarted());
        // Once the writer is under way, kill it at a random point: during a
        // write or between two.
        QByteArray output;
        // A writer killed while it made QSettings' lock file leaves one that
        // names no owner; when the next one starts within two seconds, its
        // first write waits for Qt to call the lock stale (30 s).
        while (!output.contains("written") && writer.waitForReadyRead(45000))
            output += writer.readAllStandardOutput();
        QVERIFY2(output.contains("written"), "the writer did not write");
        // The upper bound is excluded, so the delay is 0 to 59 milliseconds.
        QTest::qWait(int(random.bounded(0, 60)));
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished());
        // A process ended by a signal counts as crashed. A writer that gave up by itself with code
        // 1 would show a normal exit and fail here.
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

        QVERIFY(QFile::exists(path));
        // All rounds use the same path, so the next writer starts from whatever this kill left
        // behind.
        Preferences prefs(path);
        const QString region = prefs.region();
        const QString list = prefs.smartVpnRuList();
        // Region and list are checked each on its own: they may come from different rounds, but
        // neither may be cut or mixed.
        QVERIFY2(region == QStringLiteral("r0") || region == QStringLiteral("r1") || region == QStringLiteral("auto"), qPrintable(region));
        QVERIFY2(list.isEmpty() || list == lists[0] || list == lists[1], "the list is cut or mixed");
        QVERIFY(!QFile::exists(path + QStringLiteral(".damaged")));
    }
}

void TestPreferences::lockLeftByAKilledWriterIsCleared()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.ini"));
    const QString lockPath = path + QStringLiteral(".lock");
    {
        // Killed between making the lock file and writing its owner into it.
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // An empty lock file names no owner that could be looked up, so its age has to show that
        // it is stale; 60 seconds is beyond the 30 after which Qt calls it so.
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }
    {
        Preferences prefs(path);
        // The lock is gone as soon as the store is constructed, so the write below does not have
        // to wait for it.
        QVERIFY(!QFile::exists(lockPath));
        QVERIFY(QCoro::waitFor(prefs.setRegion(QStringLiteral("nl"))));
    }
    // A lock a live process holds stays.
    QLockFile held(lockPath);
    // A time-out of 0 means a single try without waiting. The owner is this very process, which is
    // alive, so the next store must leave the lock alone and still be able to read.
    QVERIFY(held.tryLock(0));
    Preferences again(path);
    QVERIFY(QFile::exists(lockPath));
    QCOMPARE(again.region(), QStringLiteral("nl"));
}

namespace {

// A list of about `bytes` bytes, different for each `version`.
QString listOfSize(int bytes, int version)
{
    QString text;
    for (int i = 0; text.size() < bytes; ++i)
        text += QStringLiteral("%1.%2.%3.0/24\n").arg(version + 1).arg(i / 256).arg(i % 256);
    return text;
}

} // namespace

void TestPreferences::fullDiskKeepsTheOldFile_data()
{
    QTest::addColumn<int>("roomInLists"); // free space left, in sizes of the new list
    QTest::addColumn<bool>("written");

    // The store is written twice over: a copy that is read back, then the
    // file that replaces the old one.
    QTest::newRow("full disk") << 0 << false;
    QTest::newRow("room for half of it") << 50 << false;
    QTest::newRow("room for the copy, not for the file") << 150 << false;
    QTest::newRow("room for both") << 300 << true;
}

void TestPreferences::fullDiskKeepsTheOldFile()
{
    QFETCH(int, roomInLists);
    QFETCH(bool, written);
    if (!TinyDisk::unavailableReason().isEmpty())
        QSKIP(qPrintable(TinyDisk::unavailableReason()));
    TinyDisk disk(1024 * 1024);
    QVERIFY(disk.isMounted());
    const QString path = disk.filePath(QStringLiteral("p.ini"));
    constexpr int listBytes = 40 * 1024;
    const QString oldList = listOfSize(listBytes, 0);
    const QString newList = listOfSize(listBytes, 1);
    {
        Preferences prefs(path);
        QVERIFY(QCoro::waitFor(prefs.setSmartVpnRuList(oldList)));
        QVERIFY(QCoro::waitFor(prefs.setSmartVpnUpdatedAt(1000)));
    }
    const QByteArray oldFile = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    QVERIFY(disk.fill(qint64(listBytes) * roomInLists / 100));
    if (!written)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to write preference smartVpnRuList to .*")));
    {
        Preferences prefs(path);
        QCOMPARE(QCoro::waitFor(prefs.setSmartVpnRuList(newList)), written);
        // The value stays in memory whatever the disk did.
        QCOMPARE(prefs.smartVpnRuList(), newList);
        if (!written) {
            // The old file, byte for byte, and nothing left beside it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), oldFile);
            QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden),
                     (QStringList{QStringLiteral(".filler"), QStringLiteral("p.ini")}));
            // Once there is room again, the next write brings everything.
            disk.release();
            QVERIFY(QCoro::waitFor(prefs.setRegion(QStringLiteral("nl"))));
        }
    }
    Preferences reopened(path);
    QCOMPARE(reopened.smartVpnRuList(), newList);
    QCOMPARE(reopened.smartVpnUpdatedAt(), 1000);
    QCOMPARE(reopened.region(), written ? QStringLiteral("auto") : QStringLiteral("nl"));
}

void TestPreferences::lockWithoutOwnerDoesNotHoldWrites_data()
{
    QTest::addColumn<bool>("heldByALiveProcess");

    QTest::newRow("fresh lock that names no owner") << false;
    QTest::newRow("lock of a live writer") << true;
}

void TestPreferences::lockWithoutOwnerDoesNotHoldWrites()
{
    QFETCH(bool, heldByALiveProcess);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.ini"));
    const QString lockPath = path + QStringLiteral(".lock");
    Preferences prefs(path);
    // Made after the store was opened, a moment ago: a writer killed
    // between making its lock and writing its name into it, or one that
    // writes right now.
    QLockFile held(lockPath);
    if (heldByALiveProcess) {
        QVERIFY(held.tryLock(0));
    } else {
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly));
    }

    if (heldByALiveProcess)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("another process holds its lock")));
    QElapsedTimer elapsed;
    elapsed.start();
    // Qt's own rule would hold this write for 30 s on the interface thread.
    QCOMPARE(QCoro::waitFor(prefs.setRegion(QStringLiteral("nl"))), !heldByALiveProcess);
    QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QStringLiteral("the write took %1 ms").arg(elapsed.elapsed())));
    QCOMPARE(Preferences(path).region(), heldByALiveProcess ? QStringLiteral("auto") : QStringLiteral("nl"));
    if (heldByALiveProcess) {
        // The live writer's lock was left alone; once it is gone, writes go on.
        QVERIFY(held.isLocked());
        held.unlock();
        QVERIFY(QCoro::waitFor(prefs.setHideOnStart(true)));
        QCOMPARE(Preferences(path).region(), QStringLiteral("nl"));
    }
}

int main(int argc, char *argv[])
{
    TinyDisk::enterPrivateMountNamespace();
    if (qEnvironmentVariableIsSet("TOVRA_PREFS_WRITER")) {
        QCoreApplication app(argc, argv);
        return runWriter(qEnvironmentVariable("TOVRA_PREFS_WRITER"));
    }
    QCoreApplication app(argc, argv);
    TestPreferences test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

void TestPreferences::filesLiveInOneTovraFolder()
{
    // Test mode moves Qt's standard folders to separate ones, away from the user's own. It has to
    // be on before the first path is asked for, and it is turned off again at the end.
    QStandardPaths::setTestModeEnabled(true);
    // Qt builds the application's folders from the names set here, so this must come before the
    // comparisons.
    AppPaths::setApplicationIdentity();
    const QDir config(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    const QDir data(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QCOMPARE(Preferences::defaultFilePath(), config.filePath(QStringLiteral("Tovra/preferences.ini")));
    QCOMPARE(AppPaths::logDirectory(), data.filePath(QStringLiteral("Tovra/logs")));
    // Whatever else asks Qt for the application's folders gets the same one.
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation), config.filePath(QStringLiteral("Tovra")));
    QStandardPaths::setTestModeEnabled(false);
}

#include "tst_preferences.moc"
