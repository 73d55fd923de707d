// A stand-in for systemd-resolved on a private bus (the one
// DBUS_SYSTEM_BUS_ADDRESS names): owns org.freedesktop.resolve1, answers
// the link calls of org.freedesktop.resolve1.Manager, and prints each one
// as a line: the method, the link index, then its values
// ("SetLinkDNS 7 2:10.77.0.1", "SetLinkDomains 7 .:routing",
// "SetLinkDefaultRoute 7 true", "RevertLink 7"). Any other call, or
// arguments of another signature, get an error, as resolved would give.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHostAddress>

#include <cstdio>

namespace {

class FakeResolved : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString method = message.member();
        const QString signature = message.signature();
        const QVariantList arguments = message.arguments();
        static const QMap<QString, QString> expected = {{QStringLiteral("SetLinkDNS"), QStringLiteral("ia(iay)")},
                                                        {QStringLiteral("SetLinkDomains"), QStringLiteral("ia(sb)")},
                                                        {QStringLiteral("SetLinkDefaultRoute"), QStringLiteral("ib")},
                                                        {QStringLiteral("RevertLink"), QStringLiteral("i")}};
        if (message.interface() != QLatin1String("org.freedesktop.resolve1.Manager") || expected.value(method) != signature) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), method + QLatin1Char(' ') + signature));
            return true;
        }
        QStringList words{method, QString::number(arguments.at(0).toInt())};
        if (method == QLatin1String("SetLinkDNS")) {
            const QDBusArgument list = arguments.at(1).value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                int family = 0;
                QByteArray bytes;
                list.beginStructure();
                list >> family >> bytes;
                list.endStructure();
                QHostAddress address;
                if (bytes.size() == 4)
                    address = QHostAddress(quint32(quint8(bytes[0])) << 24 | quint32(quint8(bytes[1])) << 16 | quint32(quint8(bytes[2])) << 8 | quint8(bytes[3]));
                else if (bytes.size() == 16)
                    address = QHostAddress(reinterpret_cast<const quint8 *>(bytes.constData()));
                words << QString::number(family) + QLatin1Char(':') + address.toString();
            }
            list.endArray();
        } else if (method == QLatin1String("SetLinkDomains")) {
            const QDBusArgument list = arguments.at(1).value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                QString domain;
                bool routing = false;
                list.beginStructure();
                list >> domain >> routing;
                list.endStructure();
                words << domain + (routing ? QStringLiteral(":routing") : QStringLiteral(":search"));
            }
            list.endArray();
        } else if (method == QLatin1String("SetLinkDefaultRoute")) {
            words << (arguments.at(1).toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        }
        std::printf("%s\n", qPrintable(words.join(QLatin1Char(' '))));
        std::fflush(stdout);
        connection.send(message.createReply());
        return true;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    FakeResolved resolved;
    if (!bus.isConnected() || !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/resolve1"), &resolved)
        || !bus.registerService(QStringLiteral("org.freedesktop.resolve1"))) {
        std::fprintf(stderr, "fake resolved: cannot serve on the bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
