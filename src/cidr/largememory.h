#pragma once

// Memory for the large buffers of a large list, straight from the system and
// in huge pages where it has them: a list of a million lines fills megabytes
// at once, and taking them 4 KiB page by page costs more than the work done
// on them. Smaller buffers come from the ordinary heap.

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace CidrText {

// Requests of at least this many bytes are mapped whole, rounded up to it.
inline constexpr size_t kLargeMemoryUnit = size_t(2) << 20;

// Maps `bytes` (a multiple of kLargeMemoryUnit) of zeroed, writable memory
// aligned to kLargeMemoryUnit; throws std::bad_alloc when it cannot.
void *mapLargeMemory(size_t bytes);
void unmapLargeMemory(void *memory, size_t bytes);

struct LargeMemoryRelease {
    size_t mappedBytes = 0; // 0: from the heap

    void operator()(void *memory) const
    {
        if (mappedBytes > 0)
            unmapLargeMemory(memory, mappedBytes);
        else
            ::operator delete(memory);
    }
};

template<typename T>
using LargeArray = std::unique_ptr<T[], LargeMemoryRelease>;

// Room for `count` elements, left uninitialised.
template<typename T>
LargeArray<T> allocateLarge(size_t count)
{
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
    if (count > size_t(-1) / sizeof(T) - kLargeMemoryUnit)
        throw std::bad_alloc();
    const size_t bytes = count * sizeof(T);
    if (bytes < kLargeMemoryUnit)
        return LargeArray<T>(static_cast<T *>(::operator new(bytes)), LargeMemoryRelease{});
    const size_t mapped = (bytes + kLargeMemoryUnit - 1) / kLargeMemoryUnit * kLargeMemoryUnit;
    return LargeArray<T>(static_cast<T *>(mapLargeMemory(mapped)), LargeMemoryRelease{mapped});
}

} // namespace CidrText
