/*
 * Tests the updater end to end against a local HTTP service, with a fake platform, a manual clock
 * and a download folder of its own. A check flows from the daily stamp and the config switch to
 * the version query, the download, the signature check, the installer start and the exit; the
 * tests stop or bend that path at one point and look at what was left behind. Most tests use a
 * verifier that only records its calls, while the signature tests sign a tiny program with
 * throwaway certificates and run the osslsigncode verifier on it. Those certificates are made
 * once, before the first test, and without the tools for them only the signature tests are
 * skipped.
 */
#include "../connection/controllerfixture.h"
#include "core/localization.h"
#include "core/preferences.h"
#include "desktop/signatureverifier.h"
#include "desktop/updater.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTranslator>
#include <QtEndian>

using namespace std::chrono_literals;

namespace {

// A verifier that accepts or rejects without looking, for the tests of the
// check itself.
class FakeVerifier : public SignatureVerifier
{
public:
    // When set, verify() throws it after recording the call; when empty, every file passes.
    std::optional<AppError> rejection;
    // One entry per call, in the form path|publisher, so a test can compare both arguments with a
    // single string.
    QStringList checked;
    QCoro::Task<> verify(QString path, QString publisher) override
    {
        // Recorded before the rejection, so a refused file still shows that the check was reached.
        checked.append(path + QLatin1Char('|') + publisher);
        if (rejection)
            throw *rejection;
        // The only coroutine keyword in the body: it makes verify() a coroutine, so the throw
        // above is stored in the task and surfaces when the task is awaited, not at the call
        // itself.
        co_return;
    }
};

// The smallest Windows program that Authenticode tools accept: a PE32+
// image with one code section holding a single return.
QByteArray tinyProgram()
{
    // 0x400 bytes: 0x200 for the headers and 0x200 for the one section. The fields not written
    // below stay zero.
    QByteArray image(0x400, '\0');
    // PE fields are little-endian whatever the host is, hence the conversion. The offset is not
    // checked, so it must lie inside the image.
    auto put16 = [&image](int at, quint16 v) { qToLittleEndian(v, image.data() + at); };
    auto put32 = [&image](int at, quint32 v) { qToLittleEndian(v, image.data() + at); };
    auto put64 = [&image](int at, quint64 v) { qToLittleEndian(v, image.data() + at); };
    image[0] = 'M';
    image[1] = 'Z';
    // The field at 0x3c holds the file offset of the PE signature, which follows the 0x40-byte DOS
    // header directly.
    put32(0x3c, 0x40);
    // The explicit length keeps the two zero bytes, which a plain string literal would lose at the
    // first of them. Old and new text are both 4 bytes, so later offsets do not move.
    image.replace(0x40, 4, QByteArray("PE\0\0", 4));
    const int coff = 0x44;
    put16(coff, 0x8664); // x86-64
    put16(coff + 2, 1);  // one section
    // Size of the optional header: 112 fixed bytes plus 16 data directories of 8 bytes give 240.
    // It has to agree with the directory count and with the place of the section table below.
    put16(coff + 16, 240);
    put16(coff + 18, 0x0022);
    const int opt = coff + 20;
    put16(opt, 0x20b);
    put32(opt + 4, 0x200);      // size of code
    put32(opt + 16, 0x1000);    // entry point
    put32(opt + 20, 0x1000);    // base of code
    put64(opt + 24, 0x140000000ULL);
    put32(opt + 32, 0x1000);    // section alignment
    put32(opt + 36, 0x200);     // file alignment
    put16(opt + 40, 6);         // OS version
    put16(opt + 48, 6);         // subsystem version
    // One 0x1000 page for the headers and one for the section, so 0x2000 in memory against 0x400
    // in the file.
    put32(opt + 56, 0x2000);    // size of image
    put32(opt + 60, 0x200);     // size of headers
    put16(opt + 68, 3);         // console
    put16(opt + 70, 0x8160);
    put64(opt + 72, 0x100000);
    put64(opt + 80, 0x1000);
    put64(opt + 88, 0x100000);
    put64(opt + 96, 0x1000);
    put32(opt + 108, 16);       // data directories
    // The section table starts right after the optional header: 0x44 + 20 + 240 = 0x148. Its
    // single 40-byte entry ends at 0x170, inside the 0x200 bytes of headers.
    const int section = opt + 240;
    image.replace(section, 5, ".text");
    put32(section + 8, 0x10);
    // Address 0x1000 in memory is backed by the 0x200 bytes at file offset 0x200, set in the two
    // lines below. The entry point 0x1000 therefore lands on the byte at 0x200.
    put32(section + 12, 0x1000);
    put32(section + 16, 0x200);
    put32(section + 20, 0x200);
    put32(section + 36, 0x60000020);
    // The x86 return instruction, at the entry point.
    image[0x200] = char(0xc3);
    return image;
}

// Code-signing material made for the tests: a trusted root with two signers
// (one named like the publisher, one not) and a root nobody trusts.
class SigningKit
{
public:
    // Makes all keys and certificates. On failure it returns false and puts the reason in `why`,
    // which has to be a valid pointer; on success `why` is left alone.
    bool make(QString *why)
    {
        // Looked up first, so that a missing tool gets a message of its own instead of an empty
        // process log.
        if (QStandardPaths::findExecutable(QStringLiteral("osslsigncode")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
            *why = QStringLiteral("osslsigncode or openssl is not installed (Debian packages osslsigncode, openssl)");
            return false;
        }
        // The roots come first because makeSigner() reads the root's certificate and key files.
        // The chain stops at the first failure, so the log ends with the step that broke.
        // "foreign" carries the publisher's name but hangs from the other root, so a check of the
        // name alone would accept it.
        const bool ok = makeRoot(QStringLiteral("root"), QStringLiteral("Tovra Test Root")) && makeRoot(QStringLiteral("stranger"), QStringLiteral("Unknown Root"))
            && makeSigner(QStringLiteral("tovra"), QStringLiteral("/O=Tovra Test/CN=Tovra"), QStringLiteral("root"))
            && makeSigner(QStringLiteral("other"), QStringLiteral("/O=Someone/CN=Someone Else"), QStringLiteral("root"))
            && makeSigner(QStringLiteral("foreign"), QStringLiteral("/CN=Tovra"), QStringLiteral("stranger"));
        if (!ok)
            *why = QStringLiteral("openssl could not make the test certificates: ") + m_log;
        return ok;
    }

    // The only root handed to the verifier. The certificate of "stranger" stays out, which makes
    // "foreign" untrusted.
    QString trustedRoot() const { return path(QStringLiteral("root.crt")); }

    // `program` signed by `signer`; empty when signing failed.
    QByteArray sign(const QByteArray &program, const QString &signer)
    {
        // The input file is shared by all signers and rewritten on each call; the output file is
        // named after the signer.
        const QString in = path(QStringLiteral("in.exe"));
        const QString out = path(signer + QStringLiteral("-signed.exe"));
        QFile file(in);
        // A short write counts as a failure too, otherwise a truncated program would be signed.
        if (!file.open(QIODevice::WriteOnly) || file.write(program) != program.size())
            return {};
        // Flushes the bytes to disk before the external tool opens the file.
        file.close();
        // "tovra" signs more than once in a run. Removing the earlier output means that what is
        // read back below comes from this call.
        QFile::remove(out);
        if (!run(QStringLiteral("osslsigncode"), {QStringLiteral("sign"), QStringLiteral("-certs"), path(signer + QStringLiteral(".crt")), QStringLiteral("-key"),
                                                   path(signer + QStringLiteral(".key")), QStringLiteral("-n"), QStringLiteral("Tovra"), QStringLiteral("-in"), in,
                                                   QStringLiteral("-out"), out}))
            return {};
        QFile signedFile(out);
        return signedFile.open(QIODevice::ReadOnly) ? signedFile.readAll() : QByteArray();
    }

private:
    // Turns a bare file name into a path inside the kit's temporary folder.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Runs a tool to its end and reports whether it succeeded. The output is kept in the log only
    // on failure.
    bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        // Error output is merged in, so one read gets everything the tool said.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        // waitForFinished() is false both when the program did not start and when 20 seconds went
        // by. A crash or a non-zero exit code counts as failure as well.
        const bool ok = process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (!ok)
            m_log += QString::fromLocal8Bit(process.readAll());
        return ok;
    }

