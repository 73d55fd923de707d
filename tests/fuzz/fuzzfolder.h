#pragma once

// A private folder for a fuzz target's files, in /dev/shm where it exists (a
// target writes a file per input). It is removed when the target ends; one
// that a crashed run left is removed by the next run of the same target
// (each folder names the process that made it).

#include <QDir>
#include <QDirIterator>
#include <QString>

#include <csignal>
#include <cerrno>
#include <unistd.h>

inline QString fuzzFolder(const QString &target)
{
    struct Folder {
        QString path;
        ~Folder()
        {
            if (!path.isEmpty())
                QDir(path).removeRecursively();
        }
    };
    static Folder folder;
    if (!folder.path.isEmpty())
        return folder.path;

    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    const QString prefix = QStringLiteral("tovra-fuzz-") + target + QLatin1Char('-');
    // Folders of earlier runs of this target that are gone.
    QDirIterator others(base, {prefix + QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    while (others.hasNext()) {
        const QString path = others.next();
        bool isNumber = false;
        const pid_t owner = pid_t(path.section(QLatin1Char('-'), -1).toInt(&isNumber));
        if (isNumber && owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH)
            QDir(path).removeRecursively();
    }
    folder.path = base + QLatin1Char('/') + prefix + QString::number(::getpid());
    QDir().mkpath(folder.path);
    return folder.path;
}
