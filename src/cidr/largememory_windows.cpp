/*
 * Reserves and commits each large buffer in one VirtualAlloc call; VirtualFree releases it whole,
 * so its size goes unused.
 */
#include "largememory.h"

#include <windows.h>

namespace CidrText {

void *mapLargeMemory(size_t bytes)
{
    void *memory = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!memory)
        throw std::bad_alloc();
    return memory;
}

void unmapLargeMemory(void *memory, size_t /*bytes*/)
{
    ::VirtualFree(memory, 0, MEM_RELEASE);
}

} // namespace CidrText
