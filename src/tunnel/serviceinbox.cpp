#include "serviceinbox.h"

#include <QJsonDocument>

#include <cmath>

using namespace TunnelProtocol;

namespace {

// A byte count as the service sends it: a whole, non-negative JSON number.
quint64 byteCount(const QJsonValue &value)
{
    const double number = value.toDouble(-1);
    if (!value.isDouble() || !std::isfinite(number) || number < 0 || number >= 18446744073709551616.0)
        return 0;
    return quint64(number);
}

std::optional<bool> flag(const QJsonObject &message, const QString &name)
{
    const QJsonValue value = message.value(name);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

} // namespace

std::optional<TunnelStage> ServiceInbox::stageOf(const QString &name)
{
    if (name == Stage::connecting)
        return TunnelStage::Connecting;
    if (name == Stage::connected)
        return TunnelStage::Connected;
    if (name == Stage::disconnecting)
        return TunnelStage::Disconnecting;
    if (name == Stage::disconnected)
        return TunnelStage::Disconnected;
    return std::nullopt;
}

QList<ServiceInbox::Message> ServiceInbox::feed(const QByteArray &bytes)
{
    bool tooLong = false;
    const QList<QByteArray> lines = m_reader.feed(bytes, &tooLong);
    QList<Message> messages;
    messages.reserve(lines.size() + 1);
    if (tooLong) {
        Message skipped;
        skipped.text = QStringLiteral("a line longer than the protocol allows");
        messages.append(skipped);
    }
    for (const QByteArray &line : lines)
        messages.append(read(line));
    return messages;
}

ServiceInbox::Message ServiceInbox::read(const QByteArray &line)
{
    Message message;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (!document.isObject()) {
        message.text = QStringLiteral("a line that is not a JSON object");
        return message;
    }
    const QJsonObject object = document.object();

    if (object.contains(QStringLiteral("ok"))) {
        message.kind = Message::Kind::Answer;
        message.id = object.value(QStringLiteral("id")).toInteger(-1);
        // Only a request that still waits gets its answer kept: answers
        // nobody asked for, or asked for and gave up on, cost nothing.
        message.held = m_awaited.contains(message.id);
        if (message.held)
            m_answers.insert(message.id, object);
        return message;
    }

    const QString event = object.value(QStringLiteral("event")).toString();
    if (event == eventHello || event == eventStage) {
        message.kind = event == eventHello ? Message::Kind::Hello : Message::Kind::Stage;
        message.stage = stageOf(object.value(Field::stage).toString()).value_or(TunnelStage::NoConnection);
        message.protection = flag(object, Field::protection);
    } else if (event == eventRefused) {
        message.kind = Message::Kind::Refused;
        const QJsonObject refusal = object.value(Field::error).toObject();
        message.code = refusal.value(QStringLiteral("code")).toString();
        message.text = refusal.value(QStringLiteral("message")).toString();
    } else if (event == eventTraffic) {
        message.kind = Message::Kind::Traffic;
        message.traffic = {byteCount(object.value(Field::rx)), byteCount(object.value(Field::tx))};
    } else {
        message.text = QStringLiteral("a message that is neither an answer nor a known event");
    }
    return message;
}

void ServiceInbox::expect(qint64 id)
{
    m_awaited.insert(id);
}

std::optional<QJsonObject> ServiceInbox::take(qint64 id)
{
    const auto it = m_answers.constFind(id);
    if (it == m_answers.cend())
        return std::nullopt;
    QJsonObject answer = *it;
    m_answers.erase(it);
    m_awaited.remove(id);
    return answer;
}

void ServiceInbox::forget(qint64 id)
{
    m_awaited.remove(id);
    m_answers.remove(id);
}

void ServiceInbox::reset()
{
    m_reader = LineReader();
    m_awaited.clear();
    m_answers.clear();
}
