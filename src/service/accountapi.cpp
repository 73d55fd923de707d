/*
 * Builds the account requests, sends them through the service client and turns their outcome into
 * return values and notices. Host, device id and locale are read from the client anew for each
 * request, so a change there takes effect with the next one. Sign-in requests go through
 * getOrNotice, which shows a missing answer as a notice. paymentLink does the same by itself, and
 * the three device requests leave both the answer and a thrown AppError to their caller.
 * Coroutines that touch this object after a wait first make sure that it still exists.
 */
#include "accountapi.h"

#include "core/apperror.h"
#include "core/appstate.h"
#include "core/logging.h"
#include "errormessage.h"
#include "serviceclient.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

using QueryItems = QList<std::pair<QString, QString>>;

// Every key and value is percent-encoded as a whole, so that an e-mail
// address or a code holding "&", "=", "#", "+", "/" or "?" stays one value
// and cannot add parameters or change the path.
void setQuery(QUrl &url, const QueryItems &items)
{
    QByteArray query;
    for (const auto &[key, value] : items) {
        if (!query.isEmpty())
            query += '&';
        // With both sides encoded, the only bare "&" and "=" in the query are the ones added here:
        // "a+b&c" goes out as "a%2Bb%26c".
        query += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    // The encoded text is plain ASCII, so Latin-1 loses nothing.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
}

} // namespace

AccountApi::AccountApi(ServiceClient *client, QObject *parent)
    : QObject(parent)
    , m_client(client)
{
}

void AccountApi::showNotice(const QString &text)
{
    // The handler runs first and does not replace the signal: with both in use, each receives the
    // text.
    if (m_noticeHandler)
        m_noticeHandler(text);
    Q_EMIT notice(text);
}

QUrl AccountApi::sendCodeUrl(const QString &email) const
{
    const AppState *state = m_client->state();
    QUrl url(m_client->checkLocalServer().toString() + QStringLiteral("/api/send-code"));
    setQuery(url, {{QStringLiteral("email"), email}, {QStringLiteral("locale"), state->localeName()}});
    return url;
}

QUrl AccountApi::verifyCodeUrl(const QString &email, const QString &code) const
{
    const AppState *state = m_client->state();
    QUrl url(m_client->checkLocalServer().toString() + QStringLiteral("/api/verify-code"));
    setQuery(url, {{QStringLiteral("email"), email}, {QStringLiteral("code"), code}, {QStringLiteral("device_id"), state->deviceId()}});
    return url;
}

QUrl AccountApi::postUrl(const QString &path) const
{
    // The path is relative, so it resolves to the same URL whether or not the host address ends in
    // a slash.
    return m_client->checkLocalServer().resolved(QUrl(path));
}

QUrl AccountApi::paymentLinkUrl(int months, const QString &method, int deviceLimit) const
{
    const AppState *state = m_client->state();
    QUrl url = m_client->checkLocalServer().resolved(QUrl(QStringLiteral("api/payment-link")));
    setQuery(url, {
                      {QStringLiteral("device_id"), state->deviceId()},
                      {QStringLiteral("months"), QString::number(months)},
                      {QStringLiteral("method"), method},
                      {QStringLiteral("locale"), state->localeName()},
                      {QStringLiteral("device_limit"), QString::number(deviceLimit)},
                  });
    return url;
}

// Not a coroutine itself: the request is filled in completely during the call and the client's own
// task is handed back, so nothing here runs after the wait.
QCoro::Task<HttpResponse> AccountApi::get(QUrl url)
{
    Http::Request request;
    request.method = "GET";
    request.url = std::move(url);
    request.headers = {{"token", m_client->getApiToken().toUtf8()}};
    request.limit = m_client->state()->timings().accountRequest;
    return m_client->send(std::move(request));
}

QCoro::Task<HttpResponse> AccountApi::post(QString path, Json body)
{
    Http::Request request;
    request.method = "POST";
    request.url = postUrl(path);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = Http::jsonBody(body);
    request.limit = m_client->state()->timings().accountRequest;
    return m_client->send(std::move(request));
}

