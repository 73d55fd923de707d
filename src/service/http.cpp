#include "http.h"

#include "core/apperror.h"
#include "core/async.h"
#include "core/logging.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>

#include <unicode/ucnv.h>

#include <memory>

namespace Http {

namespace {

QList<QStringView> parts(const QString &contentType)
{
    return QStringView(contentType).split(QLatin1Char(';'));
}

// A charset the converter library knows; nullopt for an unknown name.
std::optional<DecodedText> decodeWith(const QByteArray &body, const QString &name)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(name.toLatin1().constData(), &status), &ucnv_close);
    if (U_FAILURE(status) || !converter)
        return std::nullopt;
    if (body.isEmpty())
        return DecodedText{};

    const auto convert = [&](UConverterToUCallback callback) -> std::optional<QString> {
        UErrorCode st = U_ZERO_ERROR;
        ucnv_reset(converter.get());
        ucnv_setToUCallBack(converter.get(), callback, nullptr, nullptr, nullptr, &st);
        const int32_t length = ucnv_toUChars(converter.get(), nullptr, 0, body.constData(), int32_t(body.size()), &st);
        if (st != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(st))
            return std::nullopt;
        QString text(length, Qt::Uninitialized);
        st = U_ZERO_ERROR;
        ucnv_toUChars(converter.get(), reinterpret_cast<UChar *>(text.data()), length, body.constData(), int32_t(body.size()), &st);
        if (U_FAILURE(st))
            return std::nullopt;
        return text;
    };

    if (auto strict = convert(UCNV_TO_U_CALLBACK_STOP))
        return DecodedText{*strict, true};
    return DecodedText{convert(UCNV_TO_U_CALLBACK_SUBSTITUTE).value_or(QString()), false};
}

DecodedText decodeUtf8(const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    return {text, !decoder.hasError()};
}

struct ReplyGuard {
    QPointer<QNetworkReply> reply;
    ~ReplyGuard()
    {
        if (reply)
            reply->deleteLater();
    }
};

QString where(const QUrl &url)
{
    // No query: it may carry an e-mail address or a code.
    return url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

// Errors of the transport, as opposed to the ones Qt derives from an HTTP
// status (which still carry a whole answer).
bool isTransportError(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError)
        || error == QNetworkReply::ProtocolFailure || error == QNetworkReply::InsecureRedirectError;
}

AppError transportError(const QNetworkReply &reply, const QStringList &sslErrors, const QUrl &url)
{
    switch (reply.error()) {
    case QNetworkReply::SslHandshakeFailedError:
        // The sentence extractMessage recognises for a certificate that
        // could not be verified, followed by what the TLS layer said.
        return AppError::certificate(QStringLiteral("HandshakeException: CERTIFICATE_VERIFY_FAILED: %1 (%2)")
                                         .arg(sslErrors.isEmpty() ? reply.errorString() : sslErrors.join(QStringLiteral("; ")), where(url)));
    case QNetworkReply::TimeoutError:
        return AppError::timeout(QStringLiteral("TimeoutException: %1 (%2)").arg(reply.errorString(), where(url)));
    default:
        return AppError::connection(QStringLiteral("SocketException: %1 (%2)").arg(reply.errorString(), where(url)));
    }
}

} // namespace

QString bodyTooLargeMessage()
{
    return QCoreApplication::translate("Http", "The server's answer is too large");
}

QString mediaType(const QString &contentType)
{
    return parts(contentType).value(0).trimmed().toString().toLower();
}

QString charset(const QString &contentType)
{
    const auto list = parts(contentType);
    for (qsizetype i = 1; i < list.size(); ++i) {
        const QStringView parameter = list.at(i).trimmed();
        const qsizetype equals = parameter.indexOf(QLatin1Char('='));
        if (equals < 0 || parameter.left(equals).trimmed().compare(QLatin1String("charset"), Qt::CaseInsensitive) != 0)
            continue;
        QStringView value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        return value.toString();
    }
    return {};
}

DecodedText decodeBody(const QByteArray &body, const QString &contentType)
{
    const QString named = charset(contentType);
    if (!named.isEmpty()) {
        if (auto decoded = decodeWith(body, named))
            return *decoded;
    }
    if (mediaType(contentType) == QLatin1String("application/json"))
        return decodeUtf8(body);
    return {QString::fromLatin1(body), true};
}

QByteArray jsonBody(const Json &object)
{
    const std::string text = object.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

Json parseJson(const QString &text)
{
    return parseJsonText(text.toUtf8());
}

QCoro::Task<HttpResponse> send(QNetworkAccessManager *nam, Request request, QSslConfiguration ssl)
{
    QNetworkRequest netRequest(request.url);
    // A redirect followed blindly would carry the body (and the client token
    // in it) to whatever host the answer names.
    netRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                            request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy : QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : std::as_const(request.headers))
        netRequest.setRawHeader(name, value);
    if (request.url.scheme() == QLatin1String("https"))
        netRequest.setSslConfiguration(ssl);

    QNetworkReply *sent = nullptr;
    if (request.method == "GET")
        sent = nam->get(netRequest);
    else if (request.method == "POST")
        sent = nam->post(netRequest, request.body);
    else
        sent = nam->sendCustomRequest(netRequest, request.method, request.body);
    ReplyGuard guard{sent};

    auto sslErrors = std::make_shared<QStringList>();
    QObject::connect(sent, &QNetworkReply::sslErrors, sent, [sslErrors](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            sslErrors->append(error.errorString());
    });

    // The body is refused once it passes the limit: by its announced length,
    // else by what has arrived.
    auto oversized = std::make_shared<bool>(false);
    if (request.maxBodyBytes >= 0) {
        const qint64 maxBody = request.maxBodyBytes;
        const auto check = [sent, maxBody, oversized] {
            if (*oversized)
                return;
            const QVariant announced = sent->header(QNetworkRequest::ContentLengthHeader);
            if ((announced.isValid() && announced.toLongLong() > maxBody) || sent->bytesAvailable() > maxBody) {
                *oversized = true;
                sent->abort();
            }
        };
        QObject::connect(sent, &QNetworkReply::metaDataChanged, sent, check);
        QObject::connect(sent, &QNetworkReply::readyRead, sent, check);
    }

    const auto waited = co_await Async::waitForSignal(sent, &QNetworkReply::finished, request.limit);
    QNetworkReply *reply = guard.reply.data();
    if (waited == Async::WaitResult::SenderGone || !reply)
        throw AppError::connection(QStringLiteral("SocketException: the request was cancelled (%1)").arg(where(request.url)));
    if (waited == Async::WaitResult::TimedOut) {
        reply->abort();
        throw AppError::timeout(QStringLiteral("TimeoutException: no answer within %1 ms (%2)").arg(request.limit.count()).arg(where(request.url)));
    }

    if (*oversized) {
        qCWarning(lcService).noquote() << QStringLiteral("Answer refused: more than %1 bytes from %2").arg(request.maxBodyBytes).arg(where(request.url));
        throw AppError::format(QStringLiteral("FormatException: ") + bodyTooLargeMessage());
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportError(reply->error()))
        throw transportError(*reply, *sslErrors, request.url);

    HttpResponse response;
    response.status = status.toInt();
    response.body = reply->readAll();
    response.contentType = QString::fromLatin1(reply->rawHeader("Content-Type"));
    const DecodedText decoded = decodeBody(response.body, response.contentType);
    response.text = decoded.text;
    response.textIsValid = decoded.valid;
    co_return response;
}

} // namespace Http
