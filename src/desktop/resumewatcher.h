#pragma once

#include <QNetworkInformation>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

class ConnectionController;

// Tells the controller when the tunnel deserves a fresh look: when the app
// becomes active again (after being inactive, hidden or suspended, as after
// sleep) and when the system's network changes (a Wi-Fi switch, a cable
// plugged in). Only a GUI application has an application state; a console
// one (the headless face) follows the network alone.
class ResumeWatcher : public QObject
{
    Q_OBJECT
public:
    // Network changes come in bursts; one re-check follows `networkSettle`
    // after the last of them.
    explicit ResumeWatcher(ConnectionController *controller, std::chrono::milliseconds networkSettle = std::chrono::seconds(1),
                           QObject *parent = nullptr);

    // Follows `application`'s state when it has one. Found by name so that
    // this class needs Qt Core only; false for an application without state.
    bool followApplication(QObject *application);
    // Follows the system's network through Qt's network information, when a
    // backend for this system loads; false otherwise.
    bool followNetwork();

public Q_SLOTS:
    void onApplicationStateChanged(Qt::ApplicationState state);
    void onReachabilityChanged(QNetworkInformation::Reachability reachability);
    void onTransportMediumChanged(QNetworkInformation::TransportMedium medium);

private:
    void scheduleNetworkCheck();

    QPointer<ConnectionController> m_controller;
    QTimer m_networkSettle;
    bool m_offline = false;
};
