#include "vpnhealthmonitor.h"

#include "core/apperror.h"
#include "core/logging.h"

#include <QPointer>

VpnHealthMonitor::VpnHealthMonitor(ShouldCheck shouldCheck, Probe probe, OnUnhealthy onUnhealthy, OnFailure onFailure,
                                   std::chrono::milliseconds interval, int maxFailures, QObject *parent)
    : QObject(parent)
    , m_shouldCheck(std::move(shouldCheck))
    , m_probe(std::move(probe))
    , m_onUnhealthy(std::move(onUnhealthy))
    , m_onFailure(std::move(onFailure))
    , m_interval(interval)
    , m_maxFailures(maxFailures)
{
    // The tick does not wait for the check; a check still in flight at the
    // next tick makes that tick do nothing.
    connect(&m_timer, &QTimer::timeout, this, [this] { check(); });
}

void VpnHealthMonitor::start()
{
    if (isRunning())
        return;
    m_timer.start(m_interval);
}

void VpnHealthMonitor::stop()
{
    m_timer.stop();
    ++m_generation;
    m_failures = 0;
}

bool VpnHealthMonitor::askShouldCheck() const
{
    if (!m_shouldCheck)
        return true;
    try {
        return m_shouldCheck();
    } catch (...) {
        qCWarning(lcHealth).noquote() << "Health check condition failed: " + errorText(std::current_exception());
        return false;
    }
}

QCoro::Task<> VpnHealthMonitor::check()
{
    if (!isRunning() || m_isChecking)
        co_return;
    QPointer<VpnHealthMonitor> self(this);
    if (!askShouldCheck() || !self || !isRunning())
        co_return;

    const quint64 generation = m_generation;
    m_isChecking = true;

    // A copy, so that the probe's captures outlive a monitor destroyed
    // while the probe runs.
    const Probe probe = m_probe;
    bool healthy = false;
    try {
        if (probe)
            healthy = co_await probe();
    } catch (...) {
        qCInfo(lcHealth).noquote() << "Health probe failed: " + errorText(std::current_exception());
        healthy = false;
    }
    if (!self)
        co_return;

    // A stop (or a stop and a start) meanwhile, or a condition that no
    // longer holds, drops the result. shouldCheck() may itself stop us.
    if (m_generation != generation) {
        m_isChecking = false;
        co_return;
    }
    const bool stillWanted = askShouldCheck();
    if (!self)
        co_return;
    if (!stillWanted || m_generation != generation) {
        m_isChecking = false;
        co_return;
    }

    if (healthy) {
        m_failures = 0;
        m_isChecking = false;
        co_return;
    }

    try {
        ++m_failures;
        if (m_onFailure)
            m_onFailure(m_failures);
        if (!self)
            co_return;
        if (m_failures >= m_maxFailures) {
            stop();
            // Copied for the same reason as the probe.
            const OnUnhealthy onUnhealthy = m_onUnhealthy;
            if (onUnhealthy)
                co_await onUnhealthy();
        }
    } catch (...) {
        qCWarning(lcHealth).noquote() << "Health check handler failed: " + errorText(std::current_exception());
    }
    if (self)
        m_isChecking = false;
}
