/*
 * Stands in for the real connection in the QML tests. Each setter stores its value before it emits
 * the change signal, so a binding that rereads the getter sees the new value, while the start and
 * select overrides do nothing but record the call for a test to compare.
 */
#pragma once

#include "ui/connectioncontrols.h"

// A connection with settable flags that counts the actions asked of it.
class FakeConnection : public ConnectionControls
{
    Q_OBJECT

public:
    using ConnectionControls::ConnectionControls;

    bool isBusy() const override { return m_busy; }
    bool isAutoReconnecting() const override { return m_autoReconnecting; }
    bool isInitializing() const override { return m_initializing; }
    QString trafficText() const override { return m_traffic; }
    void startConnect() override { ++connects; }
    void startDisconnect() override { ++disconnects; }
    void selectRegion(const QString &regionKey) override { regionChoices.append(regionKey); }

    // Signals even when the value stays the same, so setBusy(false) on a new object still emits.
    void setBusy(bool on)
    {
        m_busy = on;
        Q_EMIT isBusyChanged();
    }
    void setAutoReconnecting(bool on)
    {
        m_autoReconnecting = on;
        Q_EMIT isAutoReconnectingChanged();
    }
    void setInitializing(bool on)
    {
        m_initializing = on;
        Q_EMIT isInitializingChanged();
    }
    void setTraffic(const QString &text)
    {
        m_traffic = text;
        Q_EMIT trafficTextChanged();
    }

    void requirePurchase() { Q_EMIT purchaseRequired(); }

    // Nothing here resets the records, so counts are totals since construction.
    int connects = 0;
    int disconnects = 0;
    QStringList regionChoices;

private:
    bool m_busy = false;
    bool m_autoReconnecting = false;
    bool m_initializing = false;
    QString m_traffic = QStringLiteral("0 B");
};
