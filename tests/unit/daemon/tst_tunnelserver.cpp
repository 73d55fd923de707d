/*
 * Runs a real `TunnelServer` on a local socket in a temporary directory, with `FakeEngine` in
 * place of a tunnel, and checks both ends of the protocol. Requests go from `RawClient` or
 * `SystemTunnel` through the server to the engine; the engine's signals come back to connected
 * clients as events, and its outcome as the answer. Server, engine and clients live in one thread,
 * so a test must let the event loop run before it can expect a message. `cleanup()` waits for a
 * start still in flight, then takes the objects down, server before engine. The last tests cover
 * sockets handed over by the system and folders the server must not touch.
 */
#include "core/apperror.h"
#include "testsupport.h"
#include "tunnel/systemtunnel.h"
#include "tunnelengine.h"
#include "protocol/tunnelprotocol.h"
#include "socketactivation.h"
#include "tunnelserver.h"

#include <QCoroTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace TunnelProtocol;

namespace {

const QString kPrivate = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
const QString kPublic = QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");

// The text ends without a line feed, so a test that appends a line has to begin it with "\n".
QString goodText()
{
    return QStringLiteral("[Interface]\nAddress=10.66.0.2/32\nPrivateKey=%1\nDNS=10.66.0.1\nMTU=1280\n"
                          "[Peer]\nPublicKey=%2\nAllowedIPs=0.0.0.0/0\nEndpoint=192.0.2.10:51820\nPersistentKeepalive=25")
        .arg(kPrivate, kPublic);
}

// An engine that runs no tunnel: it walks the stages and remembers what it
// was given.
class FakeEngine : public TunnelEngine
{
public:
    QString stage() const override { return m_stage; }
    bool protection() const override { return m_protection; }
    bool busy() const override { return m_starting; }
    // The list is reported only while protection is on, though `lastAllow` keeps it after a stop
    // for the tests to read.
    QList<AllowedEndpoint> allowed() const override { return m_protection ? lastAllow : QList<AllowedEndpoint>(); }
    // Both arguments are taken by value because the coroutine is suspended in the middle;
    // references could outlive what they point to. Protection is switched on before the first
    // stage signal, so the "connecting" event already reports it.
    QCoro::Task<> start(TunnelConfig config, QList<AllowedEndpoint> allow) override
    {
        ++starts;
        m_starting = true;
        lastEndpoint = config.endpoint();
        lastAllow = allow;
        m_protection = true;
        set(QStringLiteral("connecting"));
        // The engine may be destroyed while this coroutine waits. The guard is a local in the
        // coroutine frame, so it can be checked afterwards without touching a member.
        QPointer<FakeEngine> self(this);
        QTimer timer;
        timer.start(startTime);
        co_await timer;
        if (!self) // a test that ended with a start in flight
            co_return;
        // Cleared before the possible throw, so that a failed start does not leave the engine busy
        // for the next test step and for `cleanup()`.
        m_starting = false;
        // The exception reaches whoever awaits the start. Stage and protection stay as they were
        // set above, so a failed start still leaves protection on.
        if (failWith)
            throw *failWith;
        set(QStringLiteral("connected"));
        // Emitted before the coroutine ends, which is why clients get the traffic event ahead of
        // the answer to their start.
        Q_EMIT traffic(1234, 56);
    }
    // Protection can be kept or dropped here but not switched on: asking to keep it while it is
    // off leaves it off.
    QCoro::Task<> stop(bool keepProtection) override
    {
        ++stops;
        m_protection = keepProtection && m_protection;
        set(QStringLiteral("disconnected"));
        co_return;
    }
    // Public so that a test can change the stage without a request. The signal goes out even when
    // the stage is the same as before.
    void set(const QString &stage)
    {
        m_stage = stage;
        Q_EMIT stateChanged();
    }

    int starts = 0;
    int stops = 0;
    QString lastEndpoint;
    QList<AllowedEndpoint> lastAllow;
    std::optional<EngineError> failWith;
    // Long enough to suspend for real, short enough for quick tests. A test that needs the engine
    // busy for longer raises it before sending its start.
    std::chrono::milliseconds startTime = 20ms;

private:
    QString m_stage = QStringLiteral("disconnected");
    bool m_protection = false;
    bool m_starting = false;
};

// A client that speaks the protocol by hand.
class RawClient
{
public:
    // Waits up to 2 s and reports no failure itself; without a connection, `next()` returns an
    // empty object at once.
    explicit RawClient(const QString &path)
    {
        socket.connectToServer(path);
        socket.waitForConnected(2000);
    }
    void send(const QByteArray &bytes) { socket.write(bytes); socket.flush(); }
    // The next message, waiting at most 3 s; empty when none came.
    QJsonObject next()
    {
        // `qWait()` runs the event loop, which the server in this same thread needs to produce a
        // reply; a plain sleep would hold up both sides. The loop also ends when the connection
        // closes.
        QElapsedTimer waited;
        waited.start();
        while (!socket.canReadLine() && waited.elapsed() < 3000 && socket.state() == QLocalSocket::ConnectedState)
            QTest::qWait(5);
        // Asked again after the loop, because a line may have arrived just before the server hung
        // up, as it does for a refused client.
        if (!socket.canReadLine())
            return {};
        // A line that is no JSON object also comes back empty and so looks like no message.
        return QJsonDocument::fromJson(socket.readLine()).object();
    }
    // The next answer (skipping events).
    QJsonObject answer()
    {
        // An answer is told from an event by its "ok" field. The bound of 20 messages keeps a
        // steady stream of events from holding the test for good, and an empty message ends the
        // search early.
        for (int i = 0; i < 20; ++i) {
            const QJsonObject message = next();
            if (message.isEmpty() || message.contains(QStringLiteral("ok")))
                return message;
        }
        return {};
    }
    // Absent fields turn into empty values on the way, so a message without an error gives an
    // empty code and no crash.
    QString errorCode(const QJsonObject &answer) const
    {
        return answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
    }

