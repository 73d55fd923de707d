/*
 * Asks the kernel who is at the other end of a local socket and decides whether that user may talk
 * to the daemon. allows() judges the credentials that of() reads: root passes at once, anyone else
 * must belong to the configured group. A lookup that fails along the way ends in a refusal.
 */
#include "peercredentials.h"

#include <QByteArray>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

std::optional<PeerCredentials> PeerCredentials::of(int socketDescriptor)
{
    ucred cred{};
    socklen_t length = sizeof cred;
    if (socketDescriptor < 0 || getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0
        || length != sizeof cred)
        return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

PeerPolicy::PeerPolicy(QString groupName)
    : m_groupName(std::move(groupName))
{
}

std::optional<gid_t> PeerPolicy::groupId() const
{
    const QByteArray name = m_groupName.toLocal8Bit();
    group entry{};
    group *found = nullptr;
    std::vector<char> buffer(16384);
    if (name.isEmpty() || getgrnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->gr_gid;
}

bool PeerPolicy::allows(const PeerCredentials &peer) const
{
    // Tested before the group lookup, so root gets in even when the group does not exist.
    if (peer.uid == 0)
        return true;
    const auto gid = groupId();
    if (!gid)
        return false;
    if (peer.gid == *gid)
        return true;
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(peer.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    int count = 64;
    std::vector<gid_t> groups(count);
    // If 64 places are too few, the call fails but leaves the needed number in count, which sizes
    // the list for the second try.
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(count);
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(count);
    for (const gid_t g : groups) {
        if (g == *gid)
            return true;
    }
    return false;
}
