/*
 * Turns the text of a WireGuard configuration, with AmneziaWG's extra parameters, into a checked
 * TunnelConfig or into one sentence saying why it was refused. parseText walks the lines, keeps
 * track of the section and hands each value to a small parser for its kind; the first fault throws
 * a Refusal, which ends the whole parse. Unknown keys and sections are refused, not skipped. A
 * finished TunnelConfig can then tell whether it needs AmneziaWG and write itself out again as
 * configuration text.
 */
#include "tunnelconfig.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// These names are both what [Interface] accepts beyond the usual keys and the order in which
// setconfText writes them. A name added here also needs a look at parseAmneziaWg, which picks the
// check from the name.
const QStringList kAmneziaWgNames = {
    QStringLiteral("Jc"), QStringLiteral("Jmin"), QStringLiteral("Jmax"),
    QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S3"), QStringLiteral("S4"),
    QStringLiteral("H1"), QStringLiteral("H2"), QStringLiteral("H3"), QStringLiteral("H4"),
    QStringLiteral("I1"), QStringLiteral("I2"), QStringLiteral("I3"), QStringLiteral("I4"), QStringLiteral("I5"),
    QStringLiteral("HeaderProtectionKey"), QStringLiteral("ContentPaddingAddition"),
    QStringLiteral("RekeyAfterTime"), QStringLiteral("RekeyTimeout"), QStringLiteral("RejectAfterTime"),
    QStringLiteral("KeepaliveTimeout"), QStringLiteral("MaxHandshakeAttempts"),
};

// Thrown so that a helper can give up at any depth; TunnelConfigParser::parse catches it and
// returns the text.
struct Refusal {
    QString text;
};

// Base64 of exactly 32 bytes (44 characters, one '=' of padding).
QByteArray parseKey(const QString &key, const QString &value)
{
    // 43 characters carry 258 bits, two more than a key has, so the last one must stand for a
    // multiple of four: A is 0, E is 4, 8 is 60. A B there would leave a spare bit set and is
    // refused, so a key has one spelling only.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=$"));
    if (!shape.match(value).hasMatch())
        throw Refusal{QStringLiteral("%1 is not a 32-byte key in base64").arg(key)};
    return QByteArray::fromBase64(value.toLatin1());
}

// Signs, blanks and empty text fail the digit pattern. Ten digits at most also keep toLongLong
// from overflowing, while a value such as 9999999999 still reaches the range check.
qint64 parseNumber(const QString &key, const QString &value, qint64 low, qint64 high)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    if (!digits.match(value).hasMatch())
        throw Refusal{QStringLiteral("%1 must be a whole number from %2 to %3").arg(key).arg(low).arg(high)};
    const qint64 number = value.toLongLong();
    if (number < low || number > high)
        throw Refusal{QStringLiteral("%1 must be a whole number from %2 to %3").arg(key).arg(low).arg(high)};
    return number;
}

QHostAddress parseAddress(const QString &key, const QString &value)
{
    // The characters are checked before setAddress, which would accept a scoped address such as
    // fe80::1%eth0; here that is refused.
    static const QRegularExpression ipChars(QStringLiteral("^[0-9A-Fa-f.:]+$"));
    QHostAddress address;
    if (ipChars.match(value).hasMatch() && address.setAddress(value))
        return address;
    // Quoted only when it is made of address characters: a text whose lines
    // ran together may hold a key here.
    if (ipChars.match(value).hasMatch() && value.size() <= 45)
        throw Refusal{QStringLiteral("%1 has a value that is not an IP address: \"%2\"").arg(key, value)};
    throw Refusal{QStringLiteral("%1 has a value that is not an IP address").arg(key)};
}

// A decimal number of 1 to `digits` digits without a leading zero at
// text[*at...], up to `high`; moves *at past it.
std::optional<quint32> plainNumber(const QString &text, qsizetype *at, int digits, quint32 high)
{
    quint32 number = 0;
    const qsizetype from = *at;
    // The digit limit also keeps the sum small. With a limit of 3, "1234" gives 123 and leaves *at
    // on the 4, where the caller's test for a separator fails.
    while (*at < text.size() && *at - from < digits && text.at(*at) >= QLatin1Char('0') && text.at(*at) <= QLatin1Char('9'))
        number = number * 10 + quint32(text.at((*at)++).unicode() - '0');
    const qsizetype length = *at - from;
    if (length == 0 || (length > 1 && text.at(from) == QLatin1Char('0')) || number > high)
        return std::nullopt;
    return number;
}

