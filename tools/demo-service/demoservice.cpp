/*
 * Runs an HTTP or HTTPS server inside the process that plays the client's API, with DemoAccounts
 * holding the account state. Every request passes through handle, which records and announces it
 * and then looks up a behaviour set for its path. That behaviour decides whether the client gets
 * the routed answer, a canned one, a delay or a broken connection. For a routed answer, route
 * checks the request and picks an endpoint method, whose Reply is then written to the connection.
 * Answers finished after handle returns keep their responder in a shared pointer and watch the
 * socket through a QPointer, because the client may leave first.
 */
#include "demoservice.h"

#include "demologging.h"

#include "service/apitoken.h"

#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcDemoService, "tovra.demoservice")

using Json = DemoAccounts::Json;

// --- RecordedRequest ---------------------------------------------------------

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    // Header names compare without regard to case, as HTTP requires. When a header is repeated,
    // the first one wins.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Tells an absent header from one sent with an empty value; header() gives empty bytes for both.
bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

QList<std::pair<QString, QString>> RecordedRequest::queryItems() const
{
    QList<std::pair<QString, QString>> items;
    // Keeps the order and any repeated keys. Percent escapes are decoded, so a%40b becomes a@b,
    // but QUrlQuery leaves a plus sign as a plus and does not turn it into a space.
    const auto pairs = QUrlQuery(query).queryItems(QUrl::FullyDecoded);
    for (const auto &pair : pairs)
        items.append({pair.first, pair.second});
    return items;
}

QString RecordedRequest::queryValue(const QString &key) const
{
    // A repeated key gives its first value, and an absent key gives an empty string just like an
    // empty value, so the endpoints test for emptiness only.
    return QUrlQuery(query).queryItemValue(key, QUrl::FullyDecoded);
}

// --- DemoBehaviour -----------------------------------------------------------

DemoBehaviour DemoBehaviour::late(std::chrono::milliseconds delay)
{
    DemoBehaviour b;
    b.delay = delay;
    return b;
}

DemoBehaviour DemoBehaviour::answer(int status, QByteArray body, QByteArray contentType)
{
    DemoBehaviour b;
    b.mode = Mode::Answer;
    b.status = status;
    b.body = std::move(body);
    b.contentType = std::move(contentType);
    return b;
}

DemoBehaviour DemoBehaviour::nonObjectJson()
{
    // Valid JSON with an array at the root: it parses, but fails a check for an object.
    return answer(200, "[\"not\", \"an\", \"object\"]");
}

DemoBehaviour DemoBehaviour::badJson()
{
    // Ends after a comma with the object still open, so parsing fails although the status says
    // 200.
    return answer(200, "{\"address\": \"10.66.0.2/32\",");
}

DemoBehaviour DemoBehaviour::hold()
{
    DemoBehaviour b;
    b.mode = Mode::Hold;
    return b;
}

DemoBehaviour DemoBehaviour::closeConnection()
{
    DemoBehaviour b;
    b.mode = Mode::Close;
    return b;
}

DemoBehaviour DemoBehaviour::resetMidBody()
{
    DemoBehaviour b;
    b.mode = Mode::ResetMidBody;
    return b;
}

DemoBehaviour DemoBehaviour::redirect(const QUrl &target, int status)
{
    // With no body and no content type, write() leaves out Content-Type and sends a length of 0.
    // The target is percent-encoded because it goes into the Location header as it is.
    DemoBehaviour b = answer(status, QByteArray(), QByteArray());
    b.location = target.toEncoded();
    return b;
}

DemoBehaviour DemoBehaviour::dribble(std::chrono::milliseconds interval)
{
    DemoBehaviour b;
    b.mode = Mode::Dribble;
    // Here the delay is the gap between two bytes, not a wait before the answer, so after() on a
    // dribble changes its pace.
    b.delay = interval;
    return b;
}

DemoBehaviour DemoBehaviour::after(std::chrono::milliseconds wait) const
{
    // Works on a copy, as once() does, so the two can be chained onto any of the factories and the
    // original stays as it was.
    DemoBehaviour b = *this;
    b.delay = wait;
    return b;
}

DemoBehaviour DemoBehaviour::once() const
{
    DemoBehaviour b = *this;
    // takeBehaviour counts this down and drops the entry at zero, so the second request to the
    // path is answered normally.
    b.remaining = 1;
    return b;
}

