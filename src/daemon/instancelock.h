#pragma once

#include <QString>

// One service per tunnel interface: an exclusive lock on a file in the
// runtime folder, held for the life of the process (the kernel lets go when
// it ends, also when it is killed). A second daemon would tear the first
// one's tunnel down as the leftovers of a crash, and --lift-protection would
// pull the block from under a running service.
class InstanceLock
{
public:
    InstanceLock() = default;
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;
    ~InstanceLock();

    // Takes the lock at `path` (made when missing) and writes this
    // process's id into it. Returns an error sentence naming the holder's
    // process id when another process has it, or empty.
    QString take(const QString &path);

private:
    int m_fd = -1;
};