QCoro::Task<std::optional<HttpResponse>> AccountApi::getOrNotice(QUrl url)
{
    // The object may be destroyed while the request is under way; the guard then turns null.
    QPointer<AccountApi> self(this);
    std::optional<HttpResponse> response;
    // The sentence is kept until after the try block, because the guard has to be checked before a
    // notice is shown.
    QString failure;
    try {
        response = co_await get(std::move(url));
    } catch (const AppError &error) {
        // The kind decides the sentence; the text alone does not say it.
        failure = extractMessage(error, ErrorMessage::genericError());
    }
    if (self && !response)
        showNotice(failure);
    // An answer that arrives after the object is gone is dropped as well. Callers rely on this:
    // nullopt makes them return before they touch a member.
    co_return self ? response : std::nullopt;
}

// The field is taken by value, since the coroutine may still run when the caller's string is gone.
QCoro::Task<std::optional<bool>> AccountApi::sendCode(QString emailField)
{
    const QString email = emailField.trimmed();
    if (email.isEmpty())
        co_return false;

    const std::optional<HttpResponse> response = co_await getOrNotice(sendCodeUrl(email));
    if (!response)
        co_return std::nullopt;
    // Exactly 200 counts as accepted; another success status such as 204 would be treated as a
    // refusal.
    if (response->status == 200)
        co_return true;

    showNotice(sendCodeRefusal(*response));
    co_return false;
}

QCoro::Task<std::optional<bool>> AccountApi::verifyCode(QString emailField, QString codeField)
{
    const QString email = emailField.trimmed();
    const QString code = codeField.trimmed();
    if (email.isEmpty() || code.isEmpty())
        co_return false;
    // Registered before the URL is built, because the code becomes part of its query.
    Logging::addSecret(code);

    const std::optional<HttpResponse> response = co_await getOrNotice(verifyCodeUrl(email, code));
    if (!response)
        co_return std::nullopt;
    co_return response->status == 200;
}

QCoro::Task<HttpResponse> AccountApi::addDevice()
{
    Json body = Json::object();
    body["device_id"] = m_client->state()->deviceId().toStdString();
    return post(QStringLiteral("api/add-device"), std::move(body));
}

QCoro::Task<HttpResponse> AccountApi::joinDevice(QString code)
{
    Json body = Json::object();
    body["device_id"] = m_client->state()->deviceId().toStdString();
    // The same trimmed text is registered and sent. Unlike verifyCode, an empty code is not held
    // back here.
    Logging::addSecret(code.trimmed());
    body["code"] = code.trimmed().toStdString();
    return post(QStringLiteral("api/join-device"), std::move(body));
}

QCoro::Task<HttpResponse> AccountApi::removeDevice(QString deviceToRemove)
{
    Json body = Json::object();
    // "device_id" is this device, which asks; "device_to_remove" is the one to be taken off,
    // passed on as given.
    body["device_id"] = m_client->state()->deviceId().toStdString();
    body["device_to_remove"] = deviceToRemove.toStdString();
    return post(QStringLiteral("api/remove-device"), std::move(body));
}

QCoro::Task<std::optional<QString>> AccountApi::paymentLink(int months, QString method, int deviceLimit)
{
    // getOrNotice is not used because the error itself is needed afterwards, for the log line as
    // well as for the notice.
    QPointer<AccountApi> self(this);
    std::optional<HttpResponse> response;
    std::optional<AppError> failure;
    try {
        response = co_await get(paymentLinkUrl(months, method, deviceLimit));
    } catch (const AppError &error) {
        failure = error;
    }
    // Has to come before the notices below, which use this object.
    if (!self)
        co_return std::nullopt;
    // Without an answer `failure` is set: AppError is the one exception caught above, and others
    // leave the coroutine.
    if (!response) {
        // As if the service had answered 500 with the failure's text.
        qCInfo(lcService).noquote() << QStringLiteral("Payment link failed: ") + failure->text();
        showNotice(extractMessage(*failure, ErrorMessage::genericError()));
        co_return std::nullopt;
    }
    if (response->status != 200) {
        // The body is shown as it came, without extractMessage picking out a "detail".
        showNotice(response->text);
        co_return std::nullopt;
    }
    if (const std::optional<QString> link = paymentLinkOf(*response))
        co_return *link;
    // Reached with status 200 when the body is not a JSON object or its "link" is absent or not a
    // text.
    qCWarning(lcService) << "Payment link answer without a link";
    showNotice(ErrorMessage::genericError());
    co_return std::nullopt;
}
