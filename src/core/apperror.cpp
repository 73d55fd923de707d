/*
 * Builds error values with the fields their kind needs, and turns caught exceptions into such
 * values or into plain text.
 */
#include "apperror.h"

// m_what is encoded from m_text, as text has been moved from by then; m_text must stay declared
// before m_what.
AppError::AppError(Kind kind, QString text)
    : m_kind(kind)
    , m_text(std::move(text))
    , m_what(m_text.toUtf8())
{
}

AppError AppError::httpStatus(int status, const QString &body, const QString &text)
{
    AppError error(Kind::HttpStatus, text);
    error.m_httpStatus = status;
    error.m_body = body;
    return error;
}

AppError AppError::tunnelRefusal(const QString &code, const QString &message)
{
    AppError error(Kind::TunnelRefusal, message);
    error.m_code = code;
    error.m_body = message;
    return error;
}

AppError AppError::from(const std::exception &error)
{
    // The copy keeps the kind, status, body and code.
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        return *appError;
    return state(QString::fromUtf8(error.what()));
}

QString errorText(const std::exception_ptr &error)
{
    try {
        // Rethrowing a null pointer is undefined, so null skips to the empty result.
        if (error)
            std::rethrow_exception(error);
    } catch (const AppError &e) {
        // This handler must stand before the std::exception one, which would also catch an
        // AppError.
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    return {};
}