// --- DemoService -------------------------------------------------------------

namespace {

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

QByteArray detail(const char *text)
{
    // The error shape shared by the JSON endpoints: an object with the message under "detail".
    Json body = Json::object();
    body["detail"] = text;
    return QByteArray::fromStdString(body.dump());
}

QByteArray dump(const Json &json)
{
    return QByteArray::fromStdString(json.dump());
}

QString member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    // An absent key and a value of another type both give an empty string, so {"device_id": 5} is
    // answered as if device_id were missing. The type check also keeps get() from throwing.
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

bool isJsonType(const QByteArray &contentType)
{
    // Parameters and case are ignored: "Application/JSON; charset=utf-8" is accepted.
    return contentType.split(';').value(0).trimmed().toLower() == "application/json";
}

QHttpServerResponder::StatusCode statusCode(int status)
{
    const QMetaEnum codes = QMetaEnum::fromType<QHttpServerResponder::StatusCode>();
    // The responder takes an enum, so a number it has no name for cannot be passed on. The demo
    // settings accept 100 to 599, which lets a value such as 299 get this far; it goes out as 500.
    if (codes.valueToKey(status))
        return QHttpServerResponder::StatusCode(status);
    qCWarning(lcDemoService) << "Status" << status << "is not one the server can write; answering 500";
    return QHttpServerResponder::StatusCode::InternalServerError;
}

const QString html = QStringLiteral("text/html; charset=utf-8");

} // namespace

DemoService::DemoService(QObject *parent)
    : QObject(parent)
    , m_apiToken(getApiToken())
{
}

DemoService::~DemoService()
{
    stop();
}

bool DemoService::start(quint16 port, bool tls, Issuer issuer, const QHostAddress &address)
{
    // A second start replaces the running server, so the old port is given up before the new one
    // is opened.
    stop();
    m_server = std::make_unique<QHttpServer>();
    // No routes are registered on the server, so every request counts as missing and lands in
    // handle(), which does its own routing.
    m_server->setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        handle(request, std::move(responder));
    });
    if (tls) {
        const QSslConfiguration configuration = DemoCertificates::serverConfiguration(issuer);
        if (configuration.isNull()) {
            m_server.reset();
            return false;
        }
        m_server->sslSetup(configuration);
    }
    // Port 0 asks the system for a free port. m_port keeps the port actually opened, which url()
    // and the payment links need; a result of 0 means that listening failed.
    m_port = m_server->listen(address, port);
    if (m_port == 0) {
        qCWarning(lcDemoService).noquote() << "Cannot listen on" << address.toString() << "port" << port;
        m_server.reset();
        return false;
    }
    // Set only once listening has succeeded, and before the log line, because url() builds its
    // result from both.
    m_tls = tls;
    m_address = address;
    qCDebug(lcDemoService).noquote() << "Demo service listening on" << url().toString();
    return true;
}

void DemoService::stop()
{
    // Held responders go before the server whose connections they belong to. Recorded requests,
    // behaviours and accounts are left alone and carry over to the next start.
    m_held.clear();
    m_server.reset();
}

bool DemoService::isListening() const
{
    // start() drops the server whenever it fails, so a server that exists is one that listens.
    return m_server != nullptr;
}

QUrl DemoService::url() const
{
    QUrl url;
    url.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(m_address.toString());
    url.setPort(m_port);
    return url;
}

QString DemoService::authority() const
{
    return url().authority();
}

QString DemoService::hostDocumentPath()
{
    return QStringLiteral("/host.txt");
}

QUrl DemoService::hostDocumentUrl() const
{
    QUrl document = url();
    document.setPath(hostDocumentPath());
    return document;
}

void DemoService::setHostDocument(const QByteArray &body)
{
    m_hostDocument = body;
    // The flag separates an empty document, served with 200, from none at all, which gives 404.
    m_hostDocumentSet = true;
}

void DemoService::setAlternate(const DemoService &alternate)
{
    // The address is copied at this moment, so the alternate must already be listening. If it
    // later restarts on another port, this has to be called again.
    setHostDocument(alternate.authority().toUtf8());
}

