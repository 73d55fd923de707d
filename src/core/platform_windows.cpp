#include "platform.h"

#include <QCoroProcess>
#include <QProcess>
#include <QSettings>

namespace {

class WindowsPlatform : public Platform
{
public:
    QString platformWord() const override { return QStringLiteral("windows"); }

    QCoro::Task<QString> deviceId() const override
    {
        QSettings registry(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\SQMClient"), QSettings::Registry64Format);
        co_return windowsDeviceId(registry.value(QStringLiteral("MachineId")).toString());
    }

    // "sc DELETE <name>": its exit status and output are of no interest.
    QCoro::Task<> removeTunnelService(QString name) const override
    {
        QProcess process;
        process.setProgram(QStringLiteral("sc"));
        process.setArguments({QStringLiteral("DELETE"), name});
        auto coroProcess = qCoro(process);
        if (co_await coroProcess.start())
            co_await coroProcess.waitForFinished();
    }
};

} // namespace

std::unique_ptr<Platform> Platform::create()
{
    return std::make_unique<WindowsPlatform>();
}
