#pragma once

#include <string>
#include <string_view>

// Where a user's running client keeps its single-instance lock and the
// control socket tovractl talks to: a folder that only this user can enter,
// so no other local user can plant a lock or a socket there. Plain C++ (no
// Qt): tovractl finds the socket the same way the client makes it.
namespace InstanceFolder {

struct Result {
    std::string path;  // the folder, without a trailing separator; empty on error
    std::string error; // why no folder could be had
};

// The folder, made when missing: "tovra" in $XDG_RUNTIME_DIR when that names
// a folder of this user that nobody else may enter; otherwise (unset, or not
// private) "tovra" in the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache), which no other user can write either. A folder that exists but
// is a link, belongs to another user or is open to others is refused, never
// repaired. `create` false only looks (tovractl must not make folders).
Result resolve(bool create);

// The preferences file the client uses when nothing else is given
// ($XDG_CONFIG_HOME, else ~/.config, then "Tovra/preferences.ini").
std::string defaultPreferencesFile();

// The name both files share for one preferences store: 16 hex digits of a
// hash of its path, so clients with different stores (tests) do not meet.
std::string instanceKey(std::string_view preferencesFile);

// <folder>/<key>.sock and <folder>/<key>.lock.
std::string socketPath(const std::string &folder, std::string_view preferencesFile);
std::string lockPath(const std::string &folder, std::string_view preferencesFile);

// The longest socket path the platform takes (sun_path less its NUL).
std::size_t maxSocketPathLength();

} // namespace InstanceFolder