void DemoService::setBehaviour(const QString &path, const DemoBehaviour &behaviour)
{
    // Replaces any earlier behaviour for the path. The path must equal the request's exactly and
    // carries no query, since handle() looks it up without one.
    m_behaviours.insert(path, behaviour);
}

QString DemoService::setBehavioursFromText(const QString &text)
{
    // Entries are collected first and applied at the end.
    // "/api/config=503,/api/version-win=slow:200" gives one path a 503 with an error body and the
    // other a wait of 200 ms. The result is an error message, or an empty string on success.
    QList<std::pair<QString, DemoBehaviour>> parsed;
    for (const QString &entry : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString path = entry.section(QLatin1Char('='), 0, 0).trimmed();
        const QString how = entry.section(QLatin1Char('='), 1).trimmed().toLower();
        if (!path.startsWith(QLatin1Char('/')) || how.isEmpty())
            return QStringLiteral("expected <path>=<status|hold|close|empty|slow[:ms]|newer|equal|nan>, got \"%1\"").arg(entry.trimmed());
        bool isNumber = false;
        const int status = how.toInt(&isNumber);
        bool delayOk = false;
        // delayOk stays false without the "slow:" prefix or with a bad number after it, so
        // "slow:abc" falls through every branch and is reported as unknown. A negative delay ends
        // the same way.
        const int delay = how.startsWith(QLatin1String("slow:")) ? how.mid(5).toInt(&delayOk) : 0;
        // "newer" and "equal" work out their number from m_clientBuild here, while the text is
        // read; changing the build afterwards does not alter behaviours already set.
        if (how == QLatin1String("hold"))
            parsed.append({path, DemoBehaviour::hold()});
        else if (how == QLatin1String("close"))
            parsed.append({path, DemoBehaviour::closeConnection()});
        else if (how == QLatin1String("empty"))
            parsed.append({path, DemoBehaviour::answer(200, "{}")});
        else if (how == QLatin1String("slow"))
            parsed.append({path, DemoBehaviour::late(slowDelay)});
        else if (delayOk && delay >= 0)
            parsed.append({path, DemoBehaviour::late(std::chrono::milliseconds(delay))});
        else if (how == QLatin1String("newer"))
            parsed.append({path, DemoBehaviour::answer(200, QByteArray::number(m_clientBuild + 1), "text/plain")});
        else if (how == QLatin1String("equal"))
            parsed.append({path, DemoBehaviour::answer(200, QByteArray::number(m_clientBuild), "text/plain")});
        else if (how == QLatin1String("nan"))
            parsed.append({path, DemoBehaviour::answer(200, "tomorrow", "text/plain")});
        else if (isNumber && status >= 100 && status <= 599)
            parsed.append({path, DemoBehaviour::answer(status, detail("ERR: Failure asked for by the demo settings"))});
        else
            return QStringLiteral("unknown behaviour \"%1\" for %2").arg(how, path);
    }
    // Reached only when every entry was understood, so one bad entry leaves the existing
    // behaviours untouched. If a path is named twice, the later entry wins.
    for (const auto &[path, behaviour] : parsed)
        setBehaviour(path, behaviour);
    return {};
}

void DemoService::releaseHeld()
{
    // The socket pointer is null when the client has already gone; such an entry is only dropped.
    for (const Held &held : m_held) {
        if (held.socket)
            held.socket->abort();
    }
    m_held.clear();
}

QList<RecordedRequest> DemoService::requests(const QString &path) const
{
    QList<RecordedRequest> result;
    for (const RecordedRequest &request : m_requests) {
        if (request.path == path)
            result.append(request);
    }
    return result;
}

DemoBehaviour DemoService::takeBehaviour(const QString &path)
{
    auto it = m_behaviours.find(path);
    if (it == m_behaviours.end())
        return {};
    // Copied before the entry may be erased, since the iterator is invalid after that. With
    // remaining at 1, the count falls to 0 and the entry goes, yet the caller still gets its
    // behaviour. A count of 0 or less is not touched, so that behaviour stays until it is
    // replaced.
    DemoBehaviour behaviour = *it;
    if (it->remaining > 0 && --it->remaining == 0)
        m_behaviours.erase(it);
    return behaviour;
}

