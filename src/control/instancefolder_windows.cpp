#include "instancefolder.h"

#include <cstdlib>
#include <direct.h>

// On Windows the lock lives in the user's own local application data folder
// and the socket is a named pipe, which the client's server restricts to the
// user; tovractl's control commands are for Linux.
namespace InstanceFolder {

Result resolve(bool create)
{
    const char *local = std::getenv("LOCALAPPDATA");
    if (!local || !*local)
        return {{}, "LOCALAPPDATA is not set"};
    const std::string path = std::string(local) + "\\Tovra";
    if (create)
        _mkdir(path.c_str());
    return {path, {}};
}

std::string defaultPreferencesFile()
{
    const char *local = std::getenv("LOCALAPPDATA");
    return std::string(local ? local : "") + "\\Tovra\\preferences.ini";
}

std::size_t maxSocketPathLength()
{
    return 256;
}

} // namespace InstanceFolder
