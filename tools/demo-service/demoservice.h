#pragma once

#include "demoaccounts.h"
#include "democertificates.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;
class QTcpSocket;

// One request as the stand-in received it.
struct RecordedRequest {
    QByteArray method; // "GET", "POST", ...
    QString path;
    QString query; // as sent, percent-encoded
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const; // case-insensitive
    bool hasHeader(const QByteArray &name) const;
    // The query's items, decoded, in order.
    QList<std::pair<QString, QString>> queryItems() const;
    QString queryValue(const QString &key) const;
};

// How the stand-in answers a path, instead of its normal answer.
struct DemoBehaviour {
    enum class Mode {
        Normal, // the normal answer (possibly late)
        Answer, // a given status, body and content type
        Hold,   // never answers; the connection stays open
        Close,  // closes the connection without an answer
        ResetMidBody, // sends the head and half the body, then resets the connection
        Dribble,      // sends the answer one byte at a time, `delay` apart
    };
    Mode mode = Mode::Normal;
    std::chrono::milliseconds delay{0};
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json"; // empty: no Content-Type header
    QByteArray location;                         // a Location header, when set
    int remaining = -1;                          // answers left; -1: every one

    static DemoBehaviour late(std::chrono::milliseconds delay);
    static DemoBehaviour answer(int status, QByteArray body, QByteArray contentType = "application/json");
    static DemoBehaviour nonObjectJson(); // 200 with a JSON list
    static DemoBehaviour badJson();       // 200 with a body that is not JSON
    static DemoBehaviour hold();
    static DemoBehaviour closeConnection();
    // The normal answer (or, with a body, that one) broken off halfway.
    static DemoBehaviour resetMidBody();
    // A redirect to `target`, with an empty body.
    static DemoBehaviour redirect(const QUrl &target, int status = 307);
    // The normal answer, its body one byte every `interval`: a peer that is
    // never silent for long yet takes ages for the whole answer.
    static DemoBehaviour dribble(std::chrono::milliseconds interval);

    DemoBehaviour after(std::chrono::milliseconds wait) const;
    DemoBehaviour once() const;
};

// A local stand-in for the service API over HTTP or HTTPS on 127.0.0.1: the
// configuration, the account endpoints, version and download, the network
// list and the fallback host document, with an in-memory account model. Every
// request is recorded; tests can make any path misbehave.
class DemoService : public QObject
{
    Q_OBJECT
public:
    using Issuer = DemoCertificates::Issuer;

    explicit DemoService(QObject *parent = nullptr);
    ~DemoService() override;

    // Listens on `address`, 127.0.0.1 unless given (port 0: a free one). With
    // TLS the certificate is issued by the test CA or, for failure tests, by
    // an unknown CA.
    bool start(quint16 port = 0, bool tls = false, Issuer issuer = Issuer::TestCa, const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    // Stops listening and drops every open connection.
    void stop();
    bool isListening() const;

    quint16 port() const { return m_port; }
    bool isTls() const { return m_tls; }
    QUrl url() const;          // http(s)://<address>:<port>
    QString authority() const; // <address>:<port>

    // The fallback host document, served at hostDocumentPath(); its body is
    // the authority of the alternate host.
    static QString hostDocumentPath();
    QUrl hostDocumentUrl() const;
    void setHostDocument(const QByteArray &body);
    void setAlternate(const DemoService &alternate);

    // The client token expected with the configuration request and the GET
    // account requests; getApiToken() unless set.
    void setApiToken(const QString &token) { m_apiToken = token; }
    QString apiToken() const { return m_apiToken; }

    // The network list: this file, else the resource :/assets/ru_cidr.txt.
    void setRuListFile(const QString &path) { m_ruListFile = path; }
    // The newest Windows build number, answered by api/version-win.
    void setLatestBuild(int build) { m_latestBuild = build; }
    // The installer answered by api/download-win (a placeholder unless set).
    void setInstaller(const QByteArray &body) { m_installer = body; }
    // Members merged into every configuration answer; a null value removes
    // the member.
    void setConfigPatch(const DemoAccounts::Json &patch) { m_configPatch = patch; }
    // Merges the members of the JSON object in `path` into that patch: how
    // the stand-in hands out the configuration of a real local WireGuard
    // peer ("address", "private_key", "public_key", "endpoint", "dns",
    // "allowed_ips"). Returns an error sentence, or empty.
    QString addConfigPatchFile(const QString &path);

    DemoAccounts &accounts() { return m_accounts; }

    void setBehaviour(const QString &path, const DemoBehaviour &behaviour);
    // Behaviours written as text, for trying failures by hand: entries
    // separated by commas, each "<path>=<status>", "<path>=hold",
    // "<path>=close", "<path>=empty" (status 200 with an empty JSON object)
    // or "<path>=slow" (the normal answer, slowDelay late; "slow:<ms>" for
    // another delay), e.g. "/api/add-device=500,/api/payment-link=close".
    // For the version query: "newer" and "equal" answer a build one above
    // the client's (setClientBuild, called first) and the client's own,
    // "nan" a text that is not a number, e.g. "/api/version-win=newer".
    // Returns an error text for a malformed entry (and sets none of them).
    QString setBehavioursFromText(const QString &text);
    static constexpr std::chrono::milliseconds slowDelay{5000};
    // The build number of the client under test, for "newer" and "equal".
    void setClientBuild(int build) { m_clientBuild = build; }
    void clearBehaviours() { m_behaviours.clear(); }
    // Drops the held requests, closing their connections.
    void releaseHeld();
    int heldCount() const { return int(m_held.size()); }

    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requests(const QString &path) const;
    void clearRequests() { m_requests.clear(); }

Q_SIGNALS:
    void requestReceived(const RecordedRequest &request);

private:
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };

    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    DemoBehaviour takeBehaviour(const QString &path);
    Reply route(const RecordedRequest &request);
    Reply config(const RecordedRequest &request);
    Reply sendCode(const RecordedRequest &request);
    Reply verifyCode(const RecordedRequest &request);
    Reply paymentLink(const RecordedRequest &request);
    Reply addDevice(const DemoAccounts::Json &body);
    Reply joinDevice(const DemoAccounts::Json &body);
    Reply removeDevice(const DemoAccounts::Json &body);
    Reply payPage(const RecordedRequest &request, bool complete);
    Reply ruList() const;
    bool tokenAccepted(const RecordedRequest &request) const;
    static void write(QHttpServerResponder &responder, const Reply &reply, const QByteArray &location = QByteArray());
    static void writeHalf(QHttpServerResponder &responder, const Reply &reply);

    std::unique_ptr<QHttpServer> m_server;
    quint16 m_port = 0;
    QHostAddress m_address{QHostAddress::LocalHost};
    bool m_tls = false;
    QString m_apiToken;
    QByteArray m_hostDocument;
    bool m_hostDocumentSet = false;
    QString m_ruListFile;
    int m_latestBuild = 1;
    int m_clientBuild = 1;
    QByteArray m_installer = "MZ Tovra demo installer placeholder: not a program.\n";
    DemoAccounts::Json m_configPatch = DemoAccounts::Json::object();
    DemoAccounts m_accounts;
    QHash<QString, DemoBehaviour> m_behaviours;
    QList<RecordedRequest> m_requests;
    struct Held {
        std::shared_ptr<QHttpServerResponder> responder;
        QPointer<QTcpSocket> socket; // the responder's own pointer dangles once the client leaves
    };
    std::vector<Held> m_held;
};
