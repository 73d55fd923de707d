#pragma once

#include <QString>
#include <QTemporaryDir>

// A real disk that runs out of space: a tmpfs of a few hundred kilobytes
// mounted over a fresh folder. The mount lives in a mount namespace of the
// test's own, so nobody else sees it and it goes when the test ends, even
// when the test crashes.
//
// enterPrivateMountNamespace() must run first thing in main, before any
// thread starts (a namespace entered later holds the calling thread only).
// Without root the namespace cannot be made; unavailableReason() then says
// why, in one line for QSKIP.
class TinyDisk
{
public:
    static void enterPrivateMountNamespace();
    static QString unavailableReason();

    explicit TinyDisk(qint64 bytes);
    ~TinyDisk();
    TinyDisk(const TinyDisk &) = delete;
    TinyDisk &operator=(const TinyDisk &) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    qint64 freeBytes() const;
    // Takes space with a filler file until about `bytesLeft` stay free
    // (tmpfs counts whole pages).
    bool fill(qint64 bytesLeft);
    // Gives the filler's space back.
    void release();

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};
