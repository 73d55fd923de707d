#include "largememory.h"

#include <cstdint>

#include <sys/mman.h>

namespace CidrText {

void *mapLargeMemory(size_t bytes)
{
    // Mapped with a unit to spare, then trimmed to an aligned run, so that
    // the system can back it with huge pages.
    const size_t reserved = bytes + kLargeMemoryUnit;
    void *mapping = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        throw std::bad_alloc();
    char *const start = static_cast<char *>(mapping);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
    char *const aligned = start + ((kLargeMemoryUnit - address % kLargeMemoryUnit) % kLargeMemoryUnit);
    if (aligned != start)
        ::munmap(start, size_t(aligned - start));
    if (char *const end = start + reserved; aligned + bytes != end)
        ::munmap(aligned + bytes, size_t(end - (aligned + bytes)));
#ifdef MADV_HUGEPAGE
    ::madvise(aligned, bytes, MADV_HUGEPAGE); // a hint: without huge pages it works as well
#endif
    return aligned;
}

void unmapLargeMemory(void *memory, size_t bytes)
{
    ::munmap(memory, bytes);
}

} // namespace CidrText
