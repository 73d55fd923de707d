#include "httpanswerreader.h"

#include <algorithm>

namespace {

// A chunk-size line with its extensions; far above what servers send.
constexpr qsizetype maxChunkLineBytes = 4096;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// "HTTP/1.x 200 Reason": the status, or 0 when the line is not a status line.
int statusOf(const QByteArray &line)
{
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line.at(7)) || line.at(8) != ' ')
        return 0;
    const QByteArray code = line.mid(9, 3);
    if (!std::all_of(code.begin(), code.end(), isDigit) || (line.size() > 12 && line.at(12) != ' '))
        return 0;
    const int status = code.toInt();
    return status >= 100 ? status : 0;
}

// Every comma-separated element of every header of that name, trimmed.
QList<QByteArray> listOf(const QList<std::pair<QByteArray, QByteArray>> &headers, QByteArrayView name)
{
    QList<QByteArray> elements;
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &element : value.split(',')) {
            const QByteArray trimmed = element.trimmed();
            if (!trimmed.isEmpty())
                elements.append(trimmed);
        }
    }
    return elements;
}

} // namespace

HttpAnswerReader::HttpAnswerReader(qint64 maxBodyBytes, bool answersHead)
    : m_maxBody(maxBodyBytes)
    , m_answersHead(answersHead)
{
}

