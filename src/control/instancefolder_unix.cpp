#include "instancefolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace InstanceFolder {
namespace {

std::string environmentPath(const char *name)
{
    const char *value = std::getenv(name);
    // Relative values are invalid by the XDG rules and are ignored.
    if (!value || value[0] != '/')
        return {};
    std::string path(value);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string homeFolder()
{
    return environmentPath("HOME");
}

// Empty when `path` is a real folder of this user that nobody else may
// enter; otherwise what is wrong with it.
std::string privateFolderProblem(const std::string &path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return path + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return path + " is not a folder";
    if (info.st_uid != getuid())
        return path + " belongs to another user";
    if ((info.st_mode & 077) != 0)
        return path + " is open to other users";
    return {};
}

// `parent`/tovra, made 0700 when missing and `create`.
Result folderIn(const std::string &parent, bool create)
{
    const std::string path = parent + "/tovra";
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {{}, path + ": " + std::strerror(errno)};
    if (std::string problem = privateFolderProblem(path); !problem.empty())
        return {{}, problem};
    return {path, {}};
}

// mkdir -p with 0700 for the folders it makes (the cache folder may not
// exist yet on a fresh account).
bool makeParents(const std::string &path)
{
    for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

} // namespace

Result resolve(bool create)
{
    const std::string runtime = environmentPath("XDG_RUNTIME_DIR");
    if (!runtime.empty() && privateFolderProblem(runtime).empty())
        return folderIn(runtime, create);

    std::string cache = environmentPath("XDG_CACHE_HOME");
    if (cache.empty()) {
        const std::string home = homeFolder();
        if (home.empty())
            return {{}, "no home folder and no XDG_RUNTIME_DIR"};
        cache = home + "/.cache";
    }
    if (create && !makeParents(cache))
        return {{}, cache + ": " + std::strerror(errno)};
    return folderIn(cache, create);
}

std::string defaultPreferencesFile()
{
    std::string config = environmentPath("XDG_CONFIG_HOME");
    if (config.empty())
        config = homeFolder() + "/.config";
    return config + "/Tovra/preferences.ini";
}

std::size_t maxSocketPathLength()
{
    return sizeof(sockaddr_un::sun_path) - 1;
}

} // namespace InstanceFolder
