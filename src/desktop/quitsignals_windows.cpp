#include "quitsignals.h"

// On Windows the console's Ctrl+C ends the process; the window's own quit
// path disconnects first.
QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
}

QuitSignals::~QuitSignals() = default;
