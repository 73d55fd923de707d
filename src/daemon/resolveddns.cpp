/*
 * Talks to systemd-resolved over the system bus to read its name servers and to set or revert DNS
 * on one link. The small structs mirror the D-Bus structures of those calls, and registerTypes
 * must run before lists of them are marshalled, which apply and nameServers see to themselves.
 * apply and revert go through call, which turns an error reply into a sentence, while available
 * and nameServers send their own messages and answer false or an empty list on failure. Replies
 * are awaited, so the event loop keeps running meanwhile.
 */
#include "resolveddns.h"

#include <QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>

#include <net/if.h>
#include <sys/socket.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.resolve1");
const QString kPath = QStringLiteral("/org/freedesktop/resolve1");
const QString kManager = QStringLiteral("org.freedesktop.resolve1.Manager");
// The limit is for one call: apply makes up to three in a row and can wait nearly 15 seconds in
// all.
constexpr int kCallLimitMs = 5000;

// SetLinkDNS's a(iay): an address family and the address's bytes.
struct LinkAddress {
    qint32 family = 0;
    QByteArray address;
};

// The Manager's DNS property, a(iiay): a link index (0: global), an address
// family and the address's bytes.
struct ServerEntry {
    qint32 interfaceIndex = 0;
    qint32 family = 0;
    QByteArray address;
};

// SetLinkDomains's a(sb): a domain and whether it only routes queries.
struct LinkDomain {
    QString domain;
    bool routingOnly = false;
};

} // namespace

Q_DECLARE_METATYPE(LinkAddress)
Q_DECLARE_METATYPE(LinkDomain)
Q_DECLARE_METATYPE(ServerEntry)

namespace {

// The order of the fields is the wire format: family, then bytes, gives (iay). Another order would
// change the signature of the call.
QDBusArgument &operator<<(QDBusArgument &argument, const LinkAddress &value)
{
    argument.beginStructure();
    argument << value.family << value.address;
    argument.endStructure();
    return argument;
}

// qDBusRegisterMetaType needs both directions, so this operator must exist although LinkAddress is
// only sent here.
const QDBusArgument &operator>>(const QDBusArgument &argument, LinkAddress &value)
{
    argument.beginStructure();
    argument >> value.family >> value.address;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const LinkDomain &value)
{
    argument.beginStructure();
    argument << value.domain << value.routingOnly;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, LinkDomain &value)
{
    argument.beginStructure();
    argument >> value.domain >> value.routingOnly;
    argument.endStructure();
    return argument;
}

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

void registerTypes()
{
    // A static local is initialised once, so the registrations run on the first call and later
    // calls cost next to nothing.
    static const bool registered = [] {
        qDBusRegisterMetaType<LinkAddress>();
        qDBusRegisterMetaType<QList<LinkAddress>>();
        qDBusRegisterMetaType<LinkDomain>();
        qDBusRegisterMetaType<QList<LinkDomain>>();
        qDBusRegisterMetaType<ServerEntry>();
        qDBusRegisterMetaType<QList<ServerEntry>>();
        return true;
    }();
    Q_UNUSED(registered);
}

// The parameters are taken by value because the coroutine's frame then keeps its own copies;
// `method` is still needed for the error text after the wait.
QCoro::Task<QString> call(QString method, QVariantList arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kManager, method);
    message.setArguments(arguments);
    const QDBusPendingCall pending = QDBusConnection::systemBus().asyncCall(message, kCallLimitMs);
    const QDBusMessage reply = co_await pending;
    // A call that runs into the time limit also arrives as an error message and ends here. The
    // remote text is cut to 200 characters.
    if (reply.type() == QDBusMessage::ErrorMessage)
        co_return QStringLiteral("systemd-resolved refused %1: %2").arg(method, reply.errorMessage().left(200));
    co_return QString();
}

} // namespace