    QLocalSocket socket;
};

} // namespace

class TestTunnelServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void socketAndFolderModes();
    void greetsAndAnswersTheStage();
    void badMessagesGetErrorsAndServingGoesOn_data();
    void badMessagesGetErrorsAndServingGoesOn();
    void oversizedMessageIsRefusedWithoutBuffering();
    void clientLeavingMidMessageChangesNothing();
    void refusedConfigurationNeverReachesTheEngine();
    void aStartWhileBusyIsRefusedBeforeItsConfigurationIsRead();
    void startAnswersOnceUpAndEventsReachEveryClient();
    void peerOutsideTheGroupIsRefused();
    void protectionTravelsWithStartStopAndStage();
    void aMemberCannotExhaustTheService();
    void systemTunnelDrivesTheDaemon();
    void systemTunnelReportsAMissingDaemon();
    void handoverVariables_data();
    void handoverVariables();
    void adoptsAHandedOverSocketAndLeavesItInPlace();
    void adoptRefusesWhatIsNotAListeningLocalSocket_data();
    void adoptRefusesWhatIsNotAListeningLocalSocket();
    void foldersNotTheServicesOwnAreLeftAlone_data();
    void foldersNotTheServicesOwnAreLeftAlone();

private:
    // `init()` does not create the "run" folder; `listen()` does, which lets a test check the mode
    // it gets.
    QString path() const { return m_dir->path() + QStringLiteral("/run/tunnel.sock"); }

    // The server holds a plain pointer to the engine. Members are destroyed in reverse order, so
    // this order takes the server down first, just as `cleanup()` does.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeEngine> m_engine;
    std::unique_ptr<TunnelServer> m_server;
};

void TestTunnelServer::init()
{
    // Each test starts from a new folder, a new engine and a listening server, so counters and
    // stages do not carry over.
    m_dir = std::make_unique<QTemporaryDir>();
    m_engine = std::make_unique<FakeEngine>();
    // A group that does not exist: only root may talk.
    m_server = std::make_unique<TunnelServer>(m_engine.get(), PeerPolicy(QStringLiteral("tovra-test-nosuchgroup")));
    const QString error = m_server->listen(path());
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestTunnelServer::cleanup()
{
    // A start still in flight would stay suspended for good once the test's
    // event loop stops, and LeakSanitizer would count its frame.
    if (m_engine)
        QTRY_VERIFY_WITH_TIMEOUT(!m_engine->busy(), 5000);
    // The server goes first because it points at the engine, and the folder last because the
    // socket lies in it.
    m_server.reset();
    m_engine.reset();
    m_dir.reset();
}

void TestTunnelServer::socketAndFolderModes()
{
    struct stat info{};
    QCOMPARE(::stat(QFile::encodeName(path()).constData(), &info), 0);
    // 0660 lets owner and group connect and shuts out others; on the folder, 0750 lets the group
    // pass through but not add files.
    QCOMPARE(info.st_mode & 0777, mode_t(0660));
    QCOMPARE(::stat(QFile::encodeName(m_dir->path() + QStringLiteral("/run")).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0750));
}

// The policy from `init()` names a group that does not exist, so any user but root would get a
// refusal in place of the hello. Tests that need to be served therefore skip unless run by root.
void TestTunnelServer::greetsAndAnswersTheStage()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the daemon takes only root and its group");
    RawClient client(path());
    const QJsonObject hello = client.next();
    QCOMPARE(hello.value(QStringLiteral("event")).toString(), eventHello);
    QCOMPARE(hello.value(QStringLiteral("v")).toInt(), version);
    QCOMPARE(hello.value(QStringLiteral("stage")).toString(), QStringLiteral("disconnected"));
    // The id is the client's own choice and comes back in the answer, which is how replies are
    // matched to requests.
    client.send(request(7, opStage));
    const QJsonObject answer = client.answer();
    QCOMPARE(answer.value(QStringLiteral("id")).toInt(), 7);
    QVERIFY(answer.value(QStringLiteral("ok")).toBool());
    QCOMPARE(answer.value(QStringLiteral("stage")).toString(), QStringLiteral("disconnected"));
}

