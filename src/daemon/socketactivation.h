#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The listening socket systemd hands over when the service is started by its
// socket unit: LISTEN_PID names the process meant, LISTEN_FDS how many
// descriptors follow from 3 on. The service takes exactly one.
namespace SocketActivation {

struct Handover {
    std::optional<int> descriptor; // none: started directly
    QString error;                 // the variables are there but unusable
};

// Reads the two variables as they stand; `self` is this process's id.
Handover fromVariables(const QByteArray &listenPid, const QByteArray &listenFds, qint64 self);

// Reads them from the environment and removes them, so that nothing this
// process starts believes it was activated too.
Handover take();

} // namespace SocketActivation
