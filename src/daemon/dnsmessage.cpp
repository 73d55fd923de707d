/*
 * Builds a DNS query for one host name and reads the addresses out of the reply. Names on both
 * sides are brought to one form, lower case without a final dot, so that they compare byte by
 * byte. A reply is first matched against the query, then its answer records are collected, and
 * last the aliases are followed to decide whose addresses count.
 */
#include "dnsmessage.h"

#include "tunnelconfig.h"

#include <QSet>

#include <cstring>

namespace DnsMessage {

namespace {

constexpr quint16 kClassIn = 1;
constexpr quint16 kCname = 5;
constexpr int kHeader = 12;

// Big-endian, as DNS sends it: the bytes 0x01 0x2c give 300. There is no bounds check here, so the
// caller makes sure that `at + 1` lies inside `bytes`.
quint16 word(const QByteArray &bytes, qsizetype at)
{
    return quint16(quint8(bytes[at]) << 8 | quint8(bytes[at + 1]));
}

void appendWord(QByteArray &bytes, quint16 value)
{
    bytes += char(value >> 8);
    bytes += char(value & 0xff);
}

// The name at `at` in lower case, following compression pointers (a bounded
// number of them, so a loop ends); `at` moves past the name where it
// starts. Nullopt when it runs past the message or is too long.
std::optional<QByteArray> readName(const QByteArray &message, qsizetype &at)
{
    QByteArray name;
    qsizetype cursor = at;
    bool jumped = false;
    for (int jumps = 0; jumps <= 16;) {
        if (cursor >= message.size())
            return std::nullopt;
        const quint8 length = quint8(message[cursor]);
        if ((length & 0xc0) == 0xc0) {
            if (cursor + 1 >= message.size())
                return std::nullopt;
            // Only the first pointer decides where the caller reads on: two bytes after its start,
            // wherever the name itself ends.
            if (!jumped)
                at = cursor + 2;
            jumped = true;
            ++jumps;
            // The low 14 bits count from the start of the message: 0xc00c leads to offset 12,
            // right after the header.
            cursor = word(message, cursor) & 0x3fff;
            continue;
        }
        if (length & 0xc0)
            return std::nullopt;
        if (length == 0) {
            if (!jumped)
                at = cursor + 1;
            return name;
        }
        if (cursor + 1 + length > message.size() || name.size() + length + 1 > 255)
            return std::nullopt;
        if (!name.isEmpty())
            name += '.';
        name += message.mid(cursor + 1, length).toLower();
        cursor += 1 + length;
    }
    // Reached at the 17th pointer.
    return std::nullopt;
}

QByteArray canonical(const QString &name)
{
    QString text = name.toLower();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.toLatin1();
}

} // namespace

QByteArray query(quint16 id, const QString &name, RecordType type)
{
    const QByteArray host = canonical(name);
    if (!isHostName(QString::fromLatin1(host)))
        return {};
    QByteArray message;
    appendWord(message, id);
    appendWord(message, 0x0100); // a standard query, recursion desired
    appendWord(message, 1);      // one question
    message += QByteArray(6, '\0');
    // Each label follows its length, and a zero byte ends the name: example.com becomes 7,
    // example, 3, com, 0, which is 13 bytes and makes the whole message 29 long.
    for (const QByteArray &label : host.split('.')) {
        message += char(label.size());
        message += label;
    }
    message += '\0';
    appendWord(message, quint16(type));
    appendWord(message, kClassIn);
    return message;
}

std::optional<QList<QHostAddress>> addresses(const QByteArray &reply, quint16 id, const QString &name, RecordType type)
{
    if (reply.size() < kHeader || word(reply, 0) != id)
        return std::nullopt;
    const quint16 flags = word(reply, 2);
    const bool response = flags & 0x8000;
    const bool truncated = flags & 0x0200;
    // A nonzero response code ends here, so a name reported as not existing gives nullopt, not an
    // empty list.
    if (!response || (flags & 0x7800) != 0 || truncated || (flags & 0x000f) != 0 || word(reply, 4) != 1)
        return std::nullopt;
    const QByteArray wanted = canonical(name);
    qsizetype at = kHeader;
    const auto asked = readName(reply, at);
    if (!asked || *asked != wanted || at + 4 > reply.size() || word(reply, at) != quint16(type) || word(reply, at + 2) != kClassIn)
        return std::nullopt;
    at += 4;

    struct Record {
        QByteArray owner;
        quint16 type;
        QByteArray data;     // an address's bytes
        QByteArray target;   // a CNAME's
    };
    QList<Record> records;
    for (int answer = word(reply, 6); answer > 0; --answer) {
        const auto owner = readName(reply, at);
        if (!owner || at + 10 > reply.size())
            return std::nullopt;
        const quint16 recordType = word(reply, at);
        const quint16 recordClass = word(reply, at + 2);
        const quint16 length = word(reply, at + 8);
        at += 10;
        if (at + length > reply.size())
            return std::nullopt;
        Record record{*owner, recordType, reply.mid(at, length), {}};
        if (recordClass == kClassIn && recordType == kCname) {
            // The target may hold pointers into the whole message, so it is read from `reply`, not
            // from the copied data. Its own cursor leaves `at` at the start of the data for the
            // step to the next record.
            qsizetype inData = at;
            const auto target = readName(reply, inData);
            if (!target || inData > at + length)
                return std::nullopt;
            record.target = *target;
        }
        if (recordClass == kClassIn)
            records.append(record);
        at += length;
    }

    // The name and its aliases, as far as the answer goes.
    QSet<QByteArray> names{wanted};
    // Aliases may come in any order, so passes repeat until one adds nothing, eight at most. With
    // b to c listed before a to b and a wanted, the first pass adds b, the second c, and the third
    // ends the loop.
    for (int round = 0; round < 8; ++round) {
        const qsizetype before = names.size();
        for (const Record &record : std::as_const(records)) {
            if (record.type == kCname && names.contains(record.owner))
                names.insert(record.target);
        }
        if (names.size() == before)
            break;
    }
    const int size = type == RecordType::a ? 4 : 16;
    QList<QHostAddress> found;
    for (const Record &record : std::as_const(records)) {
        if (record.type != quint16(type) || record.data.size() != size || !names.contains(record.owner))
            continue;
        if (type == RecordType::a) {
            found.append(QHostAddress(quint32(word(record.data, 0)) << 16 | word(record.data, 2)));
        } else {
            Q_IPV6ADDR bytes;
            std::memcpy(bytes.c, record.data.constData(), 16);
            found.append(QHostAddress(bytes));
        }
    }
    return found;
}

} // namespace DnsMessage