void DemoService::handle(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    RecordedRequest recorded;
    recorded.method = methodName(request.method());
    recorded.path = request.url().path();
    recorded.query = request.url().query(QUrl::FullyEncoded);
    recorded.headers = request.headers();
    recorded.body = request.body();
    // Recorded before any behaviour applies, so held and dropped requests show up in requests()
    // too.
    m_requests.append(recorded);
    qCDebug(lcDemoService).noquote() << recorded.method << recorded.path;
    // Emitted before the behaviour is looked up, so a directly connected slot can still set one
    // for this very request.
    Q_EMIT requestReceived(recorded);

    const DemoBehaviour behaviour = takeBehaviour(recorded.path);
    // Fetched while the responder is still here; several branches below move it away. The pointer
    // turns null by itself when the socket is destroyed.
    QPointer<QTcpSocket> socket = responder.socket();
    Reply reply;
    switch (behaviour.mode) {
    case DemoBehaviour::Mode::Hold:
        // Keeping the responder leaves the request unanswered until releaseHeld() or stop() lets
        // go of it.
        m_held.push_back({std::make_shared<QHttpServerResponder>(std::move(responder)), socket});
        return;
    case DemoBehaviour::Mode::Close:
        // Closed from the event loop, once the server is done with the request.
        QTimer::singleShot(behaviour.delay, this, [socket] {
            if (socket)
                socket->abort();
        });
        return;
    case DemoBehaviour::Mode::Answer:
        reply = {behaviour.status, behaviour.body, behaviour.contentType};
        break;
    case DemoBehaviour::Mode::Normal:
        reply = route(recorded);
        break;
    case DemoBehaviour::Mode::Dribble: {
        // A behaviour without a body dribbles the routed answer; one with a body dribbles that
        // instead. Routing happens at once, so its effects on the accounts do not wait for the
        // bytes.
        reply = behaviour.body.isEmpty() ? route(recorded) : Reply{behaviour.status, behaviour.body, behaviour.contentType};
        auto open = std::make_shared<QHttpServerResponder>(std::move(responder));
        open->writeStatusLine(statusCode(reply.status));
        if (!reply.contentType.isEmpty())
            open->writeHeader("Content-Type", reply.contentType);
        // The full length is announced up front, so the client keeps waiting for the rest. For the
        // body "{}" the header says 2, the first byte leaves now and the second one interval
        // later.
        open->writeHeader("Content-Length", QByteArray::number(reply.body.size()));
        open->writeBody(reply.body.left(1));
        // The rest straight to the socket, a byte at a time; the responder
        // stays alive until the last one has gone.
        auto rest = std::make_shared<QByteArray>(reply.body.mid(1));
        auto *timer = new QTimer(this);
        // The lambda owns the remaining bytes and the responder, and it lives as long as the
        // timer. Deleting the timer therefore frees them all.
        QObject::connect(timer, &QTimer::timeout, timer, [timer, socket, rest, open] {
            // Ends on a lost connection or on the first tick that finds nothing left, one interval
            // after the last byte.
            if (!socket || socket->state() != QAbstractSocket::ConnectedState || rest->isEmpty()) {
                timer->deleteLater();
                return;
            }
            socket->write(rest->left(1));
            rest->remove(0, 1);
        });
        timer->start(behaviour.delay);
        return;
    }
    case DemoBehaviour::Mode::ResetMidBody: {
        // Same choice as for dribbling: an empty body means the routed answer is the one cut
        // short.
        reply = behaviour.body.isEmpty() ? route(recorded) : Reply{behaviour.status, behaviour.body, behaviour.contentType};
        auto cut = std::make_shared<QHttpServerResponder>(std::move(responder));
        QTimer::singleShot(behaviour.delay, this, [cut, socket, reply] {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState)
                return;
            // abort() throws away data still waiting to be sent, so the half gets 50 ms to leave
            // before the reset.
            writeHalf(*cut, reply);
            // Reset once the half has left.
            QTimer::singleShot(50, socket, [socket] {
                if (socket)
                    socket->abort();
            });
        });
        return;
    }
    }

    const QByteArray location = behaviour.location;
    // Only the Normal and Answer modes come this far. With no delay the answer is written within
    // this call and the responder need not be kept.
    if (behaviour.delay.count() <= 0) {
        write(responder, reply, location);
        return;
    }
    // The reply is already made, so only its delivery waits. With a delay on /pay/complete the
    // order is paid at once and the client hears of it later. Using this object as the timer's
    // context cancels the answer if the service is destroyed first.
    auto late = std::make_shared<QHttpServerResponder>(std::move(responder));
    QTimer::singleShot(behaviour.delay, this, [late, socket, reply, location] {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            write(*late, reply, location);
    });
}