namespace ResolvedDns {

QCoro::Task<bool> available()
{
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        co_return false;
    // The question goes to the bus itself: NameHasOwner only looks the name up, whereas a message
    // to the service could make the bus start it.
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    message << kService;
    const QDBusPendingCall pending = bus.asyncCall(message, kCallLimitMs);
    const QDBusMessage reply = co_await pending;
    // value(0) gives an invalid variant when the reply has no arguments, and that reads as false.
    co_return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

QCoro::Task<QList<QHostAddress>> nameServers()
{
    registerTypes();
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        co_return {};
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << kManager << QStringLiteral("DNS");
    const QDBusPendingCall pending = bus.asyncCall(message, kCallLimitMs);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return {};
    // Properties.Get wraps its answer in a variant, so the array has to be unpacked from a
    // QDBusVariant first.
    const QVariant value = reply.arguments().at(0).value<QDBusVariant>().variant();
    // The signature is checked before reading, because the operators below expect exactly this
    // layout.
    if (!value.canConvert<QDBusArgument>() || value.value<QDBusArgument>().currentSignature() != QLatin1String("a(iiay)"))
        co_return {};
    QList<ServerEntry> entries;
    value.value<QDBusArgument>() >> entries;
    QList<QHostAddress> found;
    for (const ServerEntry &entry : std::as_const(entries)) {
        QHostAddress address;
        // The length is checked before the bytes are indexed. They come most significant first: C0
        // A8 01 01 becomes 0xC0A80101, 192.168.1.1. The cast to quint8 keeps a byte such as C0
        // from being sign-extended where char is signed.
        if (entry.family == AF_INET && entry.address.size() == 4) {
            address = QHostAddress(quint32(quint8(entry.address[0])) << 24 | quint32(quint8(entry.address[1])) << 16
                                   | quint32(quint8(entry.address[2])) << 8 | quint8(entry.address[3]));
        } else if (entry.family == AF_INET6 && entry.address.size() == 16) {
            address = QHostAddress(reinterpret_cast<const quint8 *>(entry.address.constData()));
            char name[IF_NAMESIZE] = {};
            // A link-local address means something only together with its interface, so the index
            // is turned into a scope name.
            if (address.isLinkLocal() && entry.interfaceIndex > 0 && ::if_indextoname(unsigned(entry.interfaceIndex), name))
                address.setScopeId(QString::fromLocal8Bit(name));
        }
        // The address is still null when the family or the length did not fit. A server listed
        // both globally and for a link is kept once.
        if (!address.isNull() && !address.isLoopback() && !found.contains(address))
            found.append(address);
    }
    co_return found;
}

QCoro::Task<QString> apply(int interfaceIndex, QList<QHostAddress> servers)
{
    registerTypes();
    QList<LinkAddress> addresses;
    for (const QHostAddress &server : servers) {
        LinkAddress entry;
        if (server.protocol() == QHostAddress::IPv4Protocol) {
            const quint32 value = server.toIPv4Address();
            entry.family = AF_INET;
            for (const int shift : {24, 16, 8, 0})
                entry.address.append(char(value >> shift));
        } else {
            const Q_IPV6ADDR bytes = server.toIPv6Address();
            entry.family = AF_INET6;
            entry.address = QByteArray(reinterpret_cast<const char *>(bytes.c), 16);
        }
        addresses.append(entry);
    }
    // Argument lists built outside the co_await expressions (g++ 12
    // mishandles initializer lists there).
    LinkDomain everything; // "~.": every name is asked on this link
    everything.domain = QStringLiteral(".");
    everything.routingOnly = true;
    QVariantList dnsArguments;
    // The casts to qint32 fix the wire type of the index as `i`, and fromValue carries the list
    // under its registered type so that Qt can marshal it.
    dnsArguments << qint32(interfaceIndex) << QVariant::fromValue(addresses);
    QVariantList domainArguments;
    domainArguments << qint32(interfaceIndex) << QVariant::fromValue(QList<LinkDomain>() << everything);
    QVariantList routeArguments;
    routeArguments << qint32(interfaceIndex) << true;
    // Each call is made only when the one before succeeded. After a later failure the earlier
    // settings stay on the link until revert is called or the link goes.
    QString error = co_await call(QStringLiteral("SetLinkDNS"), dnsArguments);
    if (error.isEmpty())
        error = co_await call(QStringLiteral("SetLinkDomains"), domainArguments);
    if (error.isEmpty())
        error = co_await call(QStringLiteral("SetLinkDefaultRoute"), routeArguments);
    co_return error;
}

// RevertLink resets the link's DNS settings together, so one call undoes all three of apply.
QCoro::Task<QString> revert(int interfaceIndex)
{
    QVariantList arguments;
    arguments << qint32(interfaceIndex);
    co_return co_await call(QStringLiteral("RevertLink"), arguments);
}

} // namespace ResolvedDns