void TestTunnelServer::badMessagesGetErrorsAndServingGoesOn_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("code");
    QTest::newRow("garbage") << QByteArray("\x01\x02garbage{{\n") << Code::badMessage;
    QTest::newRow("not an object") << QByteArray("[1,2,3]\n") << Code::badMessage;
    QTest::newRow("no id") << QByteArray("{\"v\":1,\"op\":\"stage\"}\n") << Code::badMessage;
    // JSON numbers arrive as doubles, so an id has to be checked for being whole, in range and not
    // negative before it is turned into an integer.
    QTest::newRow("fractional id") << QByteArray("{\"v\":1,\"id\":1.5,\"op\":\"stage\"}\n") << Code::badMessage;
    QTest::newRow("id beyond any integer") << QByteArray("{\"v\":1,\"id\":1e300,\"op\":\"stage\"}\n") << Code::badMessage;
    QTest::newRow("negative id") << QByteArray("{\"v\":1,\"id\":-3,\"op\":\"stage\"}\n") << Code::badMessage;
    // Versions 1 and 2 both appear in the other rows, so 3 is the first one too new.
    QTest::newRow("newer version") << QByteArray("{\"v\":3,\"id\":1,\"op\":\"stage\"}\n") << Code::badVersion;
    // A missing version counts as a wrong version and not as a malformed message.
    QTest::newRow("no version") << QByteArray("{\"id\":1,\"op\":\"stage\"}\n") << Code::badVersion;
    QTest::newRow("unknown op") << QByteArray("{\"v\":1,\"id\":1,\"op\":\"exec\"}\n") << Code::unknownOp;
    QTest::newRow("start without text") << QByteArray("{\"v\":1,\"id\":1,\"op\":\"start\",\"config\":42}\n") << Code::badMessage;
    // The "x" given as configuration would not parse either. The rows using this expect
    // bad-message and not bad-config, so the allow list must be checked before the configuration.
    const auto startAllowing = [](const QByteArray &allow) {
        return QByteArray("{\"v\":2,\"id\":1,\"op\":\"start\",\"config\":\"x\",\"allow\":") + allow + "}\n";
    };
    QTest::newRow("allow not a list") << startAllowing("\"192.0.2.1:443\"") << Code::badMessage;
    QTest::newRow("allow a host name") << startAllowing("[\"api.example.com:443\"]") << Code::badMessage;
    QTest::newRow("allow without a port") << startAllowing("[\"192.0.2.1\"]") << Code::badMessage;
    QTest::newRow("allow port zero") << startAllowing("[\"192.0.2.1:0\"]") << Code::badMessage;
    // Without brackets the last group could be a port or part of the address: the whole string is
    // itself a valid IPv6 address.
    QTest::newRow("allow IPv6 unbracketed") << startAllowing("[\"2001:db8::1:443\"]") << Code::badMessage;
    QTest::newRow("allow any address") << startAllowing("[\"0.0.0.0:443\"]") << Code::badMessage;
    QTest::newRow("allow a number") << startAllowing("[443]") << Code::badMessage;
    QByteArray many = "[";
    for (int i = 0; i < 17; ++i)
        many += (i ? ",\"192.0.2." : "\"192.0.2.") + QByteArray::number(i + 1) + ":443\"";
    QTest::newRow("allow too many") << startAllowing(many + "]") << Code::badMessage;
    QTest::newRow("keepProtection not a bool") << QByteArray("{\"v\":2,\"id\":1,\"op\":\"stop\",\"keepProtection\":\"yes\"}\n") << Code::badMessage;
}

void TestTunnelServer::badMessagesGetErrorsAndServingGoesOn()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the daemon takes only root and its group");
    QFETCH(QByteArray, line);
    QFETCH(QString, code);
    RawClient client(path());
    client.next(); // hello
    client.send(line);
    const QJsonObject answer = client.answer();
    // The default of true makes a missing "ok" fail here, so silence from the server is not
    // mistaken for a refusal.
    QCOMPARE(answer.value(QStringLiteral("ok")).toBool(true), false);
    QCOMPARE(client.errorCode(answer), code);
    // The same connection is served on.
    client.send(request(2, opStage));
    QVERIFY(client.answer().value(QStringLiteral("ok")).toBool());
    // Some rows are start requests; none of them may get as far as the engine.
    QCOMPARE(m_engine->starts, 0);
}

void TestTunnelServer::oversizedMessageIsRefusedWithoutBuffering()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the daemon takes only root and its group");
    RawClient client(path());
    client.next();
    // More than the limit without a line feed, then the rest of that line.
    const QByteArray chunk(1024 * 1024, 'x');
    // The condition lets the loop run once more when `sent` equals the limit, so the total always
    // passes it. Were the limit 4 MiB, `sent` would go 0, 1, 2, 3, 4 MiB and five chunks would go
    // out.
    for (qsizetype sent = 0; sent <= maxLineBytes; sent += chunk.size()) {
        client.send(chunk);
        // Gives the server a turn to read between chunks, so that the line grows on its side while
        // it is still unfinished.
        QTest::qWait(1);
    }
    // Ends the oversized line. These last bytes belong to it and must be thrown away with it;
    // parsed on their own they would give a second error.
    client.send("yyy\n");
    const QJsonObject answer = client.answer();
    QCOMPARE(client.errorCode(answer), Code::tooLarge);
    client.send(request(3, opStage));
    const QJsonObject next = client.answer();
    // Id 3 coming next shows that the long line got one answer and that the server found the start
    // of the following message again.
    QCOMPARE(next.value(QStringLiteral("id")).toInt(), 3);
    QVERIFY(next.value(QStringLiteral("ok")).toBool());
}

void TestTunnelServer::clientLeavingMidMessageChangesNothing()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the daemon takes only root and its group");
    {
        RawClient client(path());
        client.next();
        // Sixty bytes stop inside the request, before its line feed, so the server holds an
        // unfinished line when the client leaves.
        client.send(request(1, opStart, {{QStringLiteral("config"), goodText()}}).left(60)); // truncated
        client.socket.disconnectFromServer();
    }
    // Lets the server notice the disconnect first; checking the counter straight away would prove
    // nothing.
    QTest::qWait(50);
    QCOMPARE(m_engine->starts, 0);
    RawClient next(path());
    QCOMPARE(next.next().value(QStringLiteral("event")).toString(), eventHello);
    next.send(request(1, opStage));
    QVERIFY(next.answer().value(QStringLiteral("ok")).toBool());
}

