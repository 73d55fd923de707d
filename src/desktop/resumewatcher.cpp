/*
 * Watches the application's state and the system's network and turns changes into calls on the
 * controller. A return to the active state calls appResumed at once, while network changes pass
 * through one single-shot timer before networkChanged is called. Nothing is watched until
 * followApplication or followNetwork connects a source.
 */
#include "resumewatcher.h"

#include "connection/connectioncontroller.h"
#include "core/logging.h"

#include <QMetaMethod>

ResumeWatcher::ResumeWatcher(ConnectionController *controller, std::chrono::milliseconds networkSettle, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
{
    m_networkSettle.setSingleShot(true);
    m_networkSettle.setInterval(networkSettle);
    connect(&m_networkSettle, &QTimer::timeout, this, [this] {
        // The controller may have been destroyed while the timer ran.
        if (m_controller)
            m_controller->networkChanged();
    });
}

bool ResumeWatcher::followApplication(QObject *application)
{
    if (!application)
        return false;
    const QMetaObject *source = application->metaObject();
    // The lookup compares text, so the signature must be in Qt's normalized form; a type without
    // this signal gives -1.
    const int signalIndex = source->indexOfSignal("applicationStateChanged(Qt::ApplicationState)");
    if (signalIndex < 0)
        return false;
    const int slotIndex = metaObject()->indexOfSlot("onApplicationStateChanged(Qt::ApplicationState)");
    return bool(connect(application, source->method(signalIndex), this, metaObject()->method(slotIndex)));
}

bool ResumeWatcher::followNetwork()
{
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()) {
        qCInfo(lcConnection) << "No network information for this system; network changes are not followed";
        return false;
    }
    QNetworkInformation *network = QNetworkInformation::instance();
    connect(network, &QNetworkInformation::reachabilityChanged, this, &ResumeWatcher::onReachabilityChanged);
    connect(network, &QNetworkInformation::transportMediumChanged, this, &ResumeWatcher::onTransportMediumChanged);
    return true;
}

void ResumeWatcher::onApplicationStateChanged(Qt::ApplicationState state)
{
    // The state is only announced when it changes: becoming active always
    // follows one of the other states.
    if (state == Qt::ApplicationActive && m_controller)
        m_controller->appResumed();
}

void ResumeWatcher::onReachabilityChanged(QNetworkInformation::Reachability reachability)
{
    // Without the internet a check can only fail, and that failure would say
    // nothing about the tunnel: look again once the network is back.
    using Reachability = QNetworkInformation::Reachability;
    // Unknown and Site count as online, so a backend that cannot tell does not hold the checks
    // back.
    m_offline = reachability == Reachability::Disconnected || reachability == Reachability::Local;
    scheduleNetworkCheck();
}

void ResumeWatcher::onTransportMediumChanged(QNetworkInformation::TransportMedium medium)
{
    Q_UNUSED(medium);
    scheduleNetworkCheck();
}

void ResumeWatcher::scheduleNetworkCheck()
{
    // Starting a running timer restarts it: with 1000 ms, changes at 0, 400 and 900 ms give one
    // check at 1900 ms. Going offline cancels a pending check.
    if (m_offline)
        m_networkSettle.stop();
    else
        m_networkSettle.start();
}
