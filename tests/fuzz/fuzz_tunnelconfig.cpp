// The configuration text the tunnel service accepts: whatever a client sends,
// the parser either refuses it with one short sentence that quotes no key, or
// gives a configuration whose `wg setconf` text carries only the lines the
// service writes itself, each on its own line.

#include "tunnelconfig.h"

#include <QByteArray>
#include <QSet>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The input's keys: the values of its key lines that are whole keys.
QStringList keyValues(const QString &text)
{
    QStringList values;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed().toLower();
        const QString value = line.mid(equals + 1).section(QLatin1Char('#'), 0, 0).trimmed();
        if ((key == QLatin1String("privatekey") || key == QLatin1String("presharedkey"))
            && QByteArray::fromBase64(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors).size() == 32)
            values << value;
    }
    return values;
}

void checkAccepted(const TunnelConfig &config)
{
    check(config.privateKey.size() == 32 && config.publicKey.size() == 32);
    check(config.presharedKey.isEmpty() || config.presharedKey.size() == 32);
    check(!config.addresses.isEmpty() && !config.allowedIps.isEmpty());
    check(config.endpointPort > 0 && !config.endpointHost.isEmpty());
    for (const auto *blocks : {&config.addresses, &config.allowedIps}) {
        for (const IpBlock &block : *blocks)
            check(block.prefix >= 0 && block.prefix <= (block.isV4() ? 32 : 128));
    }

    static const QSet<QString> written{QStringLiteral("PrivateKey"), QStringLiteral("FwMark"), QStringLiteral("PublicKey"),
                                       QStringLiteral("PresharedKey"), QStringLiteral("Endpoint"), QStringLiteral("PersistentKeepalive"),
                                       QStringLiteral("AllowedIPs")};
    const QSet<QString> amneziaWg(TunnelConfigParser::amneziaWgNames().cbegin(), TunnelConfigParser::amneziaWgNames().cend());
    for (const bool withAmneziaWg : {false, true}) {
        const QByteArray text = config.setconfText(0x7476, withAmneziaWg);
        check(text.endsWith('\n') && !text.contains('\r') && !text.contains('\0'));
        QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
        lines.removeLast();
        int sections = 0;
        for (const QString &line : lines) {
            if (line == QLatin1String("[Interface]") || line == QLatin1String("[Peer]")) {
                ++sections;
                continue;
            }
            const QString key = line.section(QStringLiteral(" = "), 0, 0);
            check(written.contains(key) || (withAmneziaWg && amneziaWg.contains(key)));
        }
        check(sections == 2);
        // One line per key: no value carried a line of its own.
        const qsizetype keyLines = 5 + (config.presharedKey.isEmpty() ? 0 : 1) + (config.persistentKeepalive ? 1 : 0)
            + (withAmneziaWg ? config.amneziaWg.size() : 0);
        check(lines.size() == 2 + keyLines);
    }
    (void)config.needsAmneziaWg();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const TunnelConfigParser::Result result = TunnelConfigParser::parse(text);
    if (result.config) {
        check(result.error.isEmpty());
        checkAccepted(*result.config);
        return 0;
    }
    check(!result.error.isEmpty() && result.error.size() <= 200 && !result.error.contains(QLatin1Char('\n')));
    for (const QString &secret : keyValues(text))
        check(!result.error.contains(secret));
    return 0;
}
