/*
 * Builds the device id from the first machine id file that opens, read anew on each call, and
 * leaves the remaining operations to the Platform defaults.
 */
#include "platform.h"

#include "logging.h"

#include <QFile>

namespace {

class LinuxPlatform : public Platform
{
public:
    QString platformWord() const override { return QStringLiteral("linux"); }

    QCoro::Task<QString> deviceId() const override
    {
        QString contents;
        for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
            QFile file(QString::fromLatin1(path));
            if (file.open(QIODevice::ReadOnly)) {
                contents = QString::fromLatin1(file.read(256));
                // An empty file also ends the search: the second path is tried only when the first
                // cannot be opened.
                break;
            }
        }
        if (contents.isEmpty())
            qCWarning(lcApp) << "No machine id found; the device id is the platform prefix alone";
        co_return linuxDeviceId(contents);
    }
};

} // namespace

std::unique_ptr<Platform> Platform::create()
{
    return std::make_unique<LinuxPlatform>();
}
