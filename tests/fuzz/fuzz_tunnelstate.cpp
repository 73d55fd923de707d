// The tunnel service's state file, as the next start finds it after a crash
// (damaged, cut short or written by hand): what the reader accepts is only
// what the service itself could have written there. It names the service's
// own interface, only the programs the service starts and the DNS methods it
// has, a process id that stays one entry of /proc, endpoints a start could
// have carried (an address may keep the scope a lookup gave it), and nothing
// else; and writing an accepted state back and reading it again gives the
// same state.
//
// Input: the file's bytes.

#include "protocol/tunnelprotocol.h"
#include "tunnelconfig.h"
#include "tunnelrequest.h"
#include "tunnelstatefile.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, int line = __builtin_LINE())
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz_tunnelstate.cpp:%d: property does not hold\n", line);
    std::abort();
}

const QString kInterface = QStringLiteral("tovra");

// Whether a start's configuration could carry this Endpoint host: the state
// holds nothing a client could not have sent.
bool endpointHostOfAStart(const QString &host)
{
    const bool v6 = host.contains(QLatin1Char(':'));
    const QString text = QStringLiteral("[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\nAddress = 10.0.0.2/32\n"
                                        "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nAllowedIPs = 0.0.0.0/0\n"
                                        "Endpoint = %1:51820\n")
                             .arg(v6 ? QLatin1Char('[') + host + QLatin1Char(']') : host);
    const TunnelConfigParser::Result parsed = TunnelConfigParser::parse(text);
    return parsed.config && parsed.config->endpointHost == host;
}

void checkAccepted(const QJsonObject &state)
{
    static const QSet<QString> keys{QStringLiteral("interface"), QStringLiteral("allow"),   QStringLiteral("protection"),
                                    QStringLiteral("kind"),      QStringLiteral("pid"),     QStringLiteral("program"),
                                    QStringLiteral("dns"),       QStringLiteral("dnsIndex"), QStringLiteral("endpoint")};
    for (auto it = state.begin(); it != state.end(); ++it)
        check(keys.contains(it.key()));

    if (state.contains(QStringLiteral("interface")))
        check(state.value(QStringLiteral("interface")) == QJsonValue(kInterface));
    if (state.contains(QStringLiteral("protection")))
        check(state.value(QStringLiteral("protection")).isBool());
    if (state.contains(QStringLiteral("kind"))) {
        const QJsonValue kind = state.value(QStringLiteral("kind"));
        check(kind == QJsonValue(QStringLiteral("kernel")) || kind == QJsonValue(QStringLiteral("userspace")));
    }
    // What a leftover process is checked against before it is sent SIGTERM.
    if (state.contains(QStringLiteral("program"))) {
        const QJsonValue program = state.value(QStringLiteral("program"));
        check(program == QJsonValue(QStringLiteral("wireguard-go")) || program == QJsonValue(QStringLiteral("amneziawg-go")));
    }
    // Read as /proc/PID: digits only, a pid_t above init.
    if (state.contains(QStringLiteral("pid"))) {
        const QJsonValue pid = state.value(QStringLiteral("pid"));
        check(pid.isString());
        bool ok = false;
        const qlonglong number = pid.toString().toLongLong(&ok);
        check(ok && number > 1 && number <= INT_MAX && QString::number(number) == pid.toString());
    }
    if (state.contains(QStringLiteral("dns"))) {
        const QJsonValue dns = state.value(QStringLiteral("dns"));
        check(dns == QJsonValue(QStringLiteral("resolved")) || dns == QJsonValue(QStringLiteral("resolvconf"))
              || dns == QJsonValue(QStringLiteral("file")));
    }
    if (state.contains(QStringLiteral("dnsIndex"))) {
        const QJsonValue index = state.value(QStringLiteral("dnsIndex"));
        check(index.isDouble() && index.toInt(-1) >= 0 && double(index.toInt()) == index.toDouble());
    }
    // Reached while the block is in force: each one reads back as itself.
    if (state.contains(QStringLiteral("allow"))) {
        const QJsonValue allow = state.value(QStringLiteral("allow"));
        check(allow.isArray() && allow.toArray().size() <= TunnelProtocol::maxAllow);
        for (const QJsonValue &entry : allow.toArray()) {
            const auto endpoint = AllowedEndpoint::fromString(entry.toString());
            check(entry.isString() && endpoint && endpoint->toString() == entry.toString());
        }
    }
    // The name and address a start's Endpoint had (null: none); the address
    // goes into the next start's configuration in place of the name.
    if (state.contains(QStringLiteral("endpoint")) && !state.value(QStringLiteral("endpoint")).isNull()) {
        const QJsonValue endpoint = state.value(QStringLiteral("endpoint"));
        check(endpoint.isObject() && endpoint.toObject().size() == 2);
        const QJsonValue name = endpoint.toObject().value(QStringLiteral("name"));
        const QJsonValue address = endpoint.toObject().value(QStringLiteral("address"));
        check(name.isString() && QHostAddress(name.toString()).isNull() && endpointHostOfAStart(name.toString()));
        // A lookup may give a link-local address with its scope, which no
        // configuration can carry: the rest must be one it could, and the
        // whole stay one word on the Endpoint line.
        const QString text = address.toString();
        check(address.isString() && QHostAddress(text).toString() == text && endpointHostOfAStart(text.section(QLatin1Char('%'), 0, 0)));
        for (const QChar c : text)
            check(c > QLatin1Char(' ') && c <= QLatin1Char('~'));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonObject state = TunnelStateFile::parse(bytes, kInterface);
    checkAccepted(state);

    const QByteArray written = TunnelStateFile::text(state);
    check(written.size() <= TunnelStateFile::maxBytes);
    check(TunnelStateFile::parse(written, kInterface) == state);
    // Another service's file is not this one's.
    if (state.contains(QStringLiteral("interface")))
        check(!TunnelStateFile::parse(written, QStringLiteral("tovra2")).contains(QStringLiteral("interface")));
    return 0;
}
