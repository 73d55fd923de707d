#include "tunnelrequest.h"

#include "protocol/tunnelprotocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

using namespace TunnelProtocol;

ParsedTunnelRequest parseTunnelRequest(const QByteArray &line)
{
    if (line.trimmed().isEmpty())
        return {};
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return {std::nullopt, errorAnswer(-1, Code::badMessage, QStringLiteral("A message is not a JSON object"))};
    const QJsonObject message = document.object();
    const QJsonValue idValue = message.value(QStringLiteral("id"));
    const double idNumber = idValue.toDouble(-1);
    // Whole and within what a qint64 holds exactly, so that the answer echoes it.
    if (!idValue.isDouble() || !(idNumber >= 0 && idNumber <= 9007199254740992.0) || idNumber != double(qint64(idNumber)))
        return {std::nullopt, errorAnswer(-1, Code::badMessage, QStringLiteral("A request needs a whole, non-negative \"id\""))};
    TunnelRequest request;
    request.id = qint64(idNumber);
    if (message.value(QStringLiteral("v")).toInt(-1) != version)
        return {std::nullopt, errorAnswer(request.id, Code::badVersion, QStringLiteral("This service speaks protocol version %1").arg(version))};
    request.op = message.value(QStringLiteral("op")).toString();
    if (request.op == opStart) {
        const QJsonValue config = message.value(QStringLiteral("config"));
        if (!config.isString())
            return {std::nullopt, errorAnswer(request.id, Code::badMessage, QStringLiteral("A start needs the configuration text in \"config\""))};
        request.config = config.toString();
    } else if (request.op != opStop && request.op != opStage) {
        return {std::nullopt, errorAnswer(request.id, Code::unknownOp, QStringLiteral("Unknown request \"%1\"").arg(request.op.left(32)))};
    }
    return {std::move(request), {}};
}
