/*
 * Builds DNS messages byte by byte and checks what DnsMessage writes as a query and reads from a
 * reply. word() and labels() encode the basic pieces, and reply() assembles them into a header,
 * one question and the given records. The rows of addresses_data() bend one detail at a time, and
 * addresses() tells a refused reply (no value) from an accepted one that holds no usable address
 * (an empty list).
 */
#include "dnsmessage.h"

#include <QTest>

// The service's own look-up of the server's name trusts an answer only when
// it is the answer to its question: these are the replies it must and must
// not take addresses from.

namespace {

// DNS sends 16-bit numbers high byte first: 0x8180 becomes 81 80.
QByteArray word(quint16 value)
{
    return QByteArray(1, char(value >> 8)) + char(value & 0xff);
}

// Each label is preceded by its length and a zero byte ends the name: "edge.cdn.test" becomes 4
// edge 3 cdn 4 test 0. Names are passed without a final dot, which would add an empty label and so
// a second zero byte.
QByteArray labels(const QByteArray &name)
{
    QByteArray out;
    for (const QByteArray &label : name.split('.'))
        out += char(label.size()) + label;
    return out + '\0';
}

// The two top bits mark a pointer and the rest is an offset from the message's start: 12, right
// after the header.
const QByteArray kQuestionName = QByteArray::fromHex("c00c"); // a pointer to the question's name

struct Record {
    QByteArray owner; // wire form
    quint16 type;
    QByteArray data;
};

// The header's four counts are one question, the records as answers, and none in the other two
// sections. Each record gets class 1 (internet) and a lifetime of 0x3c, 60 seconds; its length
// field always matches its data, so rows wanting a mismatch cut the finished message.
QByteArray reply(quint16 id, quint16 flags, const QByteArray &asked, quint16 askedType, const QList<Record> &records)
{
    QByteArray message = word(id) + word(flags) + word(1) + word(quint16(records.size())) + word(0) + word(0);
    message += labels(asked) + word(askedType) + word(1);
    for (const Record &record : records)
        message += record.owner + word(record.type) + word(1) + QByteArray::fromHex("0000003c") + word(quint16(record.data.size())) + record.data;
    return message;
}

QByteArray ipv4(quint8 a, quint8 b, quint8 c, quint8 d)
{
    return QByteArray(1, char(a)) + char(b) + char(c) + char(d);
}

constexpr quint16 kId = 0x4242;
constexpr quint16 kAnswer = 0x8180; // a response, recursion desired and available, no error

} // namespace

class TestDnsMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void queryAsksOneQuestion();
    void addresses_data();
    void addresses();
};

void TestDnsMessage::queryAsksOneQuestion()
{
    const QByteArray query = DnsMessage::query(kId, QStringLiteral("VPN.Example.test."), DnsMessage::RecordType::aaaa);
    // The name is expected in lower case and without its final dot. The flags ask only for
    // recursion, the six zero bytes are the three empty counts, and 28 is the AAAA type.
    QCOMPARE(query, word(kId) + word(0x0100) + word(1) + QByteArray(6, '\0') + labels("vpn.example.test") + word(28) + word(1));
    QCOMPARE(DnsMessage::query(kId, QStringLiteral("not a name"), DnsMessage::RecordType::a), QByteArray());
}

void TestDnsMessage::addresses_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("isTheAnswer");
    QTest::addColumn<QStringList>("expected");
    const QByteArray name = "vpn.example.test";
    const Record a{kQuestionName, 1, ipv4(192, 0, 2, 7)};
    QTest::newRow("an A record") << reply(kId, kAnswer, name, 1, {a}) << 1 << true << QStringList{"192.0.2.7"};
    QTest::newRow("the name in other letters") << reply(kId, kAnswer, "VPN.example.TEST", 1, {{labels("Vpn.Example.Test"), 1, ipv4(192, 0, 2, 8)}}) << 1
                                               << true << QStringList{"192.0.2.8"};
    QTest::newRow("an AAAA record") << reply(kId, kAnswer, name, 28, {{kQuestionName, 28, QByteArray::fromHex("20010db8000000000000000000000001")}})
                                    << 28 << true << QStringList{"2001:db8::1"};
    QTest::newRow("no records") << reply(kId, kAnswer, name, 28, {}) << 28 << true << QStringList{};
    // Type 5 is a CNAME: the address belongs to the alias's target, not to the name asked for, and
    // is accepted because the first record links the two.
    QTest::newRow("through an alias") << reply(kId, kAnswer, name, 1, {{kQuestionName, 5, labels("edge.cdn.test")}, {labels("edge.cdn.test"), 1, ipv4(192, 0, 2, 9)}})
                                      << 1 << true << QStringList{"192.0.2.9"};
    QTest::newRow("a record of a name it is no alias of") << reply(kId, kAnswer, name, 1, {{labels("other.test"), 1, ipv4(192, 0, 2, 10)}}) << 1 << true
                                                          << QStringList{};
    // An unsuitable record is passed over without spoiling the reply, hence true with an empty
    // list.
    QTest::newRow("a record of the other type") << reply(kId, kAnswer, name, 1, {{kQuestionName, 28, QByteArray(16, '\1')}}) << 1 << true << QStringList{};
    QTest::newRow("an A record of the wrong length") << reply(kId, kAnswer, name, 1, {{kQuestionName, 1, QByteArray(5, '\1')}}) << 1 << true << QStringList{};
    QTest::newRow("another identifier") << reply(kId + 1, kAnswer, name, 1, {a}) << 1 << false << QStringList{};
    QTest::newRow("a query, not a response") << reply(kId, 0x0100, name, 1, {a}) << 1 << false << QStringList{};
    QTest::newRow("truncated") << reply(kId, kAnswer | 0x0200, name, 1, {a}) << 1 << false << QStringList{};
    // Response code 3 in the low bits says the name does not exist. That is no answer here, unlike
    // a reply without error that merely has no records.
    QTest::newRow("no such name") << reply(kId, kAnswer | 3, name, 1, {}) << 1 << false << QStringList{};
    QTest::newRow("another question") << reply(kId, kAnswer, "evil.test", 1, {a}) << 1 << false << QStringList{};
    QTest::newRow("another question type") << reply(kId, kAnswer, name, 28, {a}) << 1 << false << QStringList{};
    // The record still announces four bytes of data, but only two are left.
    QTest::newRow("a record that runs past the end") << reply(kId, kAnswer, name, 1, {a}).chopped(2) << 1 << false << QStringList{};
    // The header takes 12 bytes and the question 22 (18 for the name, 4 for type and class), so
    // the record's owner starts at offset 34, 0x22. The pointer leads to itself, and following it
    // without a limit would never end.
    QTest::newRow("a name pointing at itself") << reply(kId, kAnswer, name, 1, {{QByteArray::fromHex("c022"), 1, ipv4(192, 0, 2, 11)}}) << 1 << false
                                               << QStringList{};
    QTest::newRow("only a header") << reply(kId, kAnswer, name, 1, {}).left(12) << 1 << false << QStringList{};
}

void TestDnsMessage::addresses()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, type);
    QFETCH(bool, isTheAnswer);
    QFETCH(QStringList, expected);
    const auto found = DnsMessage::addresses(reply, kId, QStringLiteral("vpn.example.test"), DnsMessage::RecordType(type));
    QCOMPARE(found.has_value(), isTheAnswer);
    QStringList texts;
    for (const QHostAddress &address : found.value_or(QList<QHostAddress>()))
        texts << address.toString();
    QCOMPARE(texts, expected);
}

QTEST_GUILESS_MAIN(TestDnsMessage)
#include "tst_dnsmessage.moc"
