#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

// What differs between the operating systems the client runs on.
class Platform
{
public:
    virtual ~Platform() = default;

    // "windows" or "linux": sent to the service and matched by ninja mode.
    virtual QString platformWord() const = 0;
    // The identifier of this installation, already cleaned (cleanDeviceId).
    virtual QCoro::Task<QString> deviceId() const = 0;
    // The operating system's locale name, unchanged ("ru_RU").
    virtual QString localeName() const;
    // Removes the system service that carried a stopped tunnel. Its outcome
    // does not matter to the caller; on Linux the tunnel backend cleans up
    // after itself when it stops, so there is nothing to do.
    virtual QCoro::Task<> removeTunnelService(QString name) const;
    // Starts a downloaded installer as a process of its own that outlives
    // the client. False when it could not be started.
    virtual bool startInstaller(const QString &path, const QStringList &arguments) const;
    // Ends the program with `code` as soon as control is back in the event
    // loop.
    virtual void exitProcess(int code) const;

    // The platform the program was built for.
    static std::unique_ptr<Platform> create();
};

// Removes every run of characters other than ASCII letters, digits, "_" and ",".
QString cleanDeviceId(const QString &raw);

// The Windows form of the device id: "win_" and the registry's MachineId.
QString windowsDeviceId(const QString &machineId);

// The Linux form: "linux_" and the contents of /etc/machine-id.
QString linuxDeviceId(const QString &machineIdFileContents);