    // Creates a self-signed certificate and its key as name.crt and name.key. The key is left
    // without a passphrase, so nothing prompts during the run, and the CA extensions entitle the
    // certificate to sign others.
    bool makeRoot(const QString &name, const QString &commonName)
    {
        return run(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                                               QStringLiteral("-nodes"), QStringLiteral("-keyout"), path(name + QStringLiteral(".key")), QStringLiteral("-out"),
                                               path(name + QStringLiteral(".crt")), QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName,
                                               QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                               QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    }

    // Two steps: a key with a signing request, then a certificate issued from that request with
    // the root's key. The files of `root` must exist already.
    bool makeSigner(const QString &name, const QString &subject, const QString &root)
    {
        // The extensions go through a file because that is how openssl x509 takes them when it
        // issues from a request.
        const QString extensions = path(name + QStringLiteral(".cnf"));
        QFile cnf(extensions);
        if (!cnf.open(QIODevice::WriteOnly))
            return false;
        // An end certificate limited to signing code, as opposed to the roots, which may only sign
        // certificates and revocation lists.
        cnf.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n");
        // Closed so that the contents are on disk before openssl reads them.
        cnf.close();
        return run(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                                               QStringLiteral("-keyout"), path(name + QStringLiteral(".key")), QStringLiteral("-out"), path(name + QStringLiteral(".csr")),
                                               QStringLiteral("-subj"), subject})
            && run(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path(name + QStringLiteral(".csr")),
                                               QStringLiteral("-CA"), path(root + QStringLiteral(".crt")), QStringLiteral("-CAkey"), path(root + QStringLiteral(".key")),
                                               QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), path(name + QStringLiteral(".crt")), QStringLiteral("-days"),
                                               QStringLiteral("30"), QStringLiteral("-extfile"), extensions});
    }

    // Deleted together with its contents when the kit goes, so the private keys do not outlive the
    // test object.
    QTemporaryDir m_dir;
    // Output of the failed commands, appended in the order they ran.
    QString m_log;
};

} // namespace

