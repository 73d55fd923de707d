#pragma once

// Files for fuzz targets that write one per input, in a private folder in
// /dev/shm where it exists. The folder is removed when the target ends; one
// that a crashed run left is removed by the next run of the same target
// (each folder names the process that made it).

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <csignal>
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

// QSettings caches files by name for the life of the process, and a file
// rewritten within a millisecond at the same size reads as the old one. So
// every name here is used once: a fresh one per input, and a copy under
// another one for what the next start of the program would read.
inline QString freshFileName(const QString &folder)
{
    static qint64 names = 0;
    return folder + QStringLiteral("/p%1.ini").arg(++names);
}

// A preferences file path for one input, in an emptied folder.
inline QString freshPreferencesFile(const QString &target)
{
    QDir folder(fuzzFolder(target));
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
        folder.remove(name);
    return freshFileName(folder.path());
}

// The file as a new process would find it.
inline QString asNextStartFindsIt(const QString &path)
{
    const QString copy = freshFileName(QFileInfo(path).absolutePath());
    QFile::copy(path, copy);
    return copy;
}