void DemoService::write(QHttpServerResponder &responder, const Reply &reply, const QByteArray &location)
{
    // The parts must go out in this order: status line, headers, body. The length is written by
    // hand because the answer is sent piece by piece.
    responder.writeStatusLine(statusCode(reply.status));
    if (!reply.contentType.isEmpty())
        responder.writeHeader("Content-Type", reply.contentType);
    if (!location.isEmpty())
        responder.writeHeader("Location", location);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
}

void DemoService::writeHalf(QHttpServerResponder &responder, const Reply &reply)
{
    // An empty body has no half to cut, so 64 filler bytes stand in: the header announces 64 and
    // 32 are sent. A body of one byte sends its headers only, as 1 / 2 is 0.
    const QByteArray body = reply.body.isEmpty() ? QByteArray(64, 'x') : reply.body;
    responder.writeStatusLine(statusCode(reply.status));
    if (!reply.contentType.isEmpty())
        responder.writeHeader("Content-Type", reply.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeBody(body.left(body.size() / 2));
}

bool DemoService::tokenAccepted(const RecordedRequest &request) const
{
    // For the GET endpoints, which carry the token in a header; config() takes its token from the
    // JSON body instead.
    return QString::fromUtf8(request.header("token")) == m_apiToken;
}

DemoService::Reply DemoService::route(const RecordedRequest &request)
{
    const QString &path = request.path;
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    const Reply wrongMethod{405, detail("ERR: Method not allowed")};

    // The POST endpoints share their checks, and the first one to fail decides the answer: 405 for
    // the method, 415 for the content type, 400 for the body. The endpoint methods rely on getting
    // an object.
    if (path == QLatin1String("/api/config") || path == QLatin1String("/api/add-device") || path == QLatin1String("/api/join-device")
        || path == QLatin1String("/api/remove-device")) {
        if (!post)
            return wrongMethod;
        if (!isJsonType(request.header("Content-Type")))
            return {415, detail("ERR: Content-Type must be application/json")};
        // The last argument turns exceptions off: broken JSON gives a discarded value, which is
        // not an object, so it gets the same 400 as an array would.
        const Json body = Json::parse(request.body.begin(), request.body.end(), nullptr, false);
        if (!body.is_object())
            return {400, detail("ERR: The body is not a JSON object")};
        if (path == QLatin1String("/api/config"))
            return config(request);
        if (path == QLatin1String("/api/add-device"))
            return addDevice(body);
        if (path == QLatin1String("/api/join-device"))
            return joinDevice(body);
        return removeDevice(body);
    }

    // Any other method ends here. Under /api/ that is 405 even for a path that does not exist,
    // elsewhere 404: a POST to /pay gives 404.
    if (!get)
        return path.startsWith(QLatin1String("/api/")) ? wrongMethod : Reply{404, detail("ERR: Not found")};
    if (path == QLatin1String("/api/send-code"))
        return sendCode(request);
    if (path == QLatin1String("/api/verify-code"))
        return verifyCode(request);
    if (path == QLatin1String("/api/payment-link"))
        return paymentLink(request);
    if (path == QLatin1String("/api/version-win"))
        return {200, QByteArray::number(m_latestBuild), "text/plain"};
    if (path == QLatin1String("/api/download-win"))
        return {200, m_installer, "application/octet-stream"};
    if (path == QLatin1String("/static/ru_cidr.txt"))
        return ruList();
    if (path == hostDocumentPath()) {
        if (!m_hostDocumentSet)
            return {404, "No fallback host document", "text/plain"};
        return {200, m_hostDocument, "text/plain"};
    }
    if (path == QLatin1String("/pay"))
        return payPage(request, false);
    if (path == QLatin1String("/pay/complete"))
        return payPage(request, true);
    if (path == QLatin1String("/"))
        return {200,
                "Tovra demo service\n"
                "POST /api/config, /api/add-device, /api/join-device, /api/remove-device\n"
                "GET  /api/send-code, /api/verify-code, /api/payment-link (header: token)\n"
                "GET  /api/version-win, /api/download-win, /static/ru_cidr.txt, /host.txt\n",
                "text/plain; charset=utf-8"};
    return {404, detail("ERR: Not found")};
}

QString DemoService::addConfigPatchFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1").arg(path);
    const QByteArray text = file.readAll();
    const Json patch = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!patch.is_object())
        return QStringLiteral("%1 does not hold a JSON object").arg(path);
    // Merges top-level keys only, and a later file wins: {"a":{"x":1}} followed by {"a":{"y":2}}
    // leaves {"y":2} under "a". A null is stored as it is, for config() to act on.
    for (auto it = patch.begin(); it != patch.end(); ++it)
        m_configPatch[it.key()] = *it;
    return {};
}

