#pragma once

#include <QObject>
#include <QString>

// What the home screen needs from the connection: its flags, the traffic
// text and the two user actions. The views depend on this small surface so
// that they can be exercised without a tunnel behind them.
class ConnectionControls : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool isAutoReconnecting READ isAutoReconnecting NOTIFY isAutoReconnectingChanged)
    Q_PROPERTY(bool isInitializing READ isInitializing NOTIFY isInitializingChanged)
    Q_PROPERTY(QString trafficText READ trafficText NOTIFY trafficTextChanged)

public:
    using QObject::QObject;

    virtual bool isBusy() const = 0;
    virtual bool isAutoReconnecting() const = 0;
    virtual bool isInitializing() const = 0;
    virtual QString trafficText() const = 0;

    // Start the work and return at once; the connection applies its own guards.
    virtual void startConnect() = 0;
    virtual void startDisconnect() = 0;
    // A region chosen in the region selector; the connection applies its own guards.
    virtual void selectRegion(const QString &regionKey) { Q_UNUSED(regionKey); }

Q_SIGNALS:
    void isBusyChanged();
    void isAutoReconnectingChanged();
    void isInitializingChanged();
    void trafficTextChanged();
    // The consent dialog should open (ninja mode, consent not yet given).
    void consentPromptRequested();
    // The subscription has run out: the user needs the profile screen to buy time.
    void purchaseRequired();
};
