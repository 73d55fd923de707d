#pragma once

#include "tunnelconfig.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <stdexcept>

// A refusal or failure of the tunnel engine, with a protocol error code.
class EngineError : public std::runtime_error
{
public:
    EngineError(QString code, QString message)
        : std::runtime_error(message.toStdString())
        , m_code(std::move(code))
        , m_message(std::move(message))
    {
    }
    QString code() const { return m_code; }
    QString message() const { return m_message; }

private:
    QString m_code;
    QString m_message;
};

// What brings the tunnel up and down for the daemon. One tunnel at a time;
// the stage names are the client's ("connected", "connecting", ...).
class TunnelEngine : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString stage() const = 0;
    // Brings the tunnel up; throws EngineError. Completes once the tunnel is
    // connected (or failed and is torn down again).
    virtual QCoro::Task<> start(TunnelConfig config) = 0;
    // Brings the tunnel down and removes everything it set up; a start in
    // flight is abandoned.
    virtual QCoro::Task<> stop() = 0;

Q_SIGNALS:
    void stageChanged(const QString &stage);
    void traffic(quint64 rxBytes, quint64 txBytes);
};