// "a.b.c.d/n" in its plain form, the shape of nearly every block: read by
// hand. Anything else is left to the general path.
std::optional<IpBlock> plainIpv4Block(const QString &value)
{
    qsizetype at = 0;
    quint32 address = 0;
    for (int octet = 0; octet < 4; ++octet) {
        // at++ inside the test steps past the dot, so plainNumber starts on the next digit.
        if (octet > 0 && (at >= value.size() || value.at(at++) != QLatin1Char('.')))
            return std::nullopt;
        const auto part = plainNumber(value, &at, 3, 255);
        if (!part)
            return std::nullopt;
        address = address << 8 | *part;
    }
    if (at >= value.size() || value.at(at++) != QLatin1Char('/'))
        return std::nullopt;
    const auto prefix = plainNumber(value, &at, 2, 32);
    if (!prefix || at != value.size())
        return std::nullopt;
    return IpBlock{QHostAddress(address), int(*prefix)};
}

// "10.0.0.2/32", "fd00::2/128"; without a prefix, the whole address.
IpBlock parseBlock(const QString &key, const QString &value)
{
    if (const auto plain = plainIpv4Block(value))
        return *plain;
    const qsizetype slash = value.indexOf(QLatin1Char('/'));
    IpBlock block;
    block.address = parseAddress(key, slash < 0 ? value : value.left(slash));
    // The family decides the largest prefix, so the address has to be parsed first. A bad prefix
    // is then reported as, for example, "AllowedIPs prefix must be a whole number from 0 to 32".
    const int maxPrefix = block.isV4() ? 32 : 128;
    block.prefix = slash < 0 ? maxPrefix : int(parseNumber(key + QStringLiteral(" prefix"), value.mid(slash + 1), 0, maxPrefix));
    return block;
}

// The block's first address: host bits cleared.
QHostAddress networkOf(const IpBlock &block)
{
    if (block.isV4()) {
        const quint32 mask = block.prefix == 0 ? 0 : ~quint32(0) << (32 - block.prefix);
        return QHostAddress(block.address.toIPv4Address() & mask);
    }
    Q_IPV6ADDR bytes = block.address.toIPv6Address();
    for (int i = 0; i < 16; ++i) {
        // The number of leading bits of byte i that belong to the prefix. For /20, bytes 0 and 1
        // keep 8, byte 2 keeps 4 (0xff00 >> 4 ends in 0xf0), and the rest keep none and become 0.
        const int keep = std::clamp(block.prefix - i * 8, 0, 8);
        bytes[i] &= quint8(0xff00 >> keep);
    }
    return QHostAddress(bytes);
}

QList<IpBlock> parseBlocks(const QString &key, const QString &value)
{
    QList<IpBlock> blocks;
    // Splitting an empty value still gives one empty piece, so "Address =" and a trailing comma
    // are both refused and the returned list has at least one block.
    for (const QString &piece : value.split(QLatin1Char(','))) {
        const QString trimmed = piece.trimmed();
        if (trimmed.isEmpty())
            throw Refusal{QStringLiteral("%1 has an empty entry").arg(key)};
        blocks.append(parseBlock(key, trimmed));
    }
    return blocks;
}

// The tunnel's own address: one a host can have, not a route or a group.
void checkOwnAddress(const QString &key, const IpBlock &block)
{
    const QHostAddress &address = block.address;
    QString what;
    if (block.prefix == 0)
        what = QStringLiteral("a default route");
    else if (address.isLoopback())
        what = QStringLiteral("a loopback address");
    else if (address.isMulticast())
        what = QStringLiteral("a multicast address");
    else if (address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6 || address == QHostAddress::Broadcast)
        what = QStringLiteral("not an address of one host");
    if (!what.isEmpty())
        throw Refusal{QStringLiteral("%1 %2 is %3").arg(key, block.toString(), what)};
}

void parseEndpoint(const QString &value, TunnelConfig &config)
{
    QString host;
    QString port;
    if (value.startsWith(QLatin1Char('['))) {
        // In "[fd00::2]:51820" the "]:" is found at 8, so the host is the 7 characters from 1 on
        // and the port starts at 10.
        const qsizetype close = value.indexOf(QStringLiteral("]:"));
        if (close < 0)
            throw Refusal{QStringLiteral("Endpoint must be host:port")};
        host = value.mid(1, close - 1);
        port = value.mid(close + 2);
        // QHostAddress alone would read past a NUL or take blanks.
        static const QRegularExpression ipv6Chars(QStringLiteral("^[0-9A-Fa-f.:]+$"));
        if (!ipv6Chars.match(host).hasMatch() || QHostAddress(host).protocol() != QHostAddress::IPv6Protocol)
            throw Refusal{QStringLiteral("Endpoint has a bracketed host that is not an IPv6 address")};
    } else {
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        // Exactly one colon is allowed: in a bare fd00::1:51820 nothing tells the port from the
        // last group, so an IPv6 address needs its brackets.
        if (colon <= 0 || value.count(QLatin1Char(':')) != 1)
            throw Refusal{QStringLiteral("Endpoint must be host:port")};
        host = value.left(colon);
        port = value.mid(colon + 1);
        // An IPv4 address passes this test too, since its parts are labels made of digits. Nothing
        // is looked up here.
        if (!isHostName(host))
            throw Refusal{QStringLiteral("Endpoint has a host that is neither an address nor a host name")};
    }
    config.endpointHost = host;
    config.endpointPort = quint16(parseNumber(QStringLiteral("Endpoint port"), port, 1, 65535));
}