void TestTunnelServer::refusedConfigurationNeverReachesTheEngine()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the daemon takes only root and its group");
    RawClient client(path());
    client.next();
    client.send(request(4, opStart, {{QStringLiteral("config"), goodText() + QStringLiteral("\nPostUp=touch /tmp/tovra-owned")}}));
    const QJsonObject answer = client.answer();
    QCOMPARE(client.errorCode(answer), Code::badConfig);
    // The message names the offending key, so the user can find the line.
    QVERIFY(answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString().contains(QStringLiteral("PostUp")));
    QCOMPARE(m_engine->starts, 0);
}

void TestTunnelServer::aStartWhileBusyIsRefusedBeforeItsConfigurationIsRead()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the daemon takes only root and its group");
    m_engine->startTime = 2s; // far longer than the second request takes
    RawClient client(path());
    client.next();
    client.send(request(1, opStart, {{QStringLiteral("config"), goodText()}}));
    // Seeing this event shows that the first start has reached the engine. Without that wait the
    // second request might not meet a busy engine.
    QCOMPARE(client.next().value(QStringLiteral("stage")).toString(), QStringLiteral("connecting"));
    // Busy, not bad-config: the text was never parsed.
    client.send(request(2, opStart, {{QStringLiteral("config"), goodText() + QStringLiteral("\nPostUp=true")}}));
    const QJsonObject answer = client.answer();
    QCOMPARE(answer.value(QStringLiteral("id")).toInt(), 2);
    QCOMPARE(client.errorCode(answer), Code::busy);
    QCOMPARE(answer.value(Field::stage).toString(), QStringLiteral("connecting"));
    QCOMPARE(m_engine->starts, 1);
    // The first start still has most of its 2 s to run, which fits within the 3 s that `next()`
    // waits.
    QCOMPARE(client.answer().value(QStringLiteral("id")).toInt(), 1); // the first one ends as usual
}

void TestTunnelServer::startAnswersOnceUpAndEventsReachEveryClient()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the daemon takes only root and its group");
    RawClient client(path());
    // The watcher connects before the start and sends nothing, so whatever it receives after its
    // hello was sent to it as an event.
    RawClient watcher(path());
    client.next();
    watcher.next();
    client.send(request(5, opStart, {{QStringLiteral("config"), goodText()}}));
    // connecting, connected and traffic come before the answer.
    QStringList seen;
    QJsonObject message;
    // Collects events until the answer with "ok" turns up; an empty object after a timeout ends
    // the loop too, and the checks below then fail.
    while (!(message = client.next()).isEmpty() && !message.contains(QStringLiteral("ok")))
        seen << message.value(QStringLiteral("event")).toString() + QLatin1Char(':') + message.value(QStringLiteral("stage")).toString();
    // A traffic event has no stage field, hence "traffic:" with nothing after the colon.
    QCOMPARE(seen, (QStringList{QStringLiteral("stage:connecting"), QStringLiteral("stage:connected"), QStringLiteral("traffic:")}));
    QVERIFY(message.value(QStringLiteral("ok")).toBool());
    QCOMPARE(message.value(QStringLiteral("stage")).toString(), QStringLiteral("connected"));
    QCOMPARE(m_engine->lastEndpoint, QStringLiteral("192.0.2.10:51820"));
    // The other client heard the same.
    QCOMPARE(watcher.next().value(QStringLiteral("stage")).toString(), QStringLiteral("connecting"));
    QCOMPARE(watcher.next().value(QStringLiteral("stage")).toString(), QStringLiteral("connected"));
    QCOMPARE(watcher.next().value(QStringLiteral("rx")).toInt(), 1234);

    // A failing engine's error travels back with its code.
    m_engine->failWith = EngineError(Code::needsAmneziaWg, QStringLiteral("needs AmneziaWG"));
    // The engine is connected but not busy, so a second start is let through and fails inside the
    // engine.
    client.send(request(6, opStart, {{QStringLiteral("config"), goodText()}}));
    const QJsonObject failed = client.answer();
    QCOMPARE(client.errorCode(failed), Code::needsAmneziaWg);
    // With what is in force after it.
    QCOMPARE(failed.value(Field::protection), QJsonValue(true));
}

