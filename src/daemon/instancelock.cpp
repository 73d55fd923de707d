/*
 * Keeps a second instance from using the same lock file: the file is opened, locked without
 * waiting and filled with the process id, and its descriptor stays open in m_fd because closing it
 * gives up the lock.
 */
#include "instancelock.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString InstanceLock::take(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0)
        return QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before pread() and close(), which may overwrite errno.
        const int error = errno;
        char holder[32] = {};
        const ssize_t got = ::pread(fd, holder, sizeof holder - 1, 0);
        ::close(fd);
        if (error != EWOULDBLOCK)
            return QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
        const QByteArray pid = QByteArray(holder, got > 0 ? int(got) : 0).trimmed();
        return QStringLiteral("another tovra-tunneld (process %1) serves this interface")
            .arg(pid.isEmpty() ? QStringLiteral("unknown") : QString::fromLatin1(pid));
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Written only under the lock, so a refused process leaves the holder's id alone. Emptied
    // first, as 77 written over 12345 would otherwise leave a second line with 45.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
        const int error = errno;
        ::close(fd);
        return QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
    }
    m_fd = fd;
    return {};
}
