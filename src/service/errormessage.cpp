#include "errormessage.h"

#include "core/apperror.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace ErrorMessage {

QString certificateFailed()
{
    return QCoreApplication::translate("ErrorMessage",
        "The server certificate could not be verified. Check your device's date and time and install system updates. "
        "If the problem persists, try another network or contact support.");
}

QString serverUnavailable()
{
    return QCoreApplication::translate("ErrorMessage", "Server is not available");
}

QString timedOut()
{
    return QCoreApplication::translate("ErrorMessage", "Timeout");
}

QString genericError()
{
    return QCoreApplication::translate("ErrorMessage", "Error");
}

QString cantConnect()
{
    return QCoreApplication::translate("ErrorMessage", "Can't connect");
}

} // namespace ErrorMessage

namespace {

bool looksLikeCertificateFailure(const QString &s)
{
    // The text is upper-cased because both search strings are upper case and contains() is
    // case-sensitive, so "unable to get local issuer certificate" matches too.
    const QString upper = s.toUpper();
    return upper.contains(QLatin1String("CERTIFICATE_VERIFY_FAILED")) || upper.contains(QLatin1String("UNABLE TO GET LOCAL ISSUER CERTIFICATE"));
}

// Texts of socket-level failures and failed name lookups, as network stacks
// word them.
bool looksLikeConnectionFailure(const QString &s)
{
    // Static, so the pattern is compiled once, on first use. "Host \S+ not found" covers texts
    // with the name in the middle, such as "Host api.example.net not found".
    static const QRegularExpression pattern(
        QStringLiteral("SocketException|Failed host lookup|Connection refused|Connection reset|Network is unreachable|"
                       "No route to host|Host \\S+ not found|Temporary failure in name resolution"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(s).hasMatch();
}

bool looksLikeTimeout(const QString &s)
{
    static const QRegularExpression pattern(QStringLiteral("TimeoutException|timed out"), QRegularExpression::CaseInsensitiveOption);
    return pattern.match(s).hasMatch();
}

// The sentence inside a text: the "detail" of a JSON object if it has one,
// without a leading "ERR:" or exception-name prefix; the fallback where
// nothing readable is left.
QString messageFromText(const QString &s, const Json *map, const QString &fallback)
{
    QString m = s;
    const Json parsed = parseJsonText(s.toUtf8());
    if (parsed.is_object() && parsed.contains("detail") && !parsed.at("detail").is_null())
        m = jsonToText(parsed.at("detail")).trimmed();
    else if (map && map->is_object() && map->contains("detail") && !map->at("detail").is_null())
        m = jsonToText(map->at("detail")).trimmed();

    static const QRegularExpression prefixes[] = {
        QRegularExpression(QStringLiteral("^ERR:\\s*"), QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral("^Exception:\\s*"), QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral("^[A-Za-z]+Exception:\\s*"), QRegularExpression::CaseInsensitiveOption),
    };
    for (const QRegularExpression &prefix : prefixes) {
        m.remove(prefix);
        m = m.trimmed();
    }
    // A notice is one short sentence: a text far longer than any is a page
    // or a dump (a body too deeply nested to be read as JSON), not a message.
    constexpr qsizetype longestMessage = 500;
    return m.isEmpty() || m.size() > longestMessage ? fallback : m;
}

QString classifyText(const QString &s, const Json *map, const QString &fallback)
{
    if (s.isEmpty())
        return fallback;
    // Tested before the connection wording, since a text like "SocketException:
    // CERTIFICATE_VERIFY_FAILED" fits both and the certificate is the more useful cause. These
    // tests see the whole text, JSON included, before any "detail" is taken out.
    if (looksLikeCertificateFailure(s))
        return ErrorMessage::certificateFailed();
    if (looksLikeConnectionFailure(s))
        return ErrorMessage::serverUnavailable();
    if (looksLikeTimeout(s))
        return ErrorMessage::timedOut();
    return messageFromText(s, map, fallback);
}

} // namespace

QString extractMessage(const QString &text, const QString &fallback)
{
    return classifyText(text.trimmed(), nullptr, fallback);
}

QString extractMessage(const Json &map, const QString &fallback)
{
    // The map is passed along as well as its text, so "detail" is still found when that text does
    // not parse as a JSON object.
    return classifyText(jsonToText(map).trimmed(), &map, fallback);
}

QString extractMessage(const AppError &error, const QString &fallback)
{
    const QString s = error.text().trimmed();
    // The remaining kinds are listed instead of using a default label, so that a compiler that
    // checks enum switches can point out a kind added later.
    switch (error.kind()) {
    case AppError::Kind::Certificate:
        return ErrorMessage::certificateFailed();
    case AppError::Kind::Connection:
        return looksLikeCertificateFailure(s) ? ErrorMessage::certificateFailed() : ErrorMessage::serverUnavailable();
    case AppError::Kind::Timeout:
        return looksLikeCertificateFailure(s) ? ErrorMessage::certificateFailed() : ErrorMessage::timedOut();
    case AppError::Kind::HttpStatus:
    case AppError::Kind::Format:
    case AppError::Kind::TunnelRefusal:
    case AppError::Kind::State:
        break;
    }
    if (s.isEmpty())
        return fallback;
    if (looksLikeCertificateFailure(s))
        return ErrorMessage::certificateFailed();
    // Our own kinds say what they are; their texts are messages, not
    // transport failures, so only the detail and prefix rules apply.
    return messageFromText(s, nullptr, fallback);
}

QString extractMessage(const std::exception_ptr &error, const QString &fallback)
{
    try {
        // Rethrowing a null exception_ptr is undefined, so null skips to the fallback, as does an
        // exception of a foreign type.
        if (error)
            std::rethrow_exception(error);
    } catch (const AppError &e) {
        return extractMessage(e, fallback);
    } catch (const std::exception &e) {
        return extractMessage(QString::fromUtf8(e.what()), fallback);
    } catch (...) {
    }
    return fallback;
}