void TestTunnelServer::protectionTravelsWithStartStopAndStage()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the daemon takes only root and its group");
    RawClient client(path());
    const QJsonObject hello = client.next();
    QCOMPARE(hello.value(Field::protection), QJsonValue(false));
    // A version-1 client is still served.
    client.send("{\"v\":1,\"id\":1,\"op\":\"stage\"}\n");
    QCOMPARE(client.answer().value(Field::protection), QJsonValue(false));

    // The list names one address twice and mixes IPv4 with bracketed IPv6, so three entries must
    // reach the engine as two, in their first order.
    client.send(request(2, opStart, {{Field::config, goodText()},
                                     {Field::allow, QJsonArray{QStringLiteral("192.0.2.7:443"), QStringLiteral("[2001:db8::7]:8443"),
                                                               QStringLiteral("192.0.2.7:443")}}}));
    const QJsonObject started = client.answer();
    QVERIFY(started.value(QStringLiteral("ok")).toBool());
    QCOMPARE(started.value(Field::protection), QJsonValue(true));
    QCOMPARE(m_engine->lastAllow.size(), 2); // the repeated one once
    QCOMPARE(m_engine->lastAllow.at(1).toString(), QStringLiteral("[2001:db8::7]:8443"));

    // A rebuild's stop keeps it; the user's own stop lifts it.
    client.send(request(3, opStop, {{Field::keepProtection, true}}));
    const QJsonObject kept = client.answer();
    // The tunnel is down while protection stays on: the two are reported separately.
    QCOMPARE(kept.value(Field::stage).toString(), Stage::disconnected);
    QCOMPARE(kept.value(Field::protection), QJsonValue(true));
    // While it blocks, the stage answer and a new client's hello name what
    // stays reachable, so that a client started now can still reach the API.
    const QJsonArray allowed{QStringLiteral("192.0.2.7:443"), QStringLiteral("[2001:db8::7]:8443")};
    client.send(request(4, opStage));
    const QJsonObject blocking = client.answer();
    QCOMPARE(blocking.value(Field::protection), QJsonValue(true));
    QCOMPARE(blocking.value(Field::allow).toArray(), allowed);
    {
        // A new connection stands for a restarted client, which has to learn the list from the
        // hello before it asks for anything.
        RawClient restarted(path());
        QCOMPARE(restarted.next().value(Field::allow).toArray(), allowed);
    }
    // With no keepProtection field the stop lifts protection, so keeping it has to be asked for.
    client.send(request(5, opStop));
    const QJsonObject lifted = client.answer();
    QCOMPARE(lifted.value(Field::protection), QJsonValue(false));
    QVERIFY(!lifted.contains(Field::allow));
    // Stage events carry it too.
    RawClient watcher(path());
    watcher.next();
    // Changed on the engine directly, so the event has no request behind it; the engine's signal
    // alone must reach the clients.
    m_engine->set(Stage::connecting);
    const QJsonObject event = watcher.next();
    QCOMPARE(event.value(QStringLiteral("event")).toString(), eventStage);
    QVERIFY(event.contains(Field::protection));
}

void TestTunnelServer::aMemberCannotExhaustTheService()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the daemon takes only root and its group");
    // The old server has to be gone before the new one listens on the same path.
    m_server.reset();
    // The total is set above the limit per user, so that the fourth connection fails on the
    // per-user limit while the total still has room.
    TunnelServer::Limits limits;
    limits.connections = 5;
    limits.connectionsPerUser = 3;
    limits.requestsInFlight = 1;
    limits.unsentBytes = 16 * 1024;
    m_server = std::make_unique<TunnelServer>(m_engine.get(), PeerPolicy(QStringLiteral("tovra-test-nosuchgroup")), limits);
    QVERIFY(m_server->listen(path()).isEmpty());

    // One user's connections beyond the limit are turned away.
    std::vector<std::unique_ptr<RawClient>> clients;
    // Waiting for each hello makes sure that the connection has been counted before the next one
    // is opened.
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RawClient>(path()));
        QCOMPARE(clients.back()->next().value(QStringLiteral("event")).toString(), eventHello);
    }
    RawClient extra(path());
    // The reason arrives as an event, since there is no request to answer, and the server then
    // closes the connection.
    const QJsonObject refused = extra.next();
    QCOMPARE(refused.value(QStringLiteral("event")).toString(), eventRefused);
    QCOMPARE(refused.value(Field::error).toObject().value(QStringLiteral("code")).toString(), Code::busy);
    QTRY_COMPARE(extra.socket.state(), QLocalSocket::UnconnectedState);

    // Requests beyond the limit of unanswered ones get busy at once.
    m_engine->startTime = 300ms;
    RawClient &eager = *clients.at(0);
    // Both starts go out together. The first occupies the single slot for 300 ms, so the refusal
    // of id 2 overtakes the answer to id 1.
    for (int id = 1; id <= 2; ++id)
        eager.send(request(id, opStart, {{Field::config, goodText()}}));
    QJsonObject answer = eager.answer();
    QCOMPARE(answer.value(QStringLiteral("id")).toInt(), 2);
    QCOMPARE(eager.errorCode(answer), Code::busy);
    // The engine is busy too and would give the same code. The wording shows that the request
    // limit turned this one away.
    QVERIFY(answer.value(Field::error).toObject().value(QStringLiteral("message")).toString().contains(QStringLiteral("Too many requests")));
    QCOMPARE(m_engine->starts, 1);

    // A client that asks and never reads is dropped; the others are served on.
    RawClient &deaf = *clients.at(1);
    QByteArray flood;
    // Even at 20 bytes an answer, 20000 of them come to 400000 bytes, far beyond the 16384 allowed
    // to wait unsent.
    for (int id = 0; id < 20000; ++id)
        flood += request(id, opStage);
    deaf.send(flood);
    QTRY_COMPARE_WITH_TIMEOUT(deaf.socket.state(), QLocalSocket::UnconnectedState, 10000);
    RawClient &patient = *clients.at(2);
    patient.send(request(9, opStage));
    QJsonObject stage;
    // This client has not read since its hello, so events from the other client's start are queued
    // ahead of the answer. The loop passes over them until id 9 appears or nothing more comes.
    while (!(stage = patient.next()).isEmpty() && stage.value(QStringLiteral("id")).toInt() != 9) {
    }
    QVERIFY(stage.value(QStringLiteral("ok")).toBool());
    // Its slot is free again.
    clients.erase(clients.begin() + 1);
    RawClient again(path());
    QCOMPARE(again.next().value(QStringLiteral("event")).toString(), eventHello);
}