// Picks a check by the parameter's name but stores the value as it was given, so setconfText later
// writes the same text.
void parseAmneziaWg(const QString &key, const QString &value, TunnelConfig &config)
{
    if (value.isEmpty())
        return; // an empty parameter is the same as none
    static const QSet<QString> texts = {QStringLiteral("I1"), QStringLiteral("I2"), QStringLiteral("I3"),
                                        QStringLiteral("I4"), QStringLiteral("I5"), QStringLiteral("HeaderProtectionKey")};
    static const QRegularExpression headerRange(QStringLiteral("^[0-9]{1,10}(-[0-9]{1,10})?$"));
    // This test must come before the one for H: HeaderProtectionKey starts with the same letter
    // and would be taken for a header range.
    if (texts.contains(key)) {
        for (const QChar c : value) {
            if (c.unicode() < 0x20 || c.unicode() > 0x7e)
                throw Refusal{QStringLiteral("%1 holds a character that is not printable ASCII").arg(key)};
        }
    } else if (key.startsWith(QLatin1Char('H'))) {
        if (!headerRange.match(value).hasMatch())
            throw Refusal{QStringLiteral("%1 must be a number or a range of numbers").arg(key)};
        // Ten digits can exceed 32 bits, so each bound is checked by itself; a single number is
        // split into just one piece.
        for (const QString &bound : value.split(QLatin1Char('-')))
            parseNumber(key, bound, 0, std::numeric_limits<quint32>::max());
    } else if (key == QLatin1String("Jc")) {
        parseNumber(key, value, 0, 128);
    } else if (key == QLatin1String("Jmin") || key == QLatin1String("Jmax")) {
        parseNumber(key, value, 0, 1280);
    } else if (key.size() == 2 && key.startsWith(QLatin1Char('S'))) {
        parseNumber(key, value, 0, 65535);
    } else {
        // Any listed name without a branch of its own lands here and must be a 32-bit number.
        parseNumber(key, value, 0, std::numeric_limits<quint32>::max());
    }
    config.amneziaWg.insert(key, value);
}

