/*
 * Turns a tunnel stage into a phrase translated in the "Status" context, with several stages
 * sharing one phrase.
 */
#include "statustext.h"

#include <QCoreApplication>

QString getStatusText(TunnelStage stage)
{
    switch (stage) {
    case TunnelStage::Connected:
        return QCoreApplication::translate("Status", "is working");
    case TunnelStage::Connecting:
        return QCoreApplication::translate("Status", "is connecting");
    case TunnelStage::Disconnecting:
        return QCoreApplication::translate("Status", "is disconnecting");
    case TunnelStage::NoConnection:
    case TunnelStage::Denied:
        return QCoreApplication::translate("Status", "has failed");
    // These stages share the text after the switch. With no default label, a compiler can warn
    // when a new stage is added and not listed.
    case TunnelStage::Disconnected:
    case TunnelStage::WaitingConnection:
    case TunnelStage::Authenticating:
    case TunnelStage::Reconnect:
    case TunnelStage::Preparing:
    case TunnelStage::Exiting:
        break;
    }
    return QCoreApplication::translate("Status", "is awaiting");
}
