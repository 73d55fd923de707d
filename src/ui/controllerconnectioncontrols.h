/*
 * Declares the adapter through which views written against ConnectionControls drive the real
 * controller.
 */
#pragma once

#include "connectioncontrols.h"

#include <QPointer>

class ConnectionController;

// ConnectionControls over the real ConnectionController.
class ControllerConnectionControls : public ConnectionControls
{
    Q_OBJECT

public:
    explicit ControllerConnectionControls(ConnectionController *controller, QObject *parent = nullptr);

    bool isBusy() const override;
    bool isAutoReconnecting() const override;
    bool isInitializing() const override;
    QString trafficText() const override;
    void startConnect() override;
    void startDisconnect() override;
    void selectRegion(const QString &regionKey) override;

private:
    // Not owned. The pointer becomes null by itself when the controller is destroyed, and the null
    // checks in the methods rely on that.
    QPointer<ConnectionController> m_controller;
};