// The local service, the state with a manual clock, and an updater that
// writes into a folder of its own.
struct UpdateFixture {
    // The service has to be up before the environment is made, because the environment takes the
    // service's URL.
    UpdateFixture()
    {
        QVERIFY2(service.start(), "the local service did not start");
        env = std::make_unique<TestEnvironment>(Timings(), QStringLiteral("en"), service.url());
        service.setLatestBuild(11); // the state's own build is 10
        // The updater gets plain pointers to the state, the network manager and the verifier; the
        // fixture owns all three.
        updater = std::make_unique<Updater>(env->state.get(), &network, &verifier, QStringLiteral("Tovra"));
        updater->setDownloadDirectory(downloads.path());
    }

    // Counts what the service recorded, so it shows requests that really arrived, not ones the
    // updater meant to send.
    int versionQueries() const { return int(service.requests(QStringLiteral("/api/version-win")).size()); }
    int downloadRequests() const { return int(service.requests(QStringLiteral("/api/download-win")).size()); }
    FakePlatform &platform() { return env->platform; }
    // The manual clock moves only when a test moves it, which allows stamps to be compared for
    // equality.
    qint64 now() const { return env->clock.nowMs(); }

    // The order of the members matters: they are destroyed from the last to the first, so the
    // updater goes before the verifier, the network manager, the environment and the service it
    // works with.
    DemoService service;
    std::unique_ptr<TestEnvironment> env;
    QNetworkAccessManager network;
    FakeVerifier verifier;
    QTemporaryDir downloads;
    std::unique_ptr<Updater> updater;
};