// The check needs a peer with other credentials, so a child process gives up root, connects and
// sends what it read back through a pipe. The parent keeps serving meanwhile and then examines the
// message.
void TestTunnelServer::peerOutsideTheGroupIsRefused()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the test becomes another user");
    // Open the file modes, so that only the credential check stands between
    // the stranger and the daemon.
    ::chmod(QFile::encodeName(m_dir->path()).constData(), 0755);
    ::chmod(QFile::encodeName(m_dir->path() + QStringLiteral("/run")).constData(), 0755);
    ::chmod(QFile::encodeName(path()).constData(), 0666);

    int pipe[2];
    QCOMPARE(::pipe(pipe), 0);
    // Prepared before the fork, so the child only has to copy ready bytes.
    const QByteArray socketPath = QFile::encodeName(path());
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // The order matters: once `setuid()` has given up root, the process may no longer change
        // its groups. Exit code 3 means this step failed and 4 that connecting did, and `_exit()`
        // skips the parent's cleanup handlers in the child.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure starts zeroed and one byte is held back, so the path stays terminated.
        std::strncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ::_exit(4);
        char buffer[1024];
        ssize_t total = 0;
        // Appends at `total` until the server closes the connection or the buffer is full, since a
        // message may arrive in several pieces. One byte of the buffer stays unused.
        for (ssize_t got; (got = ::read(fd, buffer + total, sizeof buffer - 1 - size_t(total))) > 0;)
            total += got;
        [[maybe_unused]] auto written = ::write(pipe[1], buffer, size_t(total));
        ::_exit(0);
    }
    ::close(pipe[1]);
    // Serve while the child talks.
    int status = 0;
    QElapsedTimer waited;
    waited.start();
    // Polls without blocking, because the server the child talks to runs in this very process and
    // needs the event loop. After 5 s the wait is given up.
    while (::waitpid(child, &status, WNOHANG) == 0 && waited.elapsed() < 5000)
        QTest::qWait(10);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    char buffer[1024] = {};
    // The parent has closed its own writing end. Once the child has exited, an empty pipe
    // therefore reads as 0 bytes and does not block.
    const ssize_t got = ::read(pipe[0], buffer, sizeof buffer - 1);
    ::close(pipe[0]);
    QVERIFY(got > 0);
    const QJsonObject message = QJsonDocument::fromJson(QByteArray(buffer, int(got))).object();
    QCOMPARE(message.value(QStringLiteral("event")).toString(), eventRefused);
    QCOMPARE(message.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(), Code::notPermitted);
}

void TestTunnelServer::systemTunnelDrivesTheDaemon()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the daemon takes only root and its group");
    // From here the client's own class speaks the protocol, where the tests above write messages
    // by hand.
    SystemTunnel tunnel(path());
    QSignalSpy stages(&tunnel, &TunnelService::stageReported);
    QSignalSpy traffic(&tunnel, &TunnelService::trafficReported);
    QVERIFY(!runToEnd(tunnel.initialize(QStringLiteral("tovra"), QStringLiteral("Tovra"), QStringLiteral("group.tovra"))).error);
    QCOMPARE(runToEnd(tunnel.currentStage()).value, TunnelStage::Disconnected);

    QVERIFY(!runToEnd(tunnel.start({QStringLiteral("192.0.2.10:51820"), goodText(), QStringLiteral("ext"), {}})).error);
    QVERIFY(tunnel.isProtecting());
    // The two reports are connecting and connected. They are waited for, since signals may arrive
    // after the start has returned.
    QTRY_COMPARE(stages.size(), 2);
    QCOMPARE(stages.at(1).at(0).value<TunnelStage>(), TunnelStage::Connected);
    QTRY_COMPARE(traffic.size(), 1);
    QCOMPARE(traffic.at(0).at(0).value<TunnelTraffic>().received, 1234u);

    // A refused text is a refusal with the daemon's code and words.
    const auto refused = runToEnd(tunnel.start({QStringLiteral("x"), QStringLiteral("[Interface]\nPostUp=id"), QStringLiteral("ext"), {}}));
    QVERIFY(refused.error);
    const AppError error = refused.appError();
    QCOMPARE(error.kind(), AppError::Kind::TunnelRefusal);
    QCOMPARE(error.code(), Code::badConfig);
    QVERIFY(error.body().contains(QStringLiteral("PostUp")));

    QVERIFY(!runToEnd(tunnel.stop(TunnelStopMode::KeepProtection)).error);
    QVERIFY(tunnel.isProtecting());
    QVERIFY(!runToEnd(tunnel.stop(TunnelStopMode::LiftProtection)).error);
    QVERIFY(!tunnel.isProtecting());
    // Both kinds of stop reach the engine; they differ only in what happens to protection.
    QCOMPARE(m_engine->stops, 2);

    // The daemon going away reads as a tunnel that is down, and a daemon
    // that comes back is found again.
    m_server.reset();
    QTRY_COMPARE(stages.last().at(0).value<TunnelStage>(), TunnelStage::Disconnected);
    // Set while no server is running, so no event can carry it. The client can learn of
    // "connected" only by reaching the new server.
    m_engine->set(QStringLiteral("connected"));
    m_server = std::make_unique<TunnelServer>(m_engine.get(), PeerPolicy(QStringLiteral("tovra-test-nosuchgroup")));
    QVERIFY(m_server->listen(path()).isEmpty());
    QCOMPARE(runToEnd(tunnel.currentStage()).value, TunnelStage::Connected);
}

