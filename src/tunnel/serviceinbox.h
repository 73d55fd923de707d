#pragma once

#include "protocol/tunnelprotocol.h"
#include "tunnelservice.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>

#include <optional>

// What the tunnel service sends this client, read off the socket's bytes:
// one message per complete line, and the answers kept only while a request
// waits for them. No I/O and no signals, so that everything the service can
// send is reachable from a fuzzer.
class ServiceInbox
{
public:
    struct Message {
        enum class Kind { Answer, Hello, Refused, Stage, Traffic, Skipped };
        Kind kind = Kind::Skipped;
        qint64 id = -1;   // Answer: the request it answers
        bool held = false; // Answer: kept for a waiting request; else dropped
        TunnelStage stage = TunnelStage::NoConnection; // Hello, Stage
        std::optional<bool> protection;                // Hello, Stage: when said
        TunnelTraffic traffic;                         // Traffic
        QString code;                                  // Refused: the error's code
        QString text;                                  // Refused: its message; Skipped: why
    };

    // Appends bytes; returns one message per complete line, in order, and one
    // Skipped message when a line went over the protocol's length limit.
    QList<Message> feed(const QByteArray &bytes);

    // A request with this id is out: its answer is kept until taken.
    void expect(qint64 id);
    // The answer to `id` once it came; taking it ends the wait.
    std::optional<QJsonObject> take(qint64 id);
    // The request stopped waiting: a late answer is dropped.
    void forget(qint64 id);
    // A new connection: nothing read so far counts.
    void reset();

    qsizetype heldAnswers() const { return m_answers.size(); }
    qsizetype awaited() const { return m_awaited.size(); }

    // The protocol's stage names; anything else is none.
    static std::optional<TunnelStage> stageOf(const QString &name);

private:
    Message read(const QByteArray &line);

    TunnelProtocol::LineReader m_reader;
    QSet<qint64> m_awaited;
    QHash<qint64, QJsonObject> m_answers;
};
