/*
 * Mounts a small tmpfs over a temporary folder, so that tests can run into a really full disk. The
 * process first moves into a mount namespace of its own; how that went is kept in one text shared
 * by the whole process, and the constructor mounts only while that text is empty. fill() then uses
 * up the free space with a single file, which release() deletes.
 */
#include "tinydisk.h"

#include <QFile>

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <cerrno>
#include <cstring>

namespace {

// Starts out non-empty, so a TinyDisk made before the namespace exists mounts nothing.
QString &namespaceFailure()
{
    static QString reason = QStringLiteral("TinyDisk::enterPrivateMountNamespace() was not called");
    return reason;
}

const QString fillerName = QStringLiteral(".filler");

} // namespace

void TinyDisk::enterPrivateMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        namespaceFailure() = QStringLiteral("no private mount namespace (needs root): %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // Mounts made here must not reach the rest of the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        namespaceFailure() = QStringLiteral("mounts cannot be made private: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    namespaceFailure().clear();
}

QString TinyDisk::unavailableReason()
{
    return namespaceFailure();
}

TinyDisk::TinyDisk(qint64 bytes)
{
    if (!unavailableReason().isEmpty() || !m_dir.isValid())
        return;
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    m_mounted = ::mount("tovra-tinydisk", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
}

TinyDisk::~TinyDisk()
{
    // MNT_DETACH works even while files on the disk are open. m_dir is destroyed after this body,
    // when its folder is no longer a mount point and can be removed.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

qint64 TinyDisk::freeBytes() const
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(m_dir.path()).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

bool TinyDisk::fill(qint64 bytesLeft)
{
    const qint64 take = freeBytes() - bytesLeft;
    if (!m_mounted || take < 0)
        return false;
    QFile filler(filePath(fillerName));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray block(4096, 'f');
    // For take = 10000 the writes are 4096, 4096 and 1808 bytes.
    for (qint64 done = 0; done < take; done += block.size()) {
        if (filler.write(block.constData(), qMin<qint64>(block.size(), take - done)) <= 0)
            return false;
    }
    // QFile buffers its writes, so a full disk may show only here.
    return filler.flush();
}

void TinyDisk::release()
{
    QFile::remove(filePath(fillerName));
}
