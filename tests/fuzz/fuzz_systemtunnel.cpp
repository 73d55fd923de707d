// What the tunnel service sends the client, cut into pieces the way a socket
// may deliver it, read by the client's inbox (its line reader and message
// handling): every complete line gives exactly one message, answers are held
// only for requests that wait (stray ids cost nothing), and nothing stays
// behind once the requests stop waiting.
//
// Input: byte 0 picks the piece size (1 to 64 bytes); byte 1 how many
// requests wait (ids 1 to 15); the rest is the stream, where 0xFF N C stands
// for the byte C repeated 16 * (N + 1)^2 times (0xFF 0xFF C: 1 MiB; fed in
// 64 KiB pieces, at most the 4 MiB line limit and two pieces in all), so
// that small inputs reach the limit while most runs stay short.

#include "tunnel/serviceinbox.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <algorithm>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The stream as the pieces the inbox is fed.
QList<QByteArray> pieces(const uint8_t *data, size_t size, qsizetype literalPiece)
{
    constexpr qsizetype runPiece = 64 * 1024;
    constexpr qsizetype limit = TunnelProtocol::maxLineBytes + 2 * runPiece;
    QList<QByteArray> out;
    QByteArray literal;
    qsizetype total = 0;
    const auto flush = [&] {
        for (qsizetype from = 0; from < literal.size(); from += literalPiece)
            out.append(literal.mid(from, literalPiece));
        literal.clear();
    };
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            const qsizetype n = data[i + 1] + 1;
            const qsizetype run = std::min(16 * n * n, limit - total);
            flush();
            const QByteArray full(runPiece, char(data[i + 2])); // shared by the pieces
            for (qsizetype done = 0; done < run; done += runPiece)
                out.append(run - done >= runPiece ? full : full.left(run - done));
            total += run;
            i += 2;
        } else {
            literal.append(char(data[i]));
        }
    }
    flush();
    return out;
}

bool isKnownStage(TunnelStage stage)
{
    return stage == TunnelStage::Connecting || stage == TunnelStage::Connected || stage == TunnelStage::Disconnecting
        || stage == TunnelStage::Disconnected || stage == TunnelStage::NoConnection;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype piece = 1 + data[0] % 64;
    QSet<qint64> waiting;
    ServiceInbox inbox;
    for (qint64 id = 1; id <= data[1] % 16; ++id) {
        inbox.expect(id);
        waiting.insert(id);
    }
    qsizetype lines = 0;
    bool anyTooLong = false;
    for (const QByteArray &chunk : pieces(data + 2, size - 2, piece)) {
        lines += chunk.count('\n');
        QSet<qint64> held;
        for (const ServiceInbox::Message &message : inbox.feed(chunk)) {
            using Kind = ServiceInbox::Message::Kind;
            if (message.kind == Kind::Skipped && message.text.contains(QStringLiteral("longer"))) {
                anyTooLong = true;
                continue;
            }
            --lines;
            if (message.kind == Kind::Answer) {
                check(message.held == waiting.contains(message.id));
                if (message.held)
                    held.insert(message.id);
            } else if (message.kind == Kind::Hello || message.kind == Kind::Stage) {
                check(isKnownStage(message.stage));
            }
        }
        // Each request that got an answer finds it (the last one, when the
        // service sent several), and goes on waiting for more.
        for (const qint64 id : std::as_const(held)) {
            const std::optional<QJsonObject> answer = inbox.take(id);
            check(answer && answer->contains(QStringLiteral("ok")));
            check(!inbox.take(id));
            inbox.expect(id);
        }
        // Held answers never outgrow the requests that wait for them.
        check(inbox.heldAnswers() <= inbox.awaited() && inbox.awaited() == waiting.size());
    }
    // Every complete line gave one message (an over-long one swallows the
    // lines it overran, so only then can there be fewer).
    check(lines >= 0);
    if (!anyTooLong)
        check(lines == 0);

    for (const qint64 id : std::as_const(waiting))
        inbox.forget(id);
    check(inbox.heldAnswers() == 0 && inbox.awaited() == 0);
    return 0;
}
