#pragma once

// The messages between the client and tovra-tunneld: one JSON object per
// line (LF), UTF-8, over a local stream socket. Both sides include this file;
// docs/tunnel-protocol.md describes the same in prose.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace TunnelProtocol {

// Bumped on every change a peer of the previous version would misread.
// Version 2: leak protection ("allow", "keepProtection", "protection") and a
// start answered only after the first handshake.
inline constexpr int version = 2;
// The oldest request version the daemon still serves (without the fields
// that came later).
inline constexpr int oldestVersion = 1;

// The longest line either side accepts, its line feed included. A Smart VPN
// configuration of the whole network list is about half a megabyte.
inline constexpr qsizetype maxLineBytes = 4 * 1024 * 1024;

inline constexpr char defaultSocketPath[] = "/run/tovra/tunnel.sock";

// The most "allow" entries a start may carry; a longer list is refused.
inline constexpr int maxAllow = 16;

// Requests ("op"): a client request carries "v", "id" (an integer of its
// choice, echoed in the answer) and "op".
inline const QString opStart = QStringLiteral("start"); // + "config", "server", "allow"
inline const QString opStop = QStringLiteral("stop");   // + "keepProtection"
inline const QString opStage = QStringLiteral("stage");

// Message fields.
namespace Field {
inline const QString config = QStringLiteral("config"); // start: the configuration text
inline const QString server = QStringLiteral("server"); // start: the server address (informational)
// start: "address:port" texts ("[v6]:port" for IPv6) that stay reachable over
// TCP while leak protection blocks with the tunnel down: the service API's
// hosts, so that a rebuild can fetch a fresh configuration. The hello event
// and every answer and stage event carry the list of the block in force
// while "protection" is true, so that a client started meanwhile reaches the
// API the same way.
inline const QString allow = QStringLiteral("allow");
// stop: true takes the tunnel down but keeps leak protection in force (a
// rebuild); absent or false lifts it (the user's own disconnect).
inline const QString keepProtection = QStringLiteral("keepProtection");
// hello event and stage answer/event: whether leak protection is in force.
inline const QString protection = QStringLiteral("protection");
inline const QString stage = QStringLiteral("stage");
inline const QString rx = QStringLiteral("rx");
inline const QString tx = QStringLiteral("tx");
inline const QString error = QStringLiteral("error");
} // namespace Field

// The stages the daemon reports, by the client's names.
namespace Stage {
inline const QString connecting = QStringLiteral("connecting");
inline const QString connected = QStringLiteral("connected");
inline const QString disconnecting = QStringLiteral("disconnecting");
inline const QString disconnected = QStringLiteral("disconnected");
} // namespace Stage

// Events ("event"), sent by the daemon without a request.
inline const QString eventHello = QStringLiteral("hello");     // + "stage", "protection", "allow"; first line of an accepted connection
inline const QString eventRefused = QStringLiteral("refused"); // + "error"; then the daemon closes the connection
inline const QString eventStage = QStringLiteral("stage");     // + "stage", "protection", "allow"
inline const QString eventTraffic = QStringLiteral("traffic"); // + "rx", "tx" (bytes since the tunnel came up)

// Error codes of an answer with "ok": false.
namespace Code {
inline const QString notPermitted = QStringLiteral("not-permitted");
inline const QString badMessage = QStringLiteral("bad-message");
inline const QString tooLarge = QStringLiteral("too-large");
inline const QString badVersion = QStringLiteral("unsupported-version");
inline const QString unknownOp = QStringLiteral("unknown-op");
inline const QString badConfig = QStringLiteral("bad-config");
inline const QString needsAmneziaWg = QStringLiteral("needs-amneziawg");
inline const QString busy = QStringLiteral("busy");
inline const QString system = QStringLiteral("system-error");
inline const QString cancelled = QStringLiteral("cancelled");
// No handshake with the server within the start's limit.
inline const QString serverUnreachable = QStringLiteral("server-unreachable");
// The tunnel's DNS could not be set by any means this system offers.
inline const QString dnsUnavailable = QStringLiteral("dns-unavailable");
// Client side only: the daemon is not there or went away.
inline const QString unavailable = QStringLiteral("service-unavailable");
} // namespace Code

inline QByteArray encode(QJsonObject message)
{
    message.insert(QStringLiteral("v"), version);
    QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact);
    line.append('\n');
    return line;
}

inline QJsonObject errorObject(const QString &code, const QString &message)
{
    return QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
}

inline QByteArray request(qint64 id, const QString &op, QJsonObject fields = {})
{
    fields.insert(QStringLiteral("id"), id);
    fields.insert(QStringLiteral("op"), op);
    return encode(fields);
}

inline QByteArray okAnswer(qint64 id, QJsonObject fields = {})
{
    fields.insert(QStringLiteral("id"), id);
    fields.insert(QStringLiteral("ok"), true);
    return encode(fields);
}

// `id` is -1 when the request was too broken to carry one. `fields`: the
// state after a failed start or stop.
inline QByteArray errorAnswer(qint64 id, const QString &code, const QString &message, QJsonObject fields = {})
{
    fields.insert(QStringLiteral("id"), id);
    fields.insert(QStringLiteral("ok"), false);
    fields.insert(QStringLiteral("error"), errorObject(code, message));
    return encode(fields);
}

inline QByteArray event(const QString &name, QJsonObject fields = {})
{
    fields.insert(QStringLiteral("event"), name);
    return encode(fields);
}

// Splits complete lines off the front of `buffer`. A line longer than
// maxLineBytes is reported once through `tooLong` and its bytes are skipped up
// to its end, so a peer that floods without a line feed costs no memory.
class LineReader
{
public:
    // Appends `data`; returns the complete lines (without their LF).
    QList<QByteArray> feed(const QByteArray &data, bool *tooLong)
    {
        QList<QByteArray> lines;
        *tooLong = false;
        qsizetype from = 0;
        while (from < data.size()) {
            const qsizetype lf = data.indexOf('\n', from);
            const qsizetype end = lf < 0 ? data.size() : lf;
            if (m_skipping) {
                if (lf >= 0)
                    m_skipping = false;
            } else if (m_buffer.size() + (end - from) >= maxLineBytes) {
                m_buffer.clear();
                m_skipping = lf < 0;
                *tooLong = true;
            } else {
                m_buffer.append(data.constData() + from, end - from);
                if (lf >= 0)
                    lines.append(std::exchange(m_buffer, {}));
            }
            from = end + 1;
        }
        return lines;
    }

private:
    QByteArray m_buffer;
    bool m_skipping = false;
};

} // namespace TunnelProtocol