DemoService::Reply DemoService::config(const RecordedRequest &request)
{
    // Parsed again from the raw request; route() has already made sure that it is an object.
    const Json body = Json::parse(request.body.begin(), request.body.end(), nullptr, false);
    if (member(body, "token") != m_apiToken)
        return {401, detail("ERR: Invalid client token")};
    // All five must be non-empty strings, though only the first three shape the document. The
    // answer names the first one missing.
    for (const char *key : {"device_id", "region", "locale", "platform", "version"}) {
        if (member(body, key).isEmpty())
            return {400, dump(Json{{"detail", std::string("ERR: ") + key + " is required"}})};
    }
    Json document = m_accounts.configFor(member(body, "device_id"), member(body, "region"), member(body, "locale"));
    // Applied last, so the patch wins over what the accounts supply. A null takes the key out of
    // the document, which lets a client be tried against a missing field.
    for (auto it = m_configPatch.begin(); it != m_configPatch.end(); ++it) {
        if (it->is_null())
            document.erase(it.key());
        else
            document[it.key()] = *it;
    }
    return {200, dump(document)};
}

DemoService::Reply DemoService::sendCode(const RecordedRequest &request)
{
    if (!tokenAccepted(request))
        return {401, detail("ERR: Invalid client token")};
    const QString email = request.queryValue(QStringLiteral("email"));
    // A rough check that only tells an unusable value (400) from an address no account has (404).
    if (!email.contains(QLatin1Char('@')))
        return {400, detail("ERR: Invalid e-mail address")};
    const auto code = m_accounts.issueEmailCode(email);
    if (!code)
        return {404, detail("ERR: No subscription uses this e-mail")};
    // The demo mails nothing. The code is the demo's fixed one, printed when
    // the stand-in starts; a code never goes to a log line.
    qCInfo(lcDemoService).noquote() << "Sign-in code issued for" << email;
    return {200, dump(Json{{"status", "sent"}})};
}

DemoService::Reply DemoService::verifyCode(const RecordedRequest &request)
{
    if (!tokenAccepted(request))
        return {401, detail("ERR: Invalid client token")};
    const QString deviceId = request.queryValue(QStringLiteral("device_id"));
    if (deviceId.isEmpty())
        return {400, detail("ERR: device_id is required")};
    switch (m_accounts.verifyEmailCode(request.queryValue(QStringLiteral("email")), request.queryValue(QStringLiteral("code")), deviceId)) {
    case DemoAccounts::Result::Ok:
        return {200, dump(Json{{"status", "ok"}})};
    case DemoAccounts::Result::LimitReached:
        return {403, detail("ERR: Device limit reached")};
    // An unknown address and a wrong code get the same answer, so the client cannot tell them
    // apart.
    default:
        return {400, detail("ERR: Invalid code")};
    }
}