// Nothing listens at this path. The failure must carry a code meant for the user, and a later
// start must fail as well and not hang.
void TestTunnelServer::systemTunnelReportsAMissingDaemon()
{
    SystemTunnel tunnel(m_dir->path() + QStringLiteral("/nobody-here.sock"));
    const auto outcome = runToEnd(tunnel.initialize(QStringLiteral("tovra"), QStringLiteral("Tovra"), QStringLiteral("group.tovra")));
    QVERIFY(outcome.error);
    const AppError error = outcome.appError();
    QCOMPARE(error.kind(), AppError::Kind::TunnelRefusal);
    QCOMPARE(error.code(), Code::unavailable);
    QVERIFY(TunnelService::isUserFacingRefusal(error.code()));
    QVERIFY(error.body().contains(QStringLiteral("not running")));
    QVERIFY(runToEnd(tunnel.start({QStringLiteral("x"), goodText(), QStringLiteral("ext"), {}})).error);
}

// The variables follow systemd's socket activation: a process id says whom the sockets are meant
// for, and a count says how many there are. A foreign or unreadable id is no error and means an
// ordinary start; once the id matches, a count other than 1 is refused.
void TestTunnelServer::handoverVariables_data()
{
    QTest::addColumn<QByteArray>("listenPid");
    QTest::addColumn<QByteArray>("listenFds");
    QTest::addColumn<int>("descriptor"); // -1: none
    QTest::addColumn<bool>("refused");
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    QTest::newRow("started directly") << QByteArray() << QByteArray() << -1 << false;
    QTest::newRow("meant for another process") << QByteArray::number(qint64(::getpid()) + 1) << QByteArrayLiteral("1") << -1 << false;
    QTest::newRow("not a process id") << QByteArrayLiteral("x") << QByteArrayLiteral("1") << -1 << false;
    // Handed-over descriptors start at 3, right after standard input, output and error.
    QTest::newRow("one socket") << self << QByteArrayLiteral("1") << 3 << false;
    QTest::newRow("no count") << self << QByteArray() << -1 << true;
    QTest::newRow("zero") << self << QByteArrayLiteral("0") << -1 << true;
    QTest::newRow("not a number") << self << QByteArrayLiteral("one") << -1 << true;
    QTest::newRow("two sockets") << self << QByteArrayLiteral("2") << -1 << true;
}

void TestTunnelServer::handoverVariables()
{
    QFETCH(QByteArray, listenPid);
    QFETCH(QByteArray, listenFds);
    QFETCH(int, descriptor);
    QFETCH(bool, refused);
    // The values are passed in as arguments, so the test does not have to change its own
    // environment.
    const auto handover = SocketActivation::fromVariables(listenPid, listenFds, ::getpid());
    QCOMPARE(handover.descriptor.value_or(-1), descriptor);
    QCOMPARE(!handover.error.isEmpty(), refused);
}

namespace {

// A local stream socket bound to `path` (when given) and listening (when
// asked), as a socket unit would make it.
int localSocket(const QString &path, bool listening, int type = SOCK_STREAM)
{
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    // An empty path gives a socket without an address, which one of the refusal rows needs.
    if (fd < 0 || path.isEmpty())
        return fd;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The copy adds no terminator; the zeroed structure supplies it. The path must therefore be
    // shorter than `sun_path`, and the mode of 0777 set below is wide on purpose so that a later
    // narrowing shows.
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::chmod(name.constData(), 0777);
    if (listening)
        ::listen(fd, 16);
    return fd;
}

} // namespace

void TestTunnelServer::adoptsAHandedOverSocketAndLeavesItInPlace()
{
    m_server.reset();
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/handed");
    QVERIFY(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0755); // as the socket unit makes it
    const QString socketPath = folder + QStringLiteral("/tunnel.sock");
    const int fd = localSocket(socketPath, true);
    QVERIFY(fd >= 0);
    {
        // The inner block ends the server's life before the last check, which is about what its
        // destructor leaves on disk.
        TunnelServer server(m_engine.get(), PeerPolicy(QStringLiteral("tovra-test-nosuchgroup")));
        const QString error = server.adopt(fd);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Only the descriptor was given, so the server has to find the path from the socket
        // itself.
        QCOMPARE(server.socketPath(), socketPath);
        struct stat info{};
        QCOMPARE(::stat(QFile::encodeName(socketPath).constData(), &info), 0);
        // The helper made the socket 0777 and the folder was 0755; adopting tightens them to 0660
        // and 0750, as when the server makes its own.
        QCOMPARE(info.st_mode & 0777, mode_t(0660));
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0750));
        if (::geteuid() == 0) {
            RawClient client(socketPath);
            QCOMPARE(client.next().value(QStringLiteral("event")).toString(), eventHello);
        }
    }
    // The socket unit still owns the file: the next activation serves on it.
    QVERIFY(QFileInfo::exists(socketPath));
}

