/*
 * Serves requests from a local socket with JSON objects, one per line. A status request gets one
 * object and the socket is closed; a connect or disconnect request gets the verdict of
 * answerFor(), and the socket stays open only if that is "started". From then on follow() writes a
 * fresh status at each statusChanged, which the constructor ties to the change signals of the
 * state and the controller.
 */
#include "remotecontrol.h"

#include "connection/connectioncontroller.h"
#include "connection/formatbytes.h"
#include "connection/powerguard.h"
#include "control/controlprotocol.h"
#include "core/appstate.h"
#include "core/logging.h"

#include <QLocalSocket>

namespace {

bool is(const QByteArray &request, std::string_view word)
{
    // The view carries its length, so the word needs no terminating zero. The match is byte for
    // byte: a request that still has its newline, or differs in case, is another word.
    return request == QByteArrayView(word.data(), qsizetype(word.size()));
}

void writeLine(QLocalSocket *socket, const Json &object)
{
    // dump() without an indent puts no line break in its output and escapes those inside strings,
    // so the newline marks the end of an object.
    socket->write(QByteArray::fromStdString(object.dump()) + '\n');
    socket->flush();
}

} // namespace

RemoteControl::RemoteControl(AppState *state, ConnectionController *controller, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_controller(controller)
{
    // Signals are tied to a signal, so a step that changes several of these sends followers
    // several lines.
    connect(state, &AppState::vpnStateChanged, this, &RemoteControl::statusChanged);
    connect(state, &AppState::tipsOverrideChanged, this, &RemoteControl::statusChanged);
    connect(controller, &ConnectionController::isBusyChanged, this, &RemoteControl::statusChanged);
    connect(controller, &ConnectionController::isAutoReconnectingChanged, this, &RemoteControl::statusChanged);
    connect(controller, &ConnectionController::isInitializingChanged, this, &RemoteControl::statusChanged);
}

Json RemoteControl::status() const
{
    Json object = Json::object();
    object["stage"] = Tunnel::stageName(m_state->vpnState()).toStdString();
    // Without a controller the three flags are false and the traffic is that of zero bytes, so a
    // status can still be given.
    object["busy"] = m_controller && m_controller->isBusy();
    object["autoReconnecting"] = m_controller && m_controller->isAutoReconnecting();
    object["initializing"] = m_controller && m_controller->isInitializing();
    object["traffic"] = (m_controller ? m_controller->trafficText() : formatBytes(0)).toStdString();
    // The first warning or error tip: why the last connect failed.
    if (const TipList &tips = m_state->tipsOverride(); !tips.isEmpty() && !tips.constFirst().isEmpty())
        object["tip"] = tips.constFirst().constLast().toStdString();
    return object;
}

Json RemoteControl::answerFor(bool wantConnected) const
{
    // Begins with the full status, so a refusal also shows the stage it was made in.
    Json answer = status();
    const auto refuse = [&answer](const char *reason) {
        answer["result"] = "refused";
        answer["reason"] = reason;
        return answer;
    };
    const bool connected = m_state->vpnState() == TunnelStage::Connected;
    // The null test has to come first, as the later ones use the controller. The order also picks
    // the reason when several apply: reconnecting while busy is reported as "reconnecting".
    if (!m_controller || m_controller->isInitializing())
        return refuse("initializing");
    if (m_controller->isAutoReconnecting())
        return refuse("reconnecting");
    if (m_controller->isBusy())
        return refuse("busy");
    if (!powerToggleAllowed(m_state->vpnState(), false))
        return refuse("stage");
    // A connect request while connected compares true with true and is "unchanged"; a disconnect
    // request then compares true with false and is "started".
    answer["result"] = connected == wantConnected ? "unchanged" : "started";
    return answer;
}

void RemoteControl::serve(QLocalSocket *socket, const QByteArray &request)
{
    const bool connectRequest = is(request, ControlProtocol::connect);
    if (is(request, ControlProtocol::status)) {
        writeLine(socket, status());
        // Closes only after the pending line has been written, so the answer is not cut off.
        socket->disconnectFromServer();
        return;
    }
    if (!connectRequest && !is(request, ControlProtocol::disconnect)) {
        writeLine(socket, Json{{"result", "refused"}, {"reason", "unknown request"}});
        socket->disconnectFromServer();
        return;
    }
    const Json answer = answerFor(connectRequest);
    // Sent before anything starts, so the verdict is the first line the client reads, ahead of any
    // status from follow().
    writeLine(socket, answer);
    if (answer["result"] != "started") {
        socket->disconnectFromServer();
        return;
    }
    qCInfo(lcDesktop).noquote() << QStringLiteral("tovractl asked to ") + QString::fromLatin1(request);
    // Follow before starting: the first changes come at once.
    follow(socket);
    if (connectRequest)
        m_controller->startConnect();
    else
        m_controller->startDisconnect();
}

void RemoteControl::follow(QLocalSocket *socket)
{
    // The socket is the context object, so the connection ends with it and the captured pointer is
    // not used after its deletion. A second call for the same socket would write each status
    // twice.
    connect(this, &RemoteControl::statusChanged, socket, [this, socket] {
        // A change can still arrive after the client has gone but before the socket is deleted.
        if (socket->state() == QLocalSocket::ConnectedState)
            writeLine(socket, status());
    });
}
