#include "platform.h"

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
};

} // namespace

std::unique_ptr<Platform> Platform::create()
{
    return std::make_unique<WindowsPlatform>();
}
