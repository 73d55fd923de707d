/*
 * Turns systemd's activation variables into a descriptor, an error or neither. fromVariables()
 * only judges the values it is given, while take() feeds it the real environment and prepares the
 * descriptor for use.
 */
#include "socketactivation.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace SocketActivation {

namespace {
constexpr int firstDescriptor = 3;
}

Handover fromVariables(const QByteArray &listenPid, const QByteArray &listenFds, qint64 self)
{
    if (listenPid.isEmpty())
        return {};
    bool pidOk = false;
    const qint64 pid = listenPid.toLongLong(&pidOk);
    if (!pidOk || pid != self)
        return {}; // meant for another process
    bool countOk = false;
    const int count = listenFds.toInt(&countOk);
    if (!countOk || count < 1)
        return {std::nullopt, QStringLiteral("LISTEN_FDS does not name any socket")};
    if (count != 1)
        return {std::nullopt, QStringLiteral("the socket unit passed %1 sockets; it must pass exactly one").arg(count)};
    return {firstDescriptor, {}};
}

Handover take()
{
    const Handover handover = fromVariables(qgetenv("LISTEN_PID"), qgetenv("LISTEN_FDS"), ::getpid());
    // Runs whatever the verdict was, so variables meant for another process go too.
    for (const char *name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"})
        ::unsetenv(name);
    // Without this flag, programs this process executes would inherit the listening socket.
    if (handover.descriptor)
        ::fcntl(*handover.descriptor, F_SETFD, FD_CLOEXEC);
    return handover;
}

} // namespace SocketActivation
