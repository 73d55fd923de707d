/*
 * Prepares the folders the service keeps its files in, and clears the path of a new socket. Both
 * entry points look at the path itself, not at what a symlink in its last part leads to. The
 * folder's checks and changes go through one open descriptor, so the folder that passes is the one
 * whose owner and mode are set.
 */
#include "dedicatedfolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// What else the folder holds that the service did not put there: the first
// such name, or empty.
QString foreignEntry(int folder)
{
    // closedir() closes the descriptor it was given, so the listing gets a duplicate and prepare()
    // can go on using `folder`.
    const int copy = ::dup(folder);
    DIR *listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    // A folder that cannot be listed is refused: this text is not empty, so prepare() takes it for
    // a foreign entry.
    if (!listing)
        return QStringLiteral("(unreadable)");
    QString found;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat info{};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        if (S_ISSOCK(info.st_mode) || (S_ISREG(info.st_mode) && name.startsWith("state-")))
            continue;
        found = QFile::decodeName(name);
        break;
    }
    ::closedir(listing);
    return found;
}

} // namespace

namespace DedicatedFolder {

QString prepare(const QString &path, std::optional<gid_t> group, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info{};
    if (::lstat(name.constData(), &info) != 0) {
        // Only a missing path is created; the new folder then goes through the same checks as an
        // old one.
        if (errno != ENOENT)
            return QStringLiteral("cannot look at %1: %2").arg(path, errnoText());
        if (!QDir().mkpath(path))
            return QStringLiteral("cannot create %1").arg(path);
    }
    const int folder = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return QStringLiteral("%1 is not a folder (or is a symlink): %2").arg(path, errnoText());
    // The first failing test decides the message, and owner and mode are touched only after every
    // test has passed.
    QString error;
    if (::fstat(folder, &info) != 0)
        error = QStringLiteral("cannot look at %1: %2").arg(path, errnoText());
    else if (info.st_uid != ::geteuid())
        error = QStringLiteral("%1 is not owned by root; give the service a folder of its own").arg(path);
    else if (info.st_mode & (S_IWGRP | S_IWOTH))
        error = QStringLiteral("%1 is writable by others; give the service a folder of its own").arg(path);
    else if (const QString foreign = foreignEntry(folder); !foreign.isEmpty())
        error = QStringLiteral("%1 holds \"%2\", which is not the service's; give the service a folder of its own").arg(path, foreign);
    else if ((::geteuid() == 0 && ::fchown(folder, 0, group.value_or(0)) != 0) || ::fchmod(folder, mode) != 0)
        error = QStringLiteral("cannot set the owner and mode of %1: %2").arg(path, errnoText());
    ::close(folder);
    return error;
}

QString clearSocketPath(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info{};
    if (::lstat(name.constData(), &info) != 0)
        return errno == ENOENT ? QString() : QStringLiteral("cannot look at %1: %2").arg(path, errnoText());
    // A symlink to a socket is refused too, since lstat() describes the link.
    if (!S_ISSOCK(info.st_mode))
        return QStringLiteral("%1 is there and is not a socket; it is left as it is").arg(path);
    if (::unlink(name.constData()) != 0)
        return QStringLiteral("cannot remove the old socket %1: %2").arg(path, errnoText());
    return {};
}

} // namespace DedicatedFolder
