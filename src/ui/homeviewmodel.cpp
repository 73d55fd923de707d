/*
 * Gives the home screen its values by asking the shared state and the connection each time, and
 * passes their change signals on under its own names. Only the motion and foreground flags are
 * stored here. The connection can be attached, swapped or missing at any time, so the getters that
 * need it fall back to false or a zero amount. Presses and the Enter key both end in toggle, which
 * starts a connect or a disconnect.
 */
#include "homeviewmodel.h"

#include "connection/formatbytes.h"
#include "connection/powerguard.h"
#include "connectioncontrols.h"
#include "core/appstate.h"
#include "reducedmotion.h"
#include "ringanimation.h"
#include "singletoninstance.h"
#include "statustext.h"
#include "tipsheight.h"

#include <QGuiApplication>

// Members are initialised in declaration order, so the system setting is read once and copied into
// the second flag. Both start equal, and only a later change of the system setting counts as one.
HomeViewModel::HomeViewModel(AppState *state, ConnectionControls *connection, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_reducedMotion(systemPrefersReducedMotion())
    , m_systemReducedMotion(m_reducedMotion)
{
    connect(state, &AppState::vpnStateChanged, this, &HomeViewModel::stateChanged);
    connect(state, &AppState::configChanged, this, &HomeViewModel::configChanged);
    // The cast yields null when the program runs on a plain QCoreApplication; appActive then keeps
    // its initial true unless it is set from elsewhere.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState appState) {
                    setAppActive(appState == Qt::ApplicationActive);
                    // A setting changed while the app was away shows on return.
                    if (appState == Qt::ApplicationActive)
                        followSystemReducedMotion();
                });
    }
    watchDesktopAnimationSetting(this, [this] { followSystemReducedMotion(); });
    setConnection(connection);
}

HomeViewModel *HomeViewModel::create(QQmlEngine *, QJSEngine *jsEngine)
{
    return SingletonInstance<HomeViewModel>::forEngine(jsEngine);
}

void HomeViewModel::registerInstance(HomeViewModel *instance)
{
    SingletonInstance<HomeViewModel>::set(instance);
}

void HomeViewModel::setConnection(ConnectionControls *connection)
{
    if (m_connection == connection)
        return;
    // The old connection is cut off first, or its signals would keep reaching this object beside
    // the new one's. The pointer is already null if that connection was destroyed.
    if (m_connection)
        m_connection->disconnect(this);
    m_connection = connection;
    if (connection) {
        connect(connection, &ConnectionControls::isBusyChanged, this, &HomeViewModel::isBusyChanged);
        // Reconnecting has no property of its own, but canToggle depends on it, so its change is
        // announced through stateChanged.
        connect(connection, &ConnectionControls::isAutoReconnectingChanged, this, &HomeViewModel::stateChanged);
        connect(connection, &ConnectionControls::isInitializingChanged, this, &HomeViewModel::isInitializingChanged);
        connect(connection, &ConnectionControls::trafficTextChanged, this, &HomeViewModel::trafficTextChanged);
    }
    // The new connection may differ from the old in any of these values without sending a signal
    // itself, so the views are told to read them again.
    Q_EMIT isBusyChanged();
    Q_EMIT stateChanged();
    Q_EMIT isInitializingChanged();
    Q_EMIT trafficTextChanged();
}

bool HomeViewModel::isInitializing() const
{
    return m_connection && m_connection->isInitializing();
}

bool HomeViewModel::isBusy() const
{
    return m_connection && m_connection->isBusy();
}

bool HomeViewModel::isAutoReconnecting() const
{
    return m_connection && m_connection->isAutoReconnecting();
}

bool HomeViewModel::isConnected() const
{
    return m_state->vpnState() == TunnelStage::Connected;
}

bool HomeViewModel::canToggle() const
{
    return powerToggleAllowed(m_state->vpnState(), isAutoReconnecting());
}

QString HomeViewModel::statusText() const
{
    return getStatusText(m_state->vpnState());
}

QString HomeViewModel::trafficText() const
{
    return m_connection ? m_connection->trafficText() : formatBytes(0);
}

bool HomeViewModel::showRegionSelector() const
{
    return m_state->config().regions().has_value();
}

void HomeViewModel::setReducedMotion(bool on)
{
    if (m_reducedMotion == on)
        return;
    m_reducedMotion = on;
    Q_EMIT reducedMotionChanged();
}

// The comparison is with the last system reading, not with the value in use. Example: the system
// says off and the user sets on by hand; returning to the application with the system still off
// leaves it on.
void HomeViewModel::followSystemReducedMotion()
{
    const bool system = systemPrefersReducedMotion();
    if (system == m_systemReducedMotion)
        return;
    m_systemReducedMotion = system;
    setReducedMotion(system);
}

void HomeViewModel::setAppActive(bool active)
{
    if (m_appActive == active)
        return;
    m_appActive = active;
    Q_EMIT appActiveChanged();
}

void HomeViewModel::toggle(bool wantConnected)
{
    if (!m_connection)
        return;
    if (wantConnected)
        m_connection->startConnect();
    else
        m_connection->startDisconnect();
}

bool HomeViewModel::handleEnterKey()
{
    // Refused while the connection is busy, so a second Enter cannot start another request on top
    // of a running one. The direction is the opposite of the present state.
    if (!m_connection || !canToggle() || isBusy())
        return false;
    toggle(!isConnected());
    return true;
}

bool HomeViewModel::handleKey(int key, int modifiers, bool isAutoRepeat)
{
    // The keypad's Enter arrives as Key_Enter (with the keypad modifier).
    if (key != Qt::Key_Return || (modifiers & Qt::KeypadModifier) || isAutoRepeat)
        return false;
    return handleEnterKey();
}

double HomeViewModel::calculateTipsMaxHeight(double availableHeight) const
{
    // The leading :: selects the free function; without it the name would find this method again
    // and recurse without end.
    return ::calculateTipsMaxHeight(availableHeight);
}

bool HomeViewModel::shouldAnimateRings(bool canToggle, bool isConnected, bool appActive, bool covered,
                                       bool reducedMotion) const
{
    return ::shouldAnimateRings({canToggle, isConnected, appActive, covered, reducedMotion});
}

bool HomeViewModel::ringsVisible(bool canToggle, bool isConnected) const
{
    return ::ringsVisible(canToggle, isConnected);
}