// QtTest runs initTestCase() first, then the other slots in order of declaration. A slot ending in
// _data fills the table of the slot it is named after, which then runs once per row.
class TestUpdater : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void check_data();
    void check();
    void notANumberWaitsADay();
    void serviceKnobs_data();
    void serviceKnobs();
    void newerBuildInstallsAndExits_data();
    void newerBuildInstallsAndExits();
    void failedDownloadCheckIsLoggedAndKeepsRunning();
    void signature_data();
    void signature();
    void replacesAnOlderInstaller();
    void installerThatCannotStart();
    void signerName_data();
    void signerName();

private:
    SigningKit m_kit;
    bool m_haveKit = false;
    // Why the kit is missing; signature() shows it as the reason for skipping.
    QString m_noKit;
};

void TestUpdater::initTestCase()
{
    // A failure is only remembered here. Failing at this point would stop every test, though most
    // of them need no certificates.
    m_haveKit = m_kit.make(&m_noKit);
}

// Each row is one start of the program: the config, the age of the last check and the service's
// answer, followed by the expected requests, stamp and log. The state's own build is 10, so 11 is
// newer.
void TestUpdater::check_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<qint64>("lastCheckAgo"); // ms before now; 0: never
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("queries");
    QTest::addColumn<int>("downloads");
    // Whether the check must store the current time; if not, the old stamp has to stay as it was.
    QTest::addColumn<bool>("stamped");
    // Text that must be logged; when empty, no update failure may be logged at all.
    QTest::addColumn<QString>("log");

    const qint64 day = 24 * 3600 * 1000;
    const QByteArray none = "{}";
    QTest::newRow("newer build") << none << qint64(0) << 200 << QByteArray("11") << 1 << 1 << true << QString();
    QTest::newRow("equal build") << none << qint64(0) << 200 << QByteArray("10") << 1 << 0 << true << QString();
    // The trailing newline must not turn the answer into "not a number", hence the empty log
    // column.
    QTest::newRow("older build") << none << qint64(0) << 200 << QByteArray("9\n") << 1 << 0 << true << QString();
    // One second short of a day, so neither a query nor a new stamp is expected. The next row lies
    // one millisecond past the day and asks again.
    QTest::newRow("asked within a day") << none << day - 1000 << 200 << QByteArray("11") << 0 << 0 << false << QString();
    QTest::newRow("asked a day ago") << none << day + 1 << 200 << QByteArray("11") << 1 << 1 << true << QString();
    // A negative age puts the stamp 365 days ahead of the clock. It must not hold back the check
    // until that date.
    QTest::newRow("stamp in the future") << none << -day * 365 << 200 << QByteArray("11") << 1 << 1 << true << QString();
    QTest::newRow("not a number") << none << qint64(0) << 200 << QByteArray("11a") << 1 << 0 << true
                                  << "Failed to make OTA update. Details: Version answer is not a number: 11a";
    QTest::newRow("negative") << none << qint64(0) << 200 << QByteArray("-12") << 1 << 0 << true
                              << "Failed to make OTA update. Details: Version answer is not a number";
    // The body alone would read as a newer build. The status has to win, so there is no download,
    // yet the attempt still counts for the day.
    QTest::newRow("server error") << none << qint64(0) << 500 << QByteArray("12") << 1 << 0 << true
                                  << "Failed to make OTA update. Details: Version query answered 500";
    QTest::newRow("updates off") << QByteArray(R"({"updateWindows": false})") << qint64(0) << 200 << QByteArray("11") << 0 << 0 << false << QString();
    QTest::newRow("updates on") << QByteArray(R"({"updateWindows": true})") << qint64(0) << 200 << QByteArray("11") << 1 << 1 << true << QString();
    // A switch of the wrong type acts like "off", with no query and no stamp, but unlike a real
    // "off" it is logged.
    QTest::newRow("switch not a boolean") << QByteArray(R"({"updateWindows": "yes"})") << qint64(0) << 200 << QByteArray("11") << 0 << 0 << false
                                          << "Failed to make OTA update. Details: updateWindows is not a boolean";
}

