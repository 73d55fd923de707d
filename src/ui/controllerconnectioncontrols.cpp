/*
 * Adapts the connection controller to the small interface the views use. Signals are passed
 * straight on, and getters and actions are forwarded at the moment of the call, so no state is
 * copied here that could become stale. Without a controller the getters give idle values and the
 * actions do nothing.
 */
#include "controllerconnectioncontrols.h"

#include "connection/connectioncontroller.h"
#include "connection/formatbytes.h"

ControllerConnectionControls::ControllerConnectionControls(ConnectionController *controller, QObject *parent)
    : ConnectionControls(parent)
    , m_controller(controller)
{
    // Signal is connected to signal, so a view told of a change reads the new value back through
    // the getters below. Qt drops these connections when either object is destroyed.
    connect(controller, &ConnectionController::isBusyChanged, this, &ConnectionControls::isBusyChanged);
    connect(controller, &ConnectionController::isAutoReconnectingChanged, this,
            &ConnectionControls::isAutoReconnectingChanged);
    connect(controller, &ConnectionController::isInitializingChanged, this, &ConnectionControls::isInitializingChanged);
    connect(controller, &ConnectionController::trafficTextChanged, this, &ConnectionControls::trafficTextChanged);
    connect(controller, &ConnectionController::consentPromptRequested, this, &ConnectionControls::consentPromptRequested);
    connect(controller, &ConnectionController::purchaseRequired, this, &ConnectionControls::purchaseRequired);
}

bool ControllerConnectionControls::isBusy() const
{
    return m_controller && m_controller->isBusy();
}

bool ControllerConnectionControls::isAutoReconnecting() const
{
    return m_controller && m_controller->isAutoReconnecting();
}

bool ControllerConnectionControls::isInitializing() const
{
    return m_controller && m_controller->isInitializing();
}

QString ControllerConnectionControls::trafficText() const
{
    // Formats zero bytes without a controller, so the view has a text of the usual form instead of
    // an empty string.
    return m_controller ? m_controller->trafficText() : formatBytes(0);
}

void ControllerConnectionControls::startConnect()
{
    if (m_controller)
        m_controller->startConnect();
}

void ControllerConnectionControls::startDisconnect()
{
    if (m_controller)
        m_controller->startDisconnect();
}

void ControllerConnectionControls::selectRegion(const QString &regionKey)
{
    // Replaces the base class's version, which ignores the region.
    if (m_controller)
        m_controller->selectRegion(regionKey);
}
