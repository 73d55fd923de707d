#pragma once

#include <cstdio>
#include <cstdlib>

// Ends the run at a broken property, naming the line of the check.
inline void check(bool condition, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (condition)
        return;
    std::fprintf(stderr, "%s:%d: property does not hold\n", file, line);
    std::abort();
}
