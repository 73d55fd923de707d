#pragma once

#include <QString>

#include <exception>

// The one error type of the product. Failures travel as AppError; the kind
// decides how extractMessage turns it into a sentence.
class AppError : public std::exception
{
public:
    enum class Kind {
        Connection,    // socket-level failure or failed host-name lookup
        Timeout,       // a time limit ran out
        Certificate,   // TLS peer could not be verified
        HttpStatus,    // an answer with a status that is not success
        Format,        // malformed input (JSON, documents, lists)
        TunnelRefusal, // the tunnel service refused with a code and a message
        State,         // the product's own state made the step impossible
    };

    AppError(Kind kind, QString text);

    static AppError connection(const QString &text) { return {Kind::Connection, text}; }
    static AppError timeout(const QString &text) { return {Kind::Timeout, text}; }
    static AppError certificate(const QString &text) { return {Kind::Certificate, text}; }
    static AppError format(const QString &text) { return {Kind::Format, text}; }
    static AppError state(const QString &text) { return {Kind::State, text}; }
    static AppError httpStatus(int status, const QString &body, const QString &text);
    static AppError tunnelRefusal(const QString &code, const QString &message);
    // Any caught exception as the product's error; a foreign one becomes a state error.
    static AppError from(const std::exception &error);

    Kind kind() const { return m_kind; }
    // The error's ordinary text form.
    QString text() const { return m_text; }
    int httpStatus() const { return m_httpStatus; }
    QString body() const { return m_body; }
    QString code() const { return m_code; }

    const char *what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_text;
    int m_httpStatus = 0;
    QString m_body;
    QString m_code;
    QByteArray m_what;
};

// The text form of any caught exception, for log lines and messages.
QString errorText(const std::exception_ptr &error);