// Runs one row. Rows that expect a logged failure still expect checkUpdate() to end without an
// error.
void TestUpdater::check()
{
    QFETCH(QByteArray, config);
    QFETCH(qint64, lastCheckAgo);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(int, queries);
    QFETCH(int, downloads);
    QFETCH(bool, stamped);
    QFETCH(QString, log);

    UpdateFixture f;
    f.env->state->setConfig(configFromJson(config.constData()));
    // Zero stays zero, meaning never checked. Otherwise the age is taken off the clock: a day less
    // one second gives a stamp 86,399,000 ms ago.
    const qint64 lastCheck = lastCheckAgo == 0 ? 0 : f.now() - lastCheckAgo;
    if (lastCheck != 0)
        runToEnd(f.env->prefs->setLastVersionCheck(lastCheck));
    f.service.setBehaviour(QStringLiteral("/api/version-win"), DemoBehaviour::answer(status, answer, "text/plain"));
    LogCapture capture;
    QVERIFY(!runToEnd(f.updater->checkUpdate()).error);

    QCOMPARE(f.versionQueries(), queries);
    QCOMPARE(f.downloadRequests(), downloads);
    // Exact equality works because the clock stands still during the check.
    QCOMPARE(f.env->prefs->lastVersionCheck(), stamped ? f.now() : lastCheck);
    if (log.isEmpty())
        QVERIFY2(!capture.contains(QStringLiteral("Failed to make OTA update")), qPrintable(capture.lines().join(QLatin1Char('\n'))));
    else
        QVERIFY2(capture.contains(log), qPrintable(capture.lines().join(QLatin1Char('\n'))));
    // The version query goes out plain: a GET without a query string.
    if (queries) {
        // Guarded by the query count, since constFirst() on an empty list is not allowed.
        const RecordedRequest query = f.service.requests(QStringLiteral("/api/version-win")).constFirst();
        QCOMPARE(query.method, QByteArray("GET"));
        QVERIFY(query.query.isEmpty());
    }
}

// An unreadable answer uses up the day like a good one: the second check, at the same clock time,
// sends nothing, and the third goes out after 86,401 seconds.
void TestUpdater::notANumberWaitsADay()
{
    UpdateFixture f;
    f.service.setBehaviour(QStringLiteral("/api/version-win"), DemoBehaviour::answer(200, "soon", "text/plain"));
    runToEnd(f.updater->checkUpdate());
    runToEnd(f.updater->checkUpdate());
    QCOMPARE(f.versionQueries(), 1);
    f.env->clock.advanceSecs(24 * 3600 + 1);
    runToEnd(f.updater->checkUpdate());
    QCOMPARE(f.versionQueries(), 2);

    // A query that gets no answer at all stores nothing: the next start asks.
    f.env->clock.advanceSecs(24 * 3600 + 1);
    // The clock is already past the stored stamp by more than a day, so a stamp written by the
    // next check would differ from this value.
    const qint64 before = f.env->prefs->lastVersionCheck();
    f.service.setBehaviour(QStringLiteral("/api/version-win"), DemoBehaviour::closeConnection());
    LogCapture capture;
    runToEnd(f.updater->checkUpdate());
    QCOMPARE(f.env->prefs->lastVersionCheck(), before);
    // Only the fixed start of the line is compared, as the rest is the network error's own text.
    QVERIFY(capture.contains(QStringLiteral("Failed to make OTA update. Details: ")));
}

