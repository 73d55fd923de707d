#include "awgconfig.h"

namespace {

// One value per line: a line break inside a value would end the line early
// and could smuggle another directive into the text, so they are dropped.
QString singleLine(QString value)
{
    value.remove(QLatin1Char('\r'));
    value.remove(QLatin1Char('\n'));
    return value;
}

QString line(const QString &key, const std::optional<QString> &value)
{
    // Only a missing value becomes null; one that is present but empty leaves nothing after the
    // equals sign.
    return key + QLatin1Char('=') + singleLine(value.value_or(QStringLiteral("null")));
}

} // namespace

QString buildAwgConfig(const ServiceConfig &config, const std::optional<QString> &allowedIps)
{
    QStringList lines;
    lines.reserve(36);
    lines << QStringLiteral("[Interface]");
    lines << line(QStringLiteral("Address"), config.address());
    lines << line(QStringLiteral("PrivateKey"), config.privateKey());
    lines << line(QStringLiteral("DNS"), config.dns());
    lines << line(QStringLiteral("MTU"), config.mtuText());
    for (const QString &name : ServiceConfig::awgParameterNames()) {
        if (const std::optional<QString> value = config.awgParameter(name))
            lines << line(name, value);
    }
    lines << QStringLiteral("[Peer]");
    lines << line(QStringLiteral("PublicKey"), config.publicKey());
    const std::optional<QString> routed = allowedIps ? allowedIps : config.allowedIps();
    lines << line(QStringLiteral("AllowedIPs"), routed.value_or(QStringLiteral("0.0.0.0/0,::/0")));
    lines << line(QStringLiteral("Endpoint"), config.endpoint());
    lines << QStringLiteral("PersistentKeepalive=25");
    return lines.join(QLatin1Char('\n'));
}