void TestTunnelServer::adoptRefusesWhatIsNotAListeningLocalSocket_data()
{
    // The numbers are the cases of the switch in the test below; 4 takes its default branch.
    QTest::addColumn<int>("kind");
    QTest::newRow("a pipe") << 0;
    QTest::newRow("an unbound local socket") << 1;
    QTest::newRow("bound, not listening") << 2;
    QTest::newRow("a datagram socket") << 3;
    QTest::newRow("a TCP socket") << 4;
}

void TestTunnelServer::adoptRefusesWhatIsNotAListeningLocalSocket()
{
    QFETCH(int, kind);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/s");
    int fds[2] = {-1, -1};
    int fd = -1;
    switch (kind) {
    case 0:
        // Both ends are kept, so that the writing end can be closed at the bottom as well.
        QCOMPARE(::pipe(fds), 0);
        fd = fds[0];
        break;
    case 1: fd = localSocket({}, false); break;
    case 2: fd = localSocket(path, false); break;
    case 3: fd = localSocket(path, false, SOCK_DGRAM); break;
    default:
        // Listening without a bind gives a TCP socket a port picked by the system, so this one
        // does listen and only its family is wrong.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::listen(fd, 1);
        break;
    }
    QVERIFY(fd >= 0);
    TunnelServer server(m_engine.get(), PeerPolicy(QStringLiteral("tovra-test-nosuchgroup")));
    const QString error = server.adopt(fd);
    // The refusals share this opening, so the rows do not depend on which property is checked
    // first.
    QVERIFY2(error.startsWith(QStringLiteral("the socket handed over is not")), qPrintable(error));
    ::close(fd);
    if (fds[1] >= 0)
        ::close(fds[1]);
}

void TestTunnelServer::foldersNotTheServicesOwnAreLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("writable by others") << "sticky world-writable" << "writable by others";
    // A group that may write could swap the socket for another one, so the group bit counts as
    // "others" in the message.
    QTest::newRow("writable by its group") << "group-writable" << "writable by others";
    QTest::newRow("holds other files") << "foreign file" << "which is not the service's";
    QTest::newRow("a symlink to a folder") << "symlink" << "is not a folder (or is a symlink)";
    // A file with the socket's own name is still foreign when it is a regular file, so it must not
    // be removed to make room.
    QTest::newRow("a file at the socket path") << "file at the path" << "holds \"tunnel.sock\"";
    QTest::newRow("owned by another user") << "other owner" << "not owned by root";
}

// Prepares one unsuitable folder per row, lets the server try to listen in it, then compares the
// folder and its contents with what was there before.
void TestTunnelServer::foldersNotTheServicesOwnAreLeftAlone()
{
    QFETCH(QString, kind);
    QFETCH(QString, refusal);
    if (kind == QLatin1String("other owner") && ::geteuid() != 0)
        QSKIP("needs root to give the folder away");
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/shared");
    const QString target = dir.path() + QStringLiteral("/elsewhere");
    // The folder is made for each row, but only the symlink row leads to it. It shows whether the
    // server followed the link and changed the mode behind it.
    QVERIFY(QDir().mkpath(target));
    mode_t mode = 0755;
    if (kind == QLatin1String("symlink")) {
        QVERIFY(QFile::link(target, folder));
    } else {
        QVERIFY(QDir().mkpath(folder));
        // The mode is set explicitly afterwards, so the process's umask has no say in it.
        mode = kind == QLatin1String("sticky world-writable") ? 01777 : kind == QLatin1String("group-writable") ? 0775 : 0755;
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode), 0);
    }
    const QString socketPath = folder + QStringLiteral("/tunnel.sock");
    // In one row the file sits exactly where the socket should go; in the others the name is a
    // neighbour in the same folder. It is created only for the two rows about files.
    QFile precious(kind == QLatin1String("file at the path") ? socketPath : folder + QStringLiteral("/notes.txt"));
    if (kind == QLatin1String("file at the path") || kind == QLatin1String("foreign file")) {
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.write("keep me");
        precious.close();
    }
    if (kind == QLatin1String("other owner"))
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);

    TunnelServer server(m_engine.get(), PeerPolicy(QStringLiteral("tovra-test-nosuchgroup")));
    const QString error = server.listen(socketPath);
    QVERIFY2(error.contains(refusal), qPrintable(error));
    // Nothing there was changed or removed.
    struct stat info{};
    // Does not follow links, so the entry itself is examined and a symlink swapped for a folder
    // would not be confused with its target.
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask has four digits so that the sticky bit of 01777 is compared too. A symlink has no
    // mode that was set here, so it is left out.
    if (kind != QLatin1String("symlink"))
        QCOMPARE(info.st_mode & 07777, mode);
    if (precious.fileName().startsWith(folder) && kind != QLatin1String("symlink") && precious.exists()) {
        QVERIFY(precious.open(QIODevice::ReadOnly));
        QCOMPARE(precious.readAll(), QByteArray("keep me"));
    }
    // The block above passes over a file that is gone, so its survival has to be checked on its
    // own.
    if (kind == QLatin1String("file at the path") || kind == QLatin1String("foreign file"))
        QVERIFY(precious.exists());
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
    // 0755 is what a new folder gets under the usual umask of 022; tightening through the link
    // would show as 0750.
    QCOMPARE(info.st_mode & 0777, mode_t(0755));
}

// Makes a main function with a core application only, which gives the tests an event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestTunnelServer)
#include "tst_tunnelserver.moc"