// The local service's knobs for trying the update by hand, end to end.
void TestUpdater::serviceKnobs_data()
{
    QTest::addColumn<QString>("knobs");
    QTest::addColumn<int>("started");
    QTest::addColumn<QString>("log");

    QTest::newRow("newer") << "/api/version-win=newer" << 1 << QString();
    QTest::newRow("equal") << "/api/version-win=equal" << 0 << QString();
    QTest::newRow("not a number") << "/api/version-win=nan" << 0 << "Failed to make OTA update. Details: Version answer is not a number: tomorrow";
    QTest::newRow("non-200") << "/api/version-win=503" << 0 << "Failed to make OTA update. Details: Version query answered 503";
    QTest::newRow("slow version") << "/api/version-win=slow:300" << 1 << QString();
    QTest::newRow("slow download") << "/api/version-win=newer,/api/download-win=slow:300" << 1 << QString();
    // The refused download leaves no failure line: the log column is empty although no installer
    // starts.
    QTest::newRow("download refused") << "/api/version-win=newer,/api/download-win=404" << 0 << QString();
}

// Drives the service by text instead of by behaviour objects, then checks the result at the
// platform: how many installers were started.
void TestUpdater::serviceKnobs()
{
    QFETCH(QString, knobs);
    QFETCH(int, started);
    QFETCH(QString, log);

    UpdateFixture f; // the service's newest build is 11
    // The same number as the state's own build, so that "newer" and "equal" are meant relative to
    // this client.
    f.service.setClientBuild(10);
    // An empty text means the knobs were taken; the refused ones at the end of this test return a
    // message.
    QCOMPARE(f.service.setBehavioursFromText(knobs), QString());
    LogCapture capture;
    runToEnd(f.updater->checkUpdate());
    QCOMPARE(f.platform().startedInstallers.size(), started);
    // One query in every row, including the refused and the slow ones, so there is no retry within
    // a check.
    QCOMPARE(f.versionQueries(), 1);
    if (log.isEmpty())
        QVERIFY2(!capture.contains(QStringLiteral("Failed to make OTA update")), qPrintable(capture.lines().join(QLatin1Char('\n'))));
    else
        QVERIFY2(capture.contains(log), qPrintable(capture.lines().join(QLatin1Char('\n'))));

    // A malformed delay is refused and sets nothing.
    for (const QString &wrong : {QStringLiteral("/api/version-win=slow:"), QStringLiteral("/api/version-win=slow:-5"),
                                 QStringLiteral("/api/version-win=slow:soon"), QStringLiteral("/api/version-win=newest")})
        QVERIFY2(!f.service.setBehavioursFromText(wrong).isEmpty(), qPrintable(wrong));
}

void TestUpdater::newerBuildInstallsAndExits_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("notice");
    QTest::newRow("en") << "en" << "Downloading Update: 10 -> 11";
    QTest::newRow("ru") << "ru" << "Обновление скачивается: 10 -> 11";
}

// Follows a successful update through each stage in turn: notice, check of the file, installer
// start, exit, and the bytes on disk.
void TestUpdater::newerBuildInstallsAndExits()
{
    QFETCH(QString, language);
    QFETCH(QString, notice);
    // Installed before the updater runs, so that the notice is translated. Deleting a QTranslator
    // takes it out of the application, so the language does not carry over to the next row.
    std::unique_ptr<QTranslator> translator(Localization::installTranslator(QCoreApplication::instance(), language));
    UpdateFixture f;
    f.service.setBehaviour(QStringLiteral("/api/version-win"), DemoBehaviour::late(150ms)); // a slow answer is still taken
    f.service.setInstaller("installer bytes");
    QSignalSpy notices(f.updater.get(), &Updater::noticeRequested);
    runToEnd(f.updater->checkUpdate());

    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), notice);
    const QString path = f.downloads.filePath(QStringLiteral("tovra-setup.exe"));
    // Exactly one check, on the very path that is started below, with the publisher given to the
    // updater.
    QCOMPARE(f.verifier.checked, QStringList{path + QStringLiteral("|Tovra")});
    QCOMPARE(f.platform().startedInstallers.size(), 1);
    QCOMPARE(f.platform().startedInstallers.first().path, path);
    QCOMPARE(f.platform().startedInstallers.first().arguments, (QStringList{"/SILENT", "/SUPPRESSMSGBOXES", "/CLOSEAPPLICATIONS"}));
    // The fake platform records the exit request instead of ending the process, so the test can go
    // on.
    QCOMPARE(f.platform().exitCodes, QList<int>{0});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("installer bytes"));
    const RecordedRequest download = f.service.requests(QStringLiteral("/api/download-win")).constFirst();
    QCOMPARE(download.method, QByteArray("GET"));
    QVERIFY(download.query.isEmpty());
}

