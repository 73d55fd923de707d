// The tunnel configuration text: whatever the service's values hold, it keeps
// exactly one line per key, in the fixed order.
//
// Input: either a JSON object (the configuration as sent), or pieces
// separated by NUL bytes that become the values of the keys in turn (an empty
// piece leaves its key out); the last piece past the keys is the Smart VPN
// value.

#include "fuzzcheck.h"
#include "core/serviceconfig.h"
#include "tunnel/awgconfig.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QStringList &interfaceKeys()
{
    static const QStringList keys{QStringLiteral("address"), QStringLiteral("private_key"), QStringLiteral("dns"), QStringLiteral("mtu")};
    return keys;
}

const QStringList &peerKeys()
{
    static const QStringList keys{QStringLiteral("public_key"), QStringLiteral("allowed_ips"), QStringLiteral("endpoint")};
    return keys;
}

void checkLines(const ServiceConfig &config, const std::optional<QString> &allowedIps)
{
    const QString text = buildAwgConfig(config, allowedIps);
    const QStringList lines = text.split(QLatin1Char('\n'));

    QStringList expected{QStringLiteral("[Interface]"), QStringLiteral("Address="), QStringLiteral("PrivateKey="), QStringLiteral("DNS="),
                         QStringLiteral("MTU=")};
    for (const QString &name : ServiceConfig::awgParameterNames()) {
        if (config.awgParameter(name))
            expected << name + QLatin1Char('=');
    }
    expected << QStringLiteral("[Peer]") << QStringLiteral("PublicKey=") << QStringLiteral("AllowedIPs=") << QStringLiteral("Endpoint=")
             << QStringLiteral("PersistentKeepalive=25");
    check(lines.size() == expected.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &want = expected.at(i);
        check(want.endsWith(QLatin1Char('=')) ? lines.at(i).startsWith(want) : lines.at(i) == want);
        check(!lines.at(i).contains(QLatin1Char('\r')));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));

    Json parsed = Json::parse(input.begin(), input.end(), nullptr, false);
    if (parsed.is_object()) {
        const ServiceConfig config(std::move(parsed));
        checkLines(config, std::nullopt);
        checkLines(config, QStringLiteral("10.0.0.0/8"));
        return 0;
    }

    QStringList keys = interfaceKeys();
    keys << ServiceConfig::awgParameterNames() << peerKeys();
    const QList<QByteArray> pieces = input.split('\0');
    Json document = Json::object();
    for (qsizetype i = 0; i < keys.size() && i < pieces.size(); ++i) {
        if (!pieces.at(i).isEmpty())
            document[keys.at(i).toStdString()] = pieces.at(i).toStdString();
    }
    std::optional<QString> allowedIps;
    if (pieces.size() > keys.size())
        allowedIps = QString::fromUtf8(pieces.at(keys.size()));
    checkLines(ServiceConfig(std::move(document)), allowedIps);
    return 0;
}
