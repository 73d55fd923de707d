#pragma once

#include "ui/connectioncontrols.h"

// A connection that only shows the flags it is given and ignores actions.
class StaticConnection : public ConnectionControls
{
    Q_OBJECT

public:
    explicit StaticConnection(QString traffic, QObject *parent = nullptr)
        : ConnectionControls(parent)
        , m_traffic(std::move(traffic))
    {
    }

    bool isBusy() const override { return false; }
    bool isAutoReconnecting() const override { return false; }
    bool isInitializing() const override { return false; }
    QString trafficText() const override { return m_traffic; }
    void startConnect() override {}
    void startDisconnect() override {}

private:
    QString m_traffic;
};
