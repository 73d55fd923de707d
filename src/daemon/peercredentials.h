#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

// Who is at the other end of a local socket, as the kernel says.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;

    static std::optional<PeerCredentials> of(int socketDescriptor);
};

// The daemon's rule: root, or a member of one group (primary or
// supplementary in the user database).
class PeerPolicy
{
public:
    explicit PeerPolicy(QString groupName);

    QString groupName() const { return m_groupName; }
    // The group's id; none when the group does not exist (only root may talk).
    std::optional<gid_t> groupId() const;
    bool allows(const PeerCredentials &peer) const;

private:
    QString m_groupName;
};