QByteArray HttpAnswerReader::header(QByteArrayView name) const
{
    for (const auto &[key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

HttpAnswerReader::State HttpAnswerReader::fail(const QString &why, bool tooLarge)
{
    m_state = State::Failed;
    m_failure = why;
    m_tooLarge = tooLarge;
    m_pending.clear();
    return m_state;
}

HttpAnswerReader::State HttpAnswerReader::feed(QByteArrayView bytes)
{
    if (m_state == State::Done || m_state == State::Failed)
        return m_state;
    m_pending.append(bytes);
    while (m_state == State::Head || m_state == State::Body) {
        const bool progressed = m_state == State::Head ? readHead() && startBody() : readBody();
        if (!progressed)
            break;
    }
    return m_state;
}

HttpAnswerReader::State HttpAnswerReader::closed()
{
    if (m_state == State::Body && m_framing == Framing::UntilClose)
        m_state = State::Done;
    else if (m_state == State::Head || m_state == State::Body)
        fail(QStringLiteral("the connection closed before the whole answer"));
    return m_state;
}

// A line ending in LF (a CR before it is dropped); false while it has not
// come whole. A line longer than `maxLine` fails the answer.
bool HttpAnswerReader::takeLine(QByteArray &line, qsizetype maxLine)
{
    const qsizetype end = m_pending.indexOf('\n');
    if (end < 0 || end > maxLine) {
        if (end > maxLine || m_pending.size() > maxLine)
            fail(QStringLiteral("a line of the answer is too long"));
        return false;
    }
    line = m_pending.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    m_pending.remove(0, end + 1);
    return true;
}

// The status line and the headers; true once the empty line after them came.
bool HttpAnswerReader::readHead()
{
    QByteArray line;
    while (takeLine(line, maxHeadBytes - m_headBytes)) {
        m_headBytes += line.size() + 2;
        if (!m_statusRead) {
            m_status = statusOf(line);
            if (m_status == 0) {
                fail(QStringLiteral("the answer is not HTTP"));
                return false;
            }
            m_statusRead = true;
        } else if (line.isEmpty()) {
            return true;
        } else if (line.startsWith(' ') || line.startsWith('\t')) {
            // An obsolete folded line continues the header before it.
            if (m_headers.isEmpty()) {
                fail(QStringLiteral("malformed header"));
                return false;
            }
            m_headers.last().second += ' ' + line.trimmed();
        } else {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon);
            if (colon <= 0 || !std::all_of(name.begin(), name.end(), isTokenChar)) {
                fail(QStringLiteral("malformed header"));
                return false;
            }
            m_headers.append({name, line.mid(colon + 1).trimmed()});
        }
    }
    return false;
}

// Picks the body's framing once the head is complete.
bool HttpAnswerReader::startBody()
{
    if (m_status < 200) {
        if (m_status == 101) {
            fail(QStringLiteral("the server switched protocols unasked"));
            return false;
        }
        // An interim answer: the real one follows.
        m_statusRead = false;
        m_headers.clear();
        m_headBytes = 0;
        return true;
    }
    m_state = State::Body;
    if (m_answersHead || m_status == 204 || m_status == 304) {
        m_state = State::Done;
        return false;
    }

    const QList<QByteArray> codings = listOf(m_headers, "Transfer-Encoding");
    const QList<QByteArray> lengths = listOf(m_headers, "Content-Length");
    if (!codings.isEmpty()) {
        if (codings.size() != 1 || codings.constFirst().compare("chunked", Qt::CaseInsensitive) != 0) {
            fail(QStringLiteral("unsupported transfer coding"));
            return false;
        }
        m_framing = Framing::Chunked;
        m_chunkStep = ChunkStep::Size;
    } else if (!lengths.isEmpty()) {
        const QByteArray &first = lengths.constFirst();
        const bool wellFormed = first.size() <= 18 && std::all_of(first.begin(), first.end(), isDigit)
            && std::all_of(lengths.begin(), lengths.end(), [&](const QByteArray &length) { return length == first; });
        if (!wellFormed) {
            fail(QStringLiteral("malformed Content-Length"));
            return false;
        }
        m_framing = Framing::Length;
        m_remaining = first.toLongLong();
        if (m_maxBody >= 0 && m_remaining > m_maxBody) {
            fail(QStringLiteral("the body announces %1 bytes").arg(m_remaining), true);
            return false;
        }
        if (m_remaining == 0) {
            m_state = State::Done;
            return false;
        }
    } else {
        m_framing = Framing::UntilClose;
    }
    return true;
}

bool HttpAnswerReader::appendBody(QByteArrayView bytes)
{
    if (m_maxBody >= 0 && m_body.size() + bytes.size() > m_maxBody) {
        fail(QStringLiteral("the body passes %1 bytes").arg(m_maxBody), true);
        return false;
    }
    m_body.append(bytes);
    return true;
}

// Consumes what has arrived of the body; true when it made the answer whole.
bool HttpAnswerReader::readBody()
{
    switch (m_framing) {
    case Framing::Length: {
        const qsizetype take = qsizetype(std::min<qint64>(m_remaining, m_pending.size()));
        if (!appendBody(QByteArrayView(m_pending).first(take)))
            return false;
        m_pending.remove(0, take);
        m_remaining -= take;
        if (m_remaining == 0)
            m_state = State::Done;
        return false;
    }
    case Framing::UntilClose:
        if (appendBody(m_pending))
            m_pending.clear();
        return false;
    case Framing::Chunked:
        return readChunks();
    case Framing::None:
        break;
    }
    return false;
}

bool HttpAnswerReader::readChunks()
{
    QByteArray line;
    while (m_state == State::Body) {
        switch (m_chunkStep) {
        case ChunkStep::Size: {
            if (!takeLine(line, maxChunkLineBytes))
                return false;
            const qsizetype extension = line.indexOf(';');
            const QByteArray size = (extension < 0 ? line : line.left(extension)).trimmed();
            bool ok = !size.isEmpty() && size.size() <= 15
                && std::all_of(size.begin(), size.end(), [](char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
            const qint64 length = ok ? size.toLongLong(&ok, 16) : 0;
            if (!ok) {
                fail(QStringLiteral("malformed chunk size"));
                return false;
            }
            if (m_maxBody >= 0 && m_body.size() + length > m_maxBody) {
                fail(QStringLiteral("the body passes %1 bytes").arg(m_maxBody), true);
                return false;
            }
            m_remaining = length;
            m_chunkStep = length == 0 ? ChunkStep::Trailer : ChunkStep::Data;
            break;
        }
        case ChunkStep::Data: {
            const qsizetype take = qsizetype(std::min<qint64>(m_remaining, m_pending.size()));
            if (!appendBody(QByteArrayView(m_pending).first(take)))
                return false;
            m_pending.remove(0, take);
            m_remaining -= take;
            if (m_remaining > 0)
                return false;
            m_chunkStep = ChunkStep::DataEnd;
            break;
        }
        case ChunkStep::DataEnd:
            if (!takeLine(line, 2))
                return false;
            if (!line.isEmpty()) {
                fail(QStringLiteral("malformed chunk"));
                return false;
            }
            m_chunkStep = ChunkStep::Size;
            break;
        case ChunkStep::Trailer:
            // Trailer fields are read past; they count against the head's bound.
            if (!takeLine(line, maxHeadBytes - m_headBytes))
                return false;
            m_headBytes += line.size() + 2;
            if (line.isEmpty())
                m_state = State::Done;
            break;
        }
    }
    return false;
}
