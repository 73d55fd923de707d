#include "http.h"

#include "core/apperror.h"
#include "core/async.h"

#include "httpexchange.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringDecoder>

#include <unicode/ucnv.h>

#include <memory>

namespace Http {

namespace {

// The views point into contentType, which must outlive the returned list.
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

    // Converts in two passes: the first, without a buffer, only measures the length and so
    // normally ends in U_BUFFER_OVERFLOW_ERROR; the second fills a string of exactly that length.
    const auto convert = [&](UConverterToUCallback callback) -> std::optional<QString> {
        UErrorCode st = U_ZERO_ERROR;
        ucnv_reset(converter.get());
        ucnv_setToUCallBack(converter.get(), callback, nullptr, nullptr, nullptr, &st);
        const int32_t length = ucnv_toUChars(converter.get(), nullptr, 0, body.constData(), int32_t(body.size()), &st);
        if (st != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(st))
            return std::nullopt;
        QString text(length, Qt::Uninitialized);
        // Must be reset, because ICU functions do nothing when they are handed a failed status.
        st = U_ZERO_ERROR;
        ucnv_toUChars(converter.get(), reinterpret_cast<UChar *>(text.data()), length, body.constData(), int32_t(body.size()), &st);
        if (U_FAILURE(st))
            return std::nullopt;
        return text;
    };

    // The strict pass stops at the first malformed byte. Only then is the body converted again
    // with replacement characters and marked as not valid.
    if (auto strict = convert(UCNV_TO_U_CALLBACK_STOP))
        return DecodedText{*strict, true};
    return DecodedText{convert(UCNV_TO_U_CALLBACK_SUBSTITUTE).value_or(QString()), false};
}

DecodedText decodeUtf8(const QByteArray &body)
{
    // Stateless makes a sequence cut off at the end of the body count as an error instead of being
    // kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    return {text, !decoder.hasError()};
}

struct ExchangeGuard {
    QPointer<HttpExchange> exchange;
    ~ExchangeGuard()
    {
        if (exchange)
            exchange->deleteLater();
    }
};

QString where(const QUrl &url)
{
    // No query: it may carry an e-mail address or a code.
    return url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

// Far more hops than a document host takes to reach its file.
constexpr int maxRedirects = 10;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request a redirect asks for; nullopt when it may not be followed.
std::optional<Request> redirected(const Request &request, int status, const QByteArray &location)
{
    const QUrl target = request.url.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
    const QString scheme = target.scheme();
    if (!target.isValid() || target.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return std::nullopt;
    // Never from HTTPS down to plain HTTP.
    if (request.url.scheme() == QLatin1String("https") && scheme != QLatin1String("https"))
        return std::nullopt;
    Request next = request;
    next.url = target;
    // A 303, and a 301 or 302 after a POST, turn the request into a GET.
    if ((status == 303 && request.method != "HEAD") || ((status == 301 || status == 302) && request.method == "POST")) {
        next.method = "GET";
        next.body.clear();
        next.headers.removeIf([](const auto &header) { return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0; });
    }
    return next;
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
    // Starts at 1 to skip the media type. In "text/plain; Charset="utf-8"" the name matches in any
    // case and the quotes are removed; the first charset parameter wins.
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
    // Latin-1 gives every byte a character, so this cannot fail.
    return {QString::fromLatin1(body), true};
}

QByteArray jsonBody(const Json &object)
{
    // dump() throws on strings that are not valid UTF-8, so the values put into the object must be
    // UTF-8.
    const std::string text = object.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

Json parseJson(const QString &text)
{
    return parseJsonText(text.toUtf8());
}

QCoro::Task<HttpResponse> send(QNetworkAccessManager *nam, Request request, QSslConfiguration ssl, Routing routing)
{
    QElapsedTimer clock;
    clock.start();
    // The limit covers the whole request, redirects included.
    const auto remaining = [&] {
        if (request.limit < std::chrono::milliseconds(0))
            return noLimit;
        return std::max(std::chrono::milliseconds(0), request.limit - std::chrono::milliseconds(clock.elapsed()));
    };

    Request current = request;
    for (int hop = 0;; ++hop) {
        ExchangeGuard guard{new HttpExchange(current, ssl, routing, nam)};
        auto waiting = Async::waitForSignal(guard.exchange.data(), &HttpExchange::finished, remaining());
        guard.exchange->start();
        const auto waited = co_await std::move(waiting);
        HttpExchange *exchange = guard.exchange.data();
        if (waited == Async::WaitResult::SenderGone || !exchange)
            throw AppError::connection(QStringLiteral("the request was cancelled (%1)").arg(where(current.url)));
        if (waited == Async::WaitResult::TimedOut) {
            exchange->abort();
            throw AppError::timeout(QStringLiteral("no answer within %1 ms (%2)").arg(request.limit.count()).arg(where(request.url)));
        }
        if (exchange->error())
            throw *exchange->error();

        const HttpResponse response = exchange->response();
        const QByteArray location = exchange->header("Location");
        if (!request.followRedirects || !isRedirect(response.status) || location.isEmpty())
            co_return response;
        const std::optional<Request> next = redirected(current, response.status, location);
        if (!next)
            throw AppError::connection(QStringLiteral("a redirect to %1 was refused (%2)").arg(QString::fromLatin1(location), where(current.url)));
        if (hop == maxRedirects)
            throw AppError::connection(QStringLiteral("too many redirects (%1)").arg(where(request.url)));
        current = *next;
        // Where a redirect led is nobody's to remember: a host kept that way
        // (a shared download address) would be let through leak protection.
        routing.reached = nullptr;
    }
}

} // namespace Http