DemoService::Reply DemoService::paymentLink(const RecordedRequest &request)
{
    if (!tokenAccepted(request))
        return {401, detail("ERR: Invalid client token")};
    const QString deviceId = request.queryValue(QStringLiteral("device_id"));
    bool monthsOk = false;
    bool limitOk = false;
    // The flags matter because toInt() gives 0 for missing or non-numeric text; both end in a 400
    // below.
    const int months = request.queryValue(QStringLiteral("months")).toInt(&monthsOk);
    const int deviceLimit = request.queryValue(QStringLiteral("device_limit")).toInt(&limitOk);
    const QString method = request.queryValue(QStringLiteral("method"));
    if (deviceId.isEmpty())
        return {400, detail("ERR: device_id is required")};
    if (!monthsOk || months < 1 || months > 18)
        return {400, detail("ERR: months must be 1 to 18")};
    // The payment methods are looked up by key, so the request must send the key and not a display
    // name.
    if (!m_accounts.paymentMethods(false).contains(method.toStdString()))
        return {400, detail("ERR: Unknown payment method")};
    if (!limitOk || !DemoAccounts::deviceLimits().contains(deviceLimit))
        return {400, detail("ERR: Unknown device count")};
    // Made only after all checks have passed, so a refused request leaves no order behind. The
    // link leads back to this server, where /pay shows the order by its id.
    const QString order = m_accounts.createOrder(deviceId, months, method, deviceLimit);
    QUrl link = url();
    link.setPath(QStringLiteral("/pay"));
    link.setQuery(QStringLiteral("order=") + order);
    return {200, dump(Json{{"link", link.toString().toStdString()}})};
}

DemoService::Reply DemoService::addDevice(const Json &body)
{
    const QString deviceId = member(body, "device_id");
    if (deviceId.isEmpty())
        return {400, detail("ERR: device_id is required")};
    return {200, dump(Json{{"code", m_accounts.makeJoinCode(deviceId).toStdString()}})};
}

DemoService::Reply DemoService::joinDevice(const Json &body)
{
    const QString deviceId = member(body, "device_id");
    const QString code = member(body, "code");
    if (deviceId.isEmpty() || code.isEmpty())
        return {400, detail("ERR: device_id and code are required")};
    // Results other than Ok and LimitReached share one 404.
    switch (m_accounts.join(deviceId, code)) {
    case DemoAccounts::Result::Ok:
        return {200, dump(Json{{"status", "ok"}})};
    case DemoAccounts::Result::LimitReached:
        return {403, detail("ERR: Device limit reached")};
    default:
        return {404, detail("ERR: Invalid code")};
    }
}

DemoService::Reply DemoService::removeDevice(const Json &body)
{
    const QString deviceId = member(body, "device_id");
    const QString toRemove = member(body, "device_to_remove");
    if (deviceId.isEmpty() || toRemove.isEmpty())
        return {400, detail("ERR: device_id and device_to_remove are required")};
    // Every failure gets the same 404, whether the device is unknown or may not be removed.
    if (m_accounts.remove(deviceId, toRemove) != DemoAccounts::Result::Ok)
        return {404, detail("ERR: No such device on this subscription")};
    return {200, dump(Json{{"status", "ok"}})};
}

DemoService::Reply DemoService::payPage(const RecordedRequest &request, bool complete)
{
    const QString id = request.queryValue(QStringLiteral("order"));
    // Both pages need an existing order. The lookup returns a copy, which the page text below is
    // built from.
    const auto order = m_accounts.order(id);
    if (!order)
        return {404, "<!doctype html><title>Tovra demo</title><p>No such order.</p>", html.toUtf8()};
    if (complete) {
        m_accounts.payOrder(id);
        return {200, "<!doctype html><title>Tovra demo</title><p>Paid. Refresh the subscription in the app.</p>", html.toUtf8()};
    }
    // The method and the id are filled in by one arg() call, so text like %4 inside the method is
    // not taken for a placeholder. Both are escaped because they end up in HTML.
    const QString page = QStringLiteral("<!doctype html><title>Tovra demo payment</title>"
                                        "<h1>Demo payment</h1><p>%1 month(s), %2 device(s), method %3.</p>"
                                        "<p><a href=\"/pay/complete?order=%4\">Pay (nothing is charged)</a></p>")
                             .arg(order->months)
                             .arg(order->deviceLimit)
                             .arg(order->method.toHtmlEscaped(), id.toHtmlEscaped());
    return {200, page.toUtf8(), html.toUtf8()};
}

DemoService::Reply DemoService::ruList() const
{
    // A file set by the caller takes precedence over the embedded list. It is opened anew for each
    // request, so edits show without a restart.
    const QString path = !m_ruListFile.isEmpty() ? m_ruListFile : QStringLiteral(":/assets/ru_cidr.txt");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {404, "No network list\n", "text/plain"};
    return {200, file.readAll(), "text/plain"};
}
