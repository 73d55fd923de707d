#pragma once

#include "tunnelconfig.h"
#include "tunnelrequest.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <stdexcept>

// What a start is refused with while another start or stop is under way.
inline constexpr char kBusyMessage[] = "A start or stop is already under way";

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
// Leak protection ("the block") is in force from a start until a stop that
// does not keep it.
class TunnelEngine : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString stage() const = 0;
    // Whether leak protection is in force.
    virtual bool protection() const = 0;
    // Whether a start or stop is under way (a start now would be refused).
    virtual bool busy() const = 0;
    // While protection is in force: the endpoints TCP may reach while it
    // blocks with the tunnel down (the last start's `allow`). Else empty.
    virtual QList<AllowedEndpoint> allowed() const = 0;
    // Brings the tunnel up; throws EngineError. Completes once the tunnel is
    // connected (or failed and is torn down again). While protection blocks
    // with the tunnel down, TCP to `allow` still passes. A failed start
    // leaves protection in force when it was in force before, or when a
    // stop that keeps it overtook the start once the block was in;
    // otherwise it lifts it.
    virtual QCoro::Task<> start(TunnelConfig config, QList<AllowedEndpoint> allow) = 0;
    // Brings the tunnel down and removes everything it set up, protection
    // too unless `keepProtection` (then an engine may keep an idle device
    // for the next start); a start in flight is abandoned. Throws when
    // protection could not be lifted (the tunnel is down all the same).
    virtual QCoro::Task<> stop(bool keepProtection) = 0;

Q_SIGNALS:
    // The stage or protection changed.
    void stateChanged();
    void traffic(quint64 rxBytes, quint64 txBytes);
};
