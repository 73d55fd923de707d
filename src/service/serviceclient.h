#pragma once

#include "http.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

class AppState;
class QNetworkAccessManager;

// The client of the service API: the configuration fetch with its host
// fallback, the effective region, and the transport every other service
// request goes through (so that they share the trust settings and the host).
class ServiceClient : public QObject
{
    Q_OBJECT
public:
    // Uses `nam` when given, otherwise owns one.
    explicit ServiceClient(AppState *state, QNetworkAccessManager *nam = nullptr, QObject *parent = nullptr);

    // Certificate authorities trusted in addition to the system's (the local
    // stand-in's test CA). Verification itself always stays on.
    void setExtraCaCertificates(const QList<QSslCertificate> &certificates);
    QSslConfiguration sslConfiguration() const { return m_ssl; }

    // How host names are looked up (the system's resolver unless set).
    void setHostLookup(Http::Routing::Lookup lookup) { m_lookup = std::move(lookup); }

    // Fetches the configuration document. On success the state's config has
    // been replaced and the answer is returned; otherwise it throws AppError
    // and leaves the config as it was. When the default host cannot be
    // reached, retries once at the host the fallback host document names,
    // and keeps using the host that answered.
    QCoro::Task<HttpResponse> loadConfig();

    // The base address of every service request: the current default host.
    QUrl checkLocalServer() const;

    // The effective region key. Rewrites the stored region to "auto" when the
    // configuration no longer offers it but offers "auto".
    QString getRegion();
    // The same for any holder of the state (the views have no client).
    static QString getRegion(AppState &state);

    QString getApiToken() const;

    // The configuration request's body: six text members, in this order.
    QByteArray configRequestBody();

    // Sends one request to one of the service's hosts (see Http::send).
    // After every whole answer the state learns where that host was reached
    // (never where a redirect led), and those places go into the allow list
    // of leak protection; a host whose name lookup fails or is slow is
    // connected where it was reached before.
    QCoro::Task<HttpResponse> send(Http::Request request);

    AppState *state() const { return m_state; }

private:
    Http::Routing routing() const;
    QCoro::Task<HttpResponse> postConfig(QUrl base, QByteArray body);
    QCoro::Task<QUrl> alternateHost();

    AppState *m_state;
    QNetworkAccessManager *m_nam;
    QSslConfiguration m_ssl;
    Http::Routing::Lookup m_lookup;
};
