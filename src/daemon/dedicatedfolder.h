#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

// The service's socket and runtime folders are its own: it makes them, or
// takes an existing one only when nobody else could have put anything
// there, and never changes the owner or mode of a folder that is not
// dedicated to it (such as /run or /tmp).
namespace DedicatedFolder {

// Makes `path` (and missing parents) when it is not there. An existing one
// must be a folder, not a symlink, owned by this process's user (root),
// writable by no group or others, and hold nothing but sockets and files
// named "state-*" (what the service keeps there). Then it gets `group`
// (when running as root) and `mode`. Returns an error sentence, or empty.
QString prepare(const QString &path, std::optional<gid_t> group, mode_t mode);

// Clears the way for a new socket at `path`: removes an old socket there,
// and refuses when anything else is. Returns an error sentence, or empty.
QString clearSocketPath(const QString &path);

} // namespace DedicatedFolder
