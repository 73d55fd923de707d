// A stand-in for systemd-resolved on a private bus (the one
// DBUS_SYSTEM_BUS_ADDRESS names): owns org.freedesktop.resolve1, answers
// the link calls of org.freedesktop.resolve1.Manager, and prints each one
// as a line: the method, the link index, then its values
// ("SetLinkDNS 7 2:10.77.0.1", "SetLinkDomains 7 .:routing",
// "SetLinkDefaultRoute 7 true", "RevertLink 7"). Its DNS property (the
// servers it uses) holds the --dns-server ADDRESS arguments, as global
// ones. Any other call, or arguments of another signature, get an error,
// as resolved would give.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHostAddress>

#include <cstdio>

namespace {

// An entry of the DNS property, a(iiay).
struct ServerEntry {
    qint32 interfaceIndex = 0;
    // Holds 2 for IPv4 or 10 for IPv6, as main sets it; address then has 4 or 16 bytes, in network
    // order.
    qint32 family = 0;
    QByteArray address;
};

} // namespace

// The macro must stand at global scope, so the unnamed namespace closes before it and opens again
// after it.
Q_DECLARE_METATYPE(ServerEntry)

namespace {

// The order and types of the fields make the wire signature: two qint32 give "ii" and the
// QByteArray gives "ay". qDBusRegisterMetaType needs this operator and the reading one, and both
// must keep the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const ServerEntry &value)
{
    argument.beginStructure();
    argument << value.interfaceIndex << value.family << value.address;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ServerEntry &value)
{
    argument.beginStructure();
    argument >> value.interfaceIndex >> value.family >> value.address;
    argument.endStructure();
    return argument;
}

class FakeResolved : public QDBusVirtualObject
{
public:
    // Filled by main before the object is registered; handleMessage only reads it.
    QList<ServerEntry> servers;

    QString introspect(const QString &) const override { return {}; }

    // Every path sends one reply and returns true, which tells QtDBus that the message is dealt
    // with; after false it would answer with an error of its own.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString method = message.member();
        const QString signature = message.signature();
        const QVariantList arguments = message.arguments();
        // The signature is tested before the arguments: "ss" ensures that at(0) and at(1) exist.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && method == QLatin1String("Get") && signature == QLatin1String("ss")
            && arguments.at(0).toString() == QLatin1String("org.freedesktop.resolve1.Manager") && arguments.at(1).toString() == QLatin1String("DNS")) {
            // Get returns a variant, so the list is wrapped in a QDBusVariant; the outer QVariant
            // is just what createReply takes.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(servers)))));
            return true;
        }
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
            // It must be const: on a non-const QDBusArgument, beginArray and beginStructure choose
            // the writing overloads.
            const QDBusArgument list = arguments.at(1).value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                int family = 0;
                QByteArray bytes;
                list.beginStructure();
                list >> family >> bytes;
                list.endStructure();
                QHostAddress address;
                // The bytes come in network order: 10, 77, 0, 1 become 0x0A4D0001, printed as
                // 10.77.0.1. The quint8 casts stop a byte above 127 from being sign-extended where
                // char is signed. With any other length the address stays null and nothing follows
                // the colon.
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
                // The domain "lan" with false gives "lan:search".
                words << domain + (routing ? QStringLiteral(":routing") : QStringLiteral(":search"));
            }
            list.endArray();
        } else if (method == QLatin1String("SetLinkDefaultRoute")) {
            words << (arguments.at(1).toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        }
        std::printf("%s\n", qPrintable(words.join(QLatin1Char(' '))));
        // A piped stdout is block-buffered. Flushing before the reply means the line is already
        // out when the caller's call returns.
        std::fflush(stdout);
        connection.send(message.createReply());
        return true;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Both types must be registered before the DNS property is first sent, or QtDBus cannot
    // marshal the list.
    qDBusRegisterMetaType<ServerEntry>();
    qDBusRegisterMetaType<QList<ServerEntry>>();
    QDBusConnection bus = QDBusConnection::systemBus();
    FakeResolved resolved;
    const QStringList args = app.arguments();
    // The bound i + 1 keeps at(i + 1) in range, so a last --dns-server without a value is ignored.
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) != QLatin1String("--dns-server"))
            continue;
        const QHostAddress address(args.at(i + 1));
        ServerEntry entry;
        if (address.protocol() == QHostAddress::IPv4Protocol) {
            entry.family = 2; // AF_INET
            const quint32 value = address.toIPv4Address();
            // The highest byte goes first, giving network order: 0x0A4D0001 is appended as 10, 77,
            // 0, 1.
            for (const int shift : {24, 16, 8, 0})
                entry.address.append(char(value >> shift));
        } else {
            entry.family = 10; // AF_INET6
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            // The length is explicit because an IPv6 address may contain zero bytes; the
            // constructor copies them out of the local variable.
            entry.address = QByteArray(reinterpret_cast<const char *>(bytes.c), 16);
        }
        resolved.servers.append(entry);
    }
    // The object is registered before the name, so a client that waits for the name to appear
    // finds the object in place.
    if (!bus.isConnected() || !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/resolve1"), &resolved)
        || !bus.registerService(QStringLiteral("org.freedesktop.resolve1"))) {
        std::fprintf(stderr, "fake resolved: cannot serve on the bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    // Printed once the name is owned, so whoever starts this program can wait for the line; calls
    // that arrive earlier than exec wait for its event loop.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
