#pragma once

#include <QDateTime>

// "Now" for the product. Production code asks a Clock; tests set a ManualClock.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const;
    qint64 nowMs() const { return now().toMSecsSinceEpoch(); }

    // The process-wide system clock.
    static Clock &system();
};

class ManualClock : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime::currentDateTime()) : m_now(std::move(start)) {}
    QDateTime now() const override { return m_now; }
    void set(QDateTime value) { m_now = std::move(value); }
    void advanceSecs(qint64 secs) { m_now = m_now.addSecs(secs); }
    void advanceMs(qint64 ms) { m_now = m_now.addMSecs(ms); }

private:
    QDateTime m_now;
};
