#pragma once

#include <QString>

// A byte count for people: B, KB, MB or GB in multiples of 1024, at most one
// decimal ("1.5 KB", "1 KB", "1023 B"). Negative or non-finite counts read
// as "0 B".
QString formatBytes(double bytes);
