#include "platform.h"

#include <QCoroProcess>
#include <QProcess>
#include <QSettings>

#include <windows.h>
#include <shellapi.h>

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

    // Through the shell rather than CreateProcess, so that an installer that
    // asks for administrator rights gets the elevation prompt instead of
    // failing with ERROR_ELEVATION_REQUIRED.
    bool startInstaller(const QString &path, const QStringList &arguments) const override
    {
        QStringList quoted;
        for (const QString &argument : arguments)
            quoted.append(argument.contains(QLatin1Char(' ')) ? QLatin1Char('"') + argument + QLatin1Char('"') : argument);
        const std::wstring file = path.toStdWString();
        const std::wstring parameters = quoted.join(QLatin1Char(' ')).toStdWString();
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = SEE_MASK_NOASYNC;
        info.lpVerb = L"open";
        info.lpFile = file.c_str();
        info.lpParameters = parameters.c_str();
        info.nShow = SW_SHOWNORMAL;
        return ShellExecuteExW(&info) != FALSE;
    }
};

} // namespace

std::unique_ptr<Platform> Platform::create()
{
    return std::make_unique<WindowsPlatform>();
}
