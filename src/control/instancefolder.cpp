#include "instancefolder.h"

#include <cstdint>
#include <cstdio>

namespace InstanceFolder {

std::string instanceKey(std::string_view preferencesFile)
{
    // FNV-1a, 64 bits: stable across builds and trivially the same on both
    // sides. Not a secret: the folder's permissions keep others out.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : preferencesFile) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string socketPath(const std::string &folder, std::string_view preferencesFile)
{
    return folder + '/' + instanceKey(preferencesFile) + ".sock";
}

std::string lockPath(const std::string &folder, std::string_view preferencesFile)
{
    return folder + '/' + instanceKey(preferencesFile) + ".lock";
}

} // namespace InstanceFolder
