#include "serviceclient.h"

#include "apiendpoints.h"
#include "core/apperror.h"
#include "core/appstate.h"
#include "core/logging.h"
#include "core/platform.h"
#include "core/preferences.h"
#include "errormessage.h"
#include "hostdocument.h"

#include <QNetworkAccessManager>
#include <QPointer>

namespace {

const QString autoRegion = QStringLiteral("auto");

// Failures without an answer: the ones that send the configuration request
// to the alternate host.
bool isTransportFailure(const AppError &error)
{
    switch (error.kind()) {
    case AppError::Kind::Connection:
    case AppError::Kind::Timeout:
    case AppError::Kind::Certificate:
        return true;
    default:
        // Other kinds are rethrown by loadConfig() and never lead to the alternate host.
        return false;
    }
}

// A transport failure for the log: its kind, then its text.
QString transportFailureLine(const AppError &error)
{
    switch (error.kind()) {
    case AppError::Kind::Timeout:
        return QStringLiteral("timeout: ") + error.text();
    case AppError::Kind::Certificate:
        return QStringLiteral("certificate: ") + error.text();
    default:
        return QStringLiteral("connection: ") + error.text();
    }
}

AppError closedError()
{
    return AppError::state(QStringLiteral("The service client was closed during the request"));
}

} // namespace

ServiceClient::ServiceClient(AppState *state, QNetworkAccessManager *nam, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_nam(nam ? nam : new QNetworkAccessManager(this))
    , m_ssl(QSslConfiguration::defaultConfiguration())
{
}

void ServiceClient::setExtraCaCertificates(const QList<QSslCertificate> &certificates)
{
    // Starting again from the default makes a second call replace the certificates of the first
    // instead of adding to them.
    m_ssl = QSslConfiguration::defaultConfiguration();
    m_ssl.addCaCertificates(certificates);
}

QUrl ServiceClient::checkLocalServer() const
{
    return m_state->defaultHost();
}

QString ServiceClient::getApiToken() const
{
    return m_state->clientToken();
}

QString ServiceClient::getRegion()
{
    return getRegion(*m_state);
}

QString ServiceClient::getRegion(AppState &state)
{
    QString stored = state.prefs().region();
    const auto regions = state.config().regions();
    if (!regions)
        return stored;

    QStringList keys;
    for (const auto &region : *regions)
        keys.append(region.first);
    const bool autoOffered = keys.contains(autoRegion);

    if (!keys.contains(stored) && autoOffered) {
        // Not waited for: the store updates its memory at once.
        auto write = state.prefs().setRegion(autoRegion);
        Q_UNUSED(write);
        stored = autoRegion;
    }
    if (stored == autoRegion) {
        if (const auto target = state.config().autoRegionTarget())
            stored = *target;
    }
    if (keys.contains(stored))
        return stored;
    if (autoOffered)
        return autoRegion;
    return keys.isEmpty() ? stored : keys.constFirst();
}

QByteArray ServiceClient::configRequestBody()
{
    Json body = Json::object();
    body["device_id"] = m_state->deviceId().toStdString();
    // This call can rewrite the stored region, so building the body is not free of side effects.
    body["region"] = getRegion().toStdString();
    body["locale"] = m_state->localeName().toStdString();
    body["platform"] = m_state->platform().platformWord().toStdString();
    body["version"] = m_state->packageInfo().version.toStdString();
    body["token"] = getApiToken().toStdString();
    return Http::jsonBody(body);
}

Http::Routing ServiceClient::routing() const
{
    Http::Routing routing;
    routing.lookup = m_lookup;
    routing.lookupPatience = m_state->timings().hostLookupPatience;
    routing.connectPatience = m_state->timings().addressConnectPatience;
    const QPointer<AppState> state(m_state);
    routing.remembered = [state](const QString &host) { return state ? state->apiEndpoints().value(host) : QStringList(); };
    routing.reached = [state](const QString &host, const QString &endpoint) {
        if (state)
            state->setApiEndpoints(host, ApiEndpoints::afterReaching(state->apiEndpoints().value(host), endpoint));
    };
    return routing;
}

QCoro::Task<HttpResponse> ServiceClient::send(Http::Request request)
{
    return Http::send(m_nam, std::move(request), m_ssl, routing());
}

QCoro::Task<HttpResponse> ServiceClient::postConfig(QUrl base, QByteArray body)
{
    Http::Request request;
    request.method = "POST";
    // Resolving replaces whatever follows the last slash of the base path: /v1/ gives
    // /v1/api/config, but /v1 gives /api/config.
    request.url = base.resolved(QUrl(QStringLiteral("api/config")));
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    request.limit = m_state->timings().configRequest;
    return send(std::move(request));
}

QCoro::Task<QUrl> ServiceClient::alternateHost()
{
    Http::Request request;
    request.method = "GET";
    request.url = m_state->snippetUrl();
    // A public document that holds one host name: code-hosting services
    // redirect such addresses, and nothing of the client's goes with it.
    request.followRedirects = true;
    request.maxBodyBytes = 64 * 1024;
    // A host that takes the request and never answers must not hold the
    // first load (and every connect that needs a fetch) for good.
    request.limit = m_state->timings().hostDocument;
    const HttpResponse document = co_await send(std::move(request));
    // The text of an error page must not be read as a host name, so an error status ends the
    // fallback here.
    if (document.status >= 400) {
        throw AppError::httpStatus(document.status, document.text, HostDocument::unreadableMessage(document.status));
    }
    co_return HostDocument::alternateBase(document.text);
}

QCoro::Task<HttpResponse> ServiceClient::loadConfig()
{
    QPointer<ServiceClient> self(this);
    const QByteArray body = configRequestBody();
    QUrl base = checkLocalServer();

    std::optional<HttpResponse> answer;
    QString failure;
    try {
        answer = co_await postConfig(base, body);
    } catch (const AppError &error) {
        if (!isTransportFailure(error))
            throw;
        failure = transportFailureLine(error);
    }
    if (!self)
        throw closedError();

    if (!answer) {
        qCDebug(lcService).noquote() << QStringLiteral("Failed to get from default host: ") + failure + QStringLiteral(", using alternate host");
        base = co_await alternateHost();
        if (!self)
            throw closedError();
        answer = co_await postConfig(base, body);
        if (!self)
            throw closedError();
    }

    m_state->setDefaultHost(base);
    const HttpResponse &response = *answer;
    qCDebug(lcService).noquote() << QStringLiteral("Get config: ") + QString::number(response.status);

    const QString message = extractMessage(response.text, QStringLiteral("HTTP ") + QString::number(response.status));
    if (response.status == 200) {
        if (!response.textIsValid)
            throw AppError::format(QStringLiteral("the configuration is not valid text in its character set"));
        JsonFailure failure = JsonFailure::None;
        Json parsed = parseJsonText(response.text.toUtf8(), &failure);
        if (failure == JsonFailure::TooDeep)
            throw AppError::format(ServiceConfig::tooDeepMessage());
        if (parsed.is_discarded())
            throw AppError::format(QStringLiteral("the configuration is not valid JSON"));
        // An object without members would stand for "nothing loaded yet"
        // everywhere the configuration is read.
        if (parsed.is_object() && parsed.empty())
            throw AppError::format(ServiceConfig::emptyMessage());
        if (parsed.is_object()) {
            m_state->setConfig(ServiceConfig(std::move(parsed)));
            co_return response;
        }
    }
    throw AppError::httpStatus(response.status, response.text, message);
}
