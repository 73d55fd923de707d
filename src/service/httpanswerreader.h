#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <utility>

// Reads one HTTP/1.x answer from the bytes of a connection as they arrive:
// the status line and headers, then a body framed by Content-Length, by
// chunks, or by the end of the connection. Interim 1xx answers are skipped.
// The body is bounded: an answer that announces or brings more than
// `maxBodyBytes` fails as soon as that is known.
class HttpAnswerReader
{
public:
    enum class State { Head, Body, Done, Failed };

    // The largest status line plus headers (and chunk trailers) taken.
    static constexpr qsizetype maxHeadBytes = 64 * 1024;

    // A negative `maxBodyBytes` takes a body of any size. An answer to HEAD
    // has no body, whatever its headers say.
    explicit HttpAnswerReader(qint64 maxBodyBytes, bool answersHead = false);

    // Takes the next bytes of the connection; returns the state after them.
    State feed(QByteArrayView bytes);
    // The connection has ended: a body that runs to the end is complete,
    // anything else unfinished fails.
    State closed();

    State state() const { return m_state; }
    // Failed because the body passed the bound (rather than malformed).
    bool tooLarge() const { return m_tooLarge; }
    // Why it failed, in a few words for a diagnostic.
    QString failure() const { return m_failure; }

    int status() const { return m_status; }
    // The first value of a header (names compare without case); empty when absent.
    QByteArray header(QByteArrayView name) const;
    QByteArray body() const { return m_body; }

private:
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class ChunkStep { Size, Data, DataEnd, Trailer };

    State fail(const QString &why, bool tooLarge = false);
    bool takeLine(QByteArray &line, qsizetype maxLine);
    bool readHead();
    bool startBody();
    bool readBody();
    bool readChunks();
    bool appendBody(QByteArrayView bytes);

    qint64 m_maxBody;
    bool m_answersHead;
    State m_state = State::Head;
    bool m_tooLarge = false;
    QString m_failure;
    QByteArray m_pending; // received, not yet consumed
    qsizetype m_headBytes = 0;
    bool m_statusRead = false;
    int m_status = 0;
    QList<std::pair<QByteArray, QByteArray>> m_headers;
    Framing m_framing = Framing::None;
    qint64 m_remaining = 0; // of the Content-Length body or the current chunk
    ChunkStep m_chunkStep = ChunkStep::Size;
    QByteArray m_body;
};