TunnelConfig parseText(const QString &text)
{
    enum class Section { None, Interface, Peer };
    Section section = Section::None;
    bool sawInterface = false;
    bool sawPeer = false;
    // Key names already met in the current section, in lower case because the usual keys are
    // matched without regard to case.
    QSet<QString> seen;
    TunnelConfig config;

    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype number = 0; number < lines.size(); ++number) {
        QString line = lines.at(number);
        // A '#' starts a comment anywhere in a line, so no value can contain one.
        if (const qsizetype hash = line.indexOf(QLatin1Char('#')); hash >= 0)
            line.truncate(hash);
        // Trimming also takes off the carriage return that a text with CRLF line ends leaves on
        // each line.
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (line.compare(QLatin1String("[Interface]"), Qt::CaseInsensitive) == 0) {
                if (sawInterface)
                    throw Refusal{QStringLiteral("The text has a second [Interface] section")};
                sawInterface = true;
                section = Section::Interface;
            } else if (line.compare(QLatin1String("[Peer]"), Qt::CaseInsensitive) == 0) {
                if (sawPeer)
                    throw Refusal{QStringLiteral("The text has a second [Peer] section")};
                sawPeer = true;
                section = Section::Peer;
            } else {
                // Named only when it looks like a section name: a broken
                // line may hold a key.
                static const QRegularExpression sectionShape(QStringLiteral("^\\[[A-Za-z]{1,20}\\]$"));
                if (sectionShape.match(line).hasMatch())
                    throw Refusal{QStringLiteral("Unknown section %1").arg(line)};
                throw Refusal{QStringLiteral("Line %1 is not a section header").arg(number + 1)};
            }
            // PublicKey in one section does not clash with a key in the other. As each section can
            // open only once, clearing here lets no repeated key through.
            seen.clear();
            continue;
        }
        // The split is at the first '=', because a base64 key ends in one that must stay in the
        // value. A line that begins with '=' has no key and is refused.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            throw Refusal{QStringLiteral("Line %1 is not of the form Key = value").arg(number + 1)};
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        static const QRegularExpression keyShape(QStringLiteral("^[A-Za-z0-9]{1,40}$"));
        // From here on the key is 1 to 40 letters or digits, which bounds what the later messages
        // quote.
        if (!keyShape.match(key).hasMatch())
            throw Refusal{QStringLiteral("Line %1 has a key that is not a name").arg(number + 1)};
        if (section == Section::None)
            throw Refusal{QStringLiteral("%1 comes before any section").arg(key)};
        const QString lower = key.toLower();
        // A second Address or AllowedIPs line is refused, not added to the first; several blocks
        // go on one line, separated by commas. The plain assignments below rely on this.
        if (seen.contains(lower))
            throw Refusal{QStringLiteral("%1 is given twice").arg(key)};
        seen.insert(lower);

        if (section == Section::Interface) {
            if (lower == QLatin1String("address")) {
                config.addresses = parseBlocks(key, value);
                for (const IpBlock &address : std::as_const(config.addresses))
                    checkOwnAddress(key, address);
            } else if (lower == QLatin1String("privatekey")) {
                config.privateKey = parseKey(key, value);
            } else if (lower == QLatin1String("dns")) {
                // An empty DNS value means no servers. Without this test the split would give one
                // empty piece, and parseAddress would refuse it.
                if (!value.isEmpty()) {
                    for (const QString &server : value.split(QLatin1Char(',')))
                        config.dns.append(parseAddress(key, server.trimmed()));
                }
            } else if (lower == QLatin1String("mtu")) {
                config.mtu = int(parseNumber(key, value, 576, 9000));
            } else if (const auto it = std::find(kAmneziaWgNames.cbegin(), kAmneziaWgNames.cend(), key); it != kAmneziaWgNames.cend()) {
                // Found by exact spelling, unlike the keys above: "jc" is refused. The names
                // stored are thus the very ones that setconfText looks up.
                parseAmneziaWg(key, value, config);
            } else {
                throw Refusal{QStringLiteral("%1 is not allowed in [Interface]").arg(key)};
            }
        } else {
            if (lower == QLatin1String("publickey")) {
                config.publicKey = parseKey(key, value);
            } else if (lower == QLatin1String("presharedkey")) {
                config.presharedKey = parseKey(key, value);
            } else if (lower == QLatin1String("allowedips")) {
                config.allowedIps = parseBlocks(key, value);
                for (IpBlock &block : config.allowedIps)
                    block.address = networkOf(block);
            } else if (lower == QLatin1String("endpoint")) {
                parseEndpoint(value, config);
            } else if (lower == QLatin1String("persistentkeepalive")) {
                config.persistentKeepalive = int(parseNumber(key, value, 0, 65535));
            } else {
                throw Refusal{QStringLiteral("%1 is not allowed in [Peer]").arg(key)};
            }
        }
    }

    // What is missing can be told only at the end, because the sections and their keys may come in
    // any order. An empty field means the key was not given: parseKey returns 32 bytes and
    // parseBlocks at least one block. DNS, MTU, PresharedKey, PersistentKeepalive and the
    // AmneziaWG parameters may be absent.
    if (!sawInterface)
        throw Refusal{QStringLiteral("The text has no [Interface] section")};
    if (!sawPeer)
        throw Refusal{QStringLiteral("The text has no [Peer] section")};
    if (config.privateKey.isEmpty())
        throw Refusal{QStringLiteral("PrivateKey is missing")};
    if (config.addresses.isEmpty())
        throw Refusal{QStringLiteral("Address is missing")};
    if (config.publicKey.isEmpty())
        throw Refusal{QStringLiteral("PublicKey is missing")};
    if (config.endpointHost.isEmpty())
        throw Refusal{QStringLiteral("Endpoint is missing")};
    if (config.allowedIps.isEmpty())
        throw Refusal{QStringLiteral("AllowedIPs is missing")};
    return config;
}

} // namespace

// The lookahead limits the whole name to 253 characters, and a label has at most 63: one, up to 61
// more, and a last one that is not a hyphen. "a-b.example" passes; "-a", "a..b" and "example." do
// not.
bool isHostName(const QString &text)
{
    // Anchored at the very end: `$` would let a final line feed through.
    static const QRegularExpression hostName(QRegularExpression::anchoredPattern(
        QStringLiteral("(?=.{1,253}\\z)([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*")));
    return hostName.match(text).hasMatch();
}

