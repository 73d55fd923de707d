// What a client writes on the tunnel service's socket, cut into pieces the
// way a socket may deliver it: the line reader hands on exactly the complete
// lines (or reports one as too long), and each line is either a well-formed
// request or draws one error answer that is itself one JSON line.
//
// Input: the first byte picks the piece size, the rest is the stream.

#include "protocol/tunnelprotocol.h"
#include "tunnelrequest.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkLine(const QByteArray &line)
{
    const ParsedTunnelRequest parsed = parseTunnelRequest(line);
    if (parsed.request) {
        check(parsed.refusal.isEmpty());
        check(parsed.request->id >= 0);
        const QString &op = parsed.request->op;
        check(op == TunnelProtocol::opStart || op == TunnelProtocol::opStop || op == TunnelProtocol::opStage);
        check(op == TunnelProtocol::opStart || parsed.request->config.isEmpty());
        // Allowed endpoints: a start's only, bounded, each an address that
        // reads back as itself.
        check(op == TunnelProtocol::opStart || parsed.request->allow.isEmpty());
        check(parsed.request->allow.size() <= TunnelProtocol::maxAllow);
        for (const AllowedEndpoint &endpoint : parsed.request->allow) {
            check(endpoint.port > 0 && !endpoint.address.isNull());
            check(AllowedEndpoint::fromString(endpoint.toString()) == endpoint);
        }
        check(op == TunnelProtocol::opStop || !parsed.request->keepProtection);
        return;
    }
    if (parsed.refusal.isEmpty()) {
        check(line.trimmed().isEmpty());
        return;
    }
    check(parsed.refusal.endsWith('\n') && parsed.refusal.count('\n') == 1);
    const QJsonObject answer = QJsonDocument::fromJson(parsed.refusal).object();
    check(answer.value(QStringLiteral("ok")) == QJsonValue(false));
    check(answer.value(QStringLiteral("id")).isDouble());
    check(!answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString().isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 64;
    const QByteArray stream(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);

    TunnelProtocol::LineReader reader;
    QByteArray rejoined;
    bool anyTooLong = false;
    for (qsizetype from = 0; from < stream.size(); from += piece) {
        bool tooLong = false;
        for (const QByteArray &line : reader.feed(stream.mid(from, piece), &tooLong)) {
            check(!line.contains('\n') && line.size() < TunnelProtocol::maxLineBytes);
            checkLine(line);
            rejoined += line + '\n';
        }
        anyTooLong = anyTooLong || tooLong;
    }
    // Without an over-long line, the lines are the stream up to its last line feed.
    if (!anyTooLong)
        check(rejoined == stream.left(stream.lastIndexOf('\n') + 1));
    return 0;
}