// Contrasts two failures: a rejected signature is logged, a refused download is silent. In both
// the file is gone and the program keeps running.
void TestUpdater::failedDownloadCheckIsLoggedAndKeepsRunning()
{
    UpdateFixture f;
    f.verifier.rejection = AppError::state(QStringLiteral("The installer's signature is missing or not valid"));
    LogCapture capture;
    // checkUpdate() turns the verifier's exception into a log line, so the caller sees no error.
    QVERIFY(!runToEnd(f.updater->checkUpdate()).error);
    QVERIFY(capture.contains(QStringLiteral("Failed to make OTA update. Details: The installer's signature is missing or not valid")));
    QVERIFY(!QFile::exists(f.updater->installerPath()));
    QVERIFY(f.platform().startedInstallers.isEmpty());
    QVERIFY(f.platform().exitCodes.isEmpty());

    // A download that is not 200 is dropped without a word.
    UpdateFixture g;
    g.service.setBehaviour(QStringLiteral("/api/download-win"), DemoBehaviour::answer(404, "gone", "text/plain"));
    LogCapture quiet;
    // Called directly, without a version query before it. The 404 ends it early and without an
    // error.
    QVERIFY(!runToEnd(g.updater->installWindowsUpdate()).error);
    QVERIFY(!QFile::exists(g.updater->installerPath()));
    // With nothing downloaded, the verifier must not be reached.
    QVERIFY(g.verifier.checked.isEmpty());
    QVERIFY(g.platform().exitCodes.isEmpty());
}

// `kind` tells signature() how to build the installer; "foreign" and "other" are also names of
// signers in the kit.
void TestUpdater::signature_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("signed by the publisher") << "good" << true;
    QTest::newRow("unsigned") << "unsigned" << false;
    QTest::newRow("not a program") << "garbage" << false;
    QTest::newRow("root not trusted") << "foreign" << false;
    QTest::newRow("changed after signing") << "tampered" << false;
    QTest::newRow("another publisher") << "other" << false;
}