QString ipv4Text(quint32 address)
{
    char text[16];
    int length = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned octet = (address >> shift) & 0xff;
        if (octet >= 100)
            text[length++] = char('0' + octet / 100);
        // For 105 the tens are 105 / 10 % 10 = 0, which must still be written between the 1 and
        // the 5; the test on the whole octet sees to that.
        if (octet >= 10)
            text[length++] = char('0' + octet / 10 % 10);
        text[length++] = char('0' + octet % 10);
        if (shift)
            text[length++] = '.';
    }
    return QString::fromLatin1(text, length);
}

QString IpBlock::toString() const
{
    return (isV4() ? ipv4Text(address.toIPv4Address()) : address.toString()) + QLatin1Char('/') + QString::number(prefix);
}

const QStringList &TunnelConfigParser::amneziaWgNames()
{
    return kAmneziaWgNames;
}

// The result holds either a configuration or an error text. Only Refusal is caught, so an
// exception of another type passes on to the caller.
TunnelConfigParser::Result TunnelConfigParser::parse(const QString &text)
{
    try {
        return {parseText(text), {}};
    } catch (const Refusal &refusal) {
        return {std::nullopt, refusal.text};
    }
}

// Parameters set to what plain WireGuard does anyway do not count: Jc = 0, S1 = 0 and H1 = 1 to H4
// = 4 give false. Empty values were left out by parseAmneziaWg and do not show up here.
bool TunnelConfig::needsAmneziaWg() const
{
    for (auto it = amneziaWg.cbegin(); it != amneziaWg.cend(); ++it) {
        const QString &name = it.key();
        const QString &value = it.value();
        if (name == QLatin1String("Jmin") || name == QLatin1String("Jmax"))
            continue; // junk sizes matter only with a junk count
        if (name == QLatin1String("Jc") || name == QLatin1String("S1") || name == QLatin1String("S2")) {
            if (value.toLongLong() > 0)
                return true;
            continue;
        }
        // The length test keeps HeaderProtectionKey out of this branch. The value is compared as
        // text: for H3 a "3" is plain, while "3-3" counts as a change.
        if (name.size() == 2 && name.startsWith(QLatin1Char('H'))) {
            if (value != name.mid(1))
                return true; // plain WireGuard's message types are 1 to 4
            continue;
        }
        return true; // every newer parameter changes the format
    }
    return false;
}

QString TunnelConfig::endpoint() const
{
    // Puts back the brackets that parseEndpoint took off: fd00::2 with port 51820 becomes
    // [fd00::2]:51820. A host name gives a null address here and stays without them.
    const bool v6 = QHostAddress(endpointHost).protocol() == QHostAddress::IPv6Protocol;
    return (v6 ? QLatin1Char('[') + endpointHost + QLatin1Char(']') : endpointHost) + QLatin1Char(':')
        + QString::number(endpointPort);
}

// Address, DNS and MTU are left out, as WireGuard's setconf format has no such keys. The returned
// text holds the private key and the preshared key readably, so it must not reach a log.
QByteArray TunnelConfig::setconfText(quint32 fwMark, bool withAmneziaWg) const
{
    // Base64 has no '%', so the key put in first cannot disturb the second arg.
    QString text = QStringLiteral("[Interface]\nPrivateKey = %1\nFwMark = %2\n")
                       .arg(QString::fromLatin1(privateKey.toBase64()))
                       .arg(fwMark);
    if (withAmneziaWg) {
        // Going through the list and not the map gives the output a fixed order.
        for (const QString &name : kAmneziaWgNames) {
            if (amneziaWg.contains(name))
                text += name + QStringLiteral(" = ") + amneziaWg.value(name) + QLatin1Char('\n');
        }
    }
    text += QStringLiteral("[Peer]\nPublicKey = %1\n").arg(QString::fromLatin1(publicKey.toBase64()));
    if (!presharedKey.isEmpty())
        text += QStringLiteral("PresharedKey = %1\n").arg(QString::fromLatin1(presharedKey.toBase64()));
    text += QStringLiteral("Endpoint = %1\n").arg(endpoint());
    // This asks whether the key was given, so an explicit 0 is written too.
    if (persistentKeepalive)
        text += QStringLiteral("PersistentKeepalive = %1\n").arg(*persistentKeepalive);
    text += QStringLiteral("AllowedIPs = ");
    for (qsizetype i = 0; i < allowedIps.size(); ++i) {
        if (i)
            text += QLatin1Char(',');
        text += allowedIps.at(i).toString();
    }
    text += QLatin1Char('\n');
    return text.toUtf8();
}
