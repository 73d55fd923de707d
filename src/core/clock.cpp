/*
 * Supplies the system time and one shared Clock, built on first use.
 */
#include "clock.h"

QDateTime Clock::now() const
{
    return QDateTime::currentDateTime();
}

Clock &Clock::system()
{
    static Clock clock;
    return clock;
}
