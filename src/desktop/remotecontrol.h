#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

class AppState;
class ConnectionController;
class QLocalSocket;

// The running client's side of tovractl (ControlProtocol): answers status,
// and starts a connect or disconnect through the controller's own entry
// points under the power button's guards, then reports every change of the
// stage and of the busy flags to the asker until it hangs up.
class RemoteControl : public QObject
{
    Q_OBJECT
public:
    RemoteControl(AppState *state, ConnectionController *controller, QObject *parent = nullptr);

    // One request line (without "\n") from `socket` (SingleInstance's
    // request handler).
    void serve(QLocalSocket *socket, const QByteArray &request);

    // The status object of ControlProtocol.
    Json status() const;
    // What a connect (`wantConnected`) or disconnect would be answered now:
    // "started" when it may start, else "unchanged" or "refused" with its
    // reason. Starts nothing.
    Json answerFor(bool wantConnected) const;

Q_SIGNALS:
    // Something a status object shows has changed.
    void statusChanged();

private:
    void follow(QLocalSocket *socket);

    AppState *m_state;
    QPointer<ConnectionController> m_controller;
};