// Uses the real verifier, and expects a rejected file to be deleted, not started and not followed
// by an exit.
void TestUpdater::signature()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    if (!m_haveKit)
        QSKIP(qPrintable(m_noKit));

    QByteArray installer;
    if (kind == QLatin1String("unsigned"))
        installer = tinyProgram();
    else if (kind == QLatin1String("garbage"))
        installer = "MZ not really a program";
    else if (kind == QLatin1String("tampered")) {
        installer = m_kit.sign(tinyProgram(), QStringLiteral("tovra"));
        // Offset 0x201 lies in the code section, just after the return instruction, so the flipped
        // bit changes signed content and leaves the signature data itself alone.
        installer[0x201] = char(installer[0x201] ^ 1);
    } else {
        installer = m_kit.sign(tinyProgram(), kind == QLatin1String("good") ? QStringLiteral("tovra") : kind);
    }
    // Separates a failed set-up from a rejection: an empty file would be refused too, and the
    // negative rows would pass for the wrong reason.
    QVERIFY(!installer.isEmpty());

    UpdateFixture f;
    OsslsigncodeVerifier verifier(m_kit.trustedRoot());
    // A second updater, because the fixture's own one is bound to the fake verifier. It is
    // declared after the fixture and so destroyed before it.
    Updater updater(f.env->state.get(), &f.network, &verifier, QStringLiteral("Tovra"));
    updater.setDownloadDirectory(f.downloads.path());
    f.service.setInstaller(installer);
    // Unlike checkUpdate(), installWindowsUpdate() passes the verifier's error on, which is what
    // the comparisons below rely on.
    const auto outcome = runToEnd(updater.installWindowsUpdate());

    QCOMPARE(!outcome.error, accepted);
    QCOMPARE(QFile::exists(updater.installerPath()), accepted);
    QCOMPARE(f.platform().startedInstallers.size(), accepted ? 1 : 0);
    QCOMPARE(f.platform().exitCodes, accepted ? QList<int>{0} : QList<int>{});
    // This signature is valid and its root trusted, so only the name is wrong; the message has to
    // quote both names.
    if (kind == QLatin1String("other"))
        QCOMPARE(outcome.appError().text(), QStringLiteral("The installer is signed by \"Someone Else\", not by \"Tovra\""));
}

// The old file has 4096 bytes and the new one 3. Appending, or writing over it without truncating,
// would leave some of the x's behind.
void TestUpdater::replacesAnOlderInstaller()
{
    UpdateFixture f;
    QFile old(f.updater->installerPath());
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(4096, 'x'));
    old.close();
    f.service.setInstaller("new");
    QVERIFY(!runToEnd(f.updater->installWindowsUpdate()).error);
    QFile now(f.updater->installerPath());
    QVERIFY(now.open(QIODevice::ReadOnly));
    QCOMPARE(now.readAll(), QByteArray("new"));
}

// The file passes the check but the platform refuses to start it. The attempt is recorded, the
// error reaches the caller, the file is removed, and there is no exit, so the user keeps a running
// program.
void TestUpdater::installerThatCannotStart()
{
    UpdateFixture f;
    f.platform().installerStarts = false;
    const auto outcome = runToEnd(f.updater->installWindowsUpdate());
    QVERIFY(outcome.error);
    QCOMPARE(f.platform().startedInstallers.size(), 1);
    QVERIFY(f.platform().exitCodes.isEmpty());
    QVERIFY(!QFile::exists(f.updater->installerPath()));
}

// Samples of the tool's report. An empty expected name means that no signer could be determined.
void TestUpdater::signerName_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("name");
    // The lines that lead up to the first signer's details. The last row leaves them out, and its
    // Subject line must then be ignored.
    const QString head = QStringLiteral("Signature Index: 0  (Primary Signature)\n\nSigner's certificate:\n\t------------------\n\tSigner #0:\n");
    // The Issuer line has a common name as well, and it must not be taken for the signer's.
    QTest::newRow("organisation and name") << head + "\t\tSubject: /O=Tovra Test/CN=Tovra\n\t\tIssuer : /CN=Root\n" << "Tovra";
    QTest::newRow("name with spaces") << head + "\t\tSubject: /C=RU/CN=Tovra LLC\n" << "Tovra LLC";
    QTest::newRow("no common name") << head + "\t\tSubject: /O=Tovra\n" << QString();
    // With two common names there is no single signer name, so neither may be returned, not even
    // the one that matches the publisher.
    QTest::newRow("two common names") << head + "\t\tSubject: /CN=Tovra/CN=Evil\n" << QString();
    QTest::newRow("issuer is not the signer") << QStringLiteral("\t\tSubject: /CN=Tovra\n") << QString();
}

void TestUpdater::signerName()
{
    QFETCH(QString, report);
    QFETCH(QString, name);
    // A static function on plain text, so these rows run without the signing tools.
    QCOMPARE(OsslsigncodeVerifier::signerCommonName(report), name);
}

// Provides a QCoreApplication without a display. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
