#pragma once

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// A periodic checker with a failure threshold. It knows nothing of tunnels:
// the owner hands in what to ask, how to probe and what to do about it.
//
// While running, every `interval` (the first one period after start()) it
// runs check(): when `shouldCheck` allows it, `probe` runs; a false result or
// an exception counts as one failure and `onFailure` is told the new count; a
// true result resets the count. When the count reaches `maxFailures` the
// monitor stops itself and then awaits `onUnhealthy`; a new start() is needed
// afterwards.
//
// At most one check is in flight. A stop (or a stop and a new start) while a
// probe runs makes that probe's result count for nothing. Errors thrown by
// the callbacks are logged and swallowed. The monitor may be destroyed while
// a check is in flight; the check then ends at its next step without touching
// it. The callbacks given at construction are copied into a running check, so
// their captures live as long as the check needs them.
class VpnHealthMonitor : public QObject
{
    Q_OBJECT

public:
    using ShouldCheck = std::function<bool()>;
    using Probe = std::function<QCoro::Task<bool>()>;
    using OnUnhealthy = std::function<QCoro::Task<>()>;
    using OnFailure = std::function<void(int)>;

    VpnHealthMonitor(ShouldCheck shouldCheck, Probe probe, OnUnhealthy onUnhealthy, OnFailure onFailure,
                     std::chrono::milliseconds interval, int maxFailures, QObject *parent = nullptr);

    // Starts the periodic checks; does nothing when already running.
    void start();
    // Stops the checks and resets the failure count. Safe at any time, also
    // when stopped and from inside a check or a callback.
    void stop();
    // One check. Does nothing while stopped or while another check is in
    // flight. Never throws.
    QCoro::Task<> check();

    bool isRunning() const { return m_timer.isActive(); }
    int failures() const { return m_failures; }
    bool isChecking() const { return m_isChecking; }

private:
    // shouldCheck(), with an exception counting as "no".
    bool askShouldCheck() const;

    const ShouldCheck m_shouldCheck;
    const Probe m_probe;
    const OnUnhealthy m_onUnhealthy;
    const OnFailure m_onFailure;
    const std::chrono::milliseconds m_interval;
    const int m_maxFailures;

    QTimer m_timer;
    bool m_isChecking = false;
    quint64 m_generation = 0;
    int m_failures = 0;
};
