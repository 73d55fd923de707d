/*
 * Checks parseInterfaceCounters against texts in the layout of the kernel's /proc/net/dev. Each
 * row of counters_data() gives a whole file, an interface name and either the expected pair of
 * counters or no value; most of the bad ones are made by damaging the good line kTovra. counters()
 * first compares whether there is a result, then the numbers.
 */
#include "interfacecounters.h"

#include <QTest>

#include <optional>

namespace {

const QByteArray kHeader = "Inter-|   Receive                                                |  Transmit\n"
                           " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n";
const QByteArray kLoopback = "    lo: 345793586  381214    0    0    0     0          0         0 345793586  381214    0    0    0     0       0          0\n";
// 123456789 received, 5555 sent.
const QByteArray kTovra = " tovra: 123456789    9876    0    2    0     0          0         0     5555      77    0    0    0     0       0          0\n";

// The same line as kTovra with the two counters that are read, the first and the ninth of sixteen,
// replaced by any bytes.
QByteArray withCounters(const QByteArray &received, const QByteArray &sent)
{
    return " tovra: " + received + "    9876    0    2    0     0          0         0 " + sent + "      77    0    0    0     0       0          0\n";
}

} // namespace

// Lets QVariant carry the type, which the test table's column and QFETCH rely on.
Q_DECLARE_METATYPE(std::optional<InterfaceCounters>)

// The traffic events carry these numbers: from the interface's own line, as
// written there, and nothing (rather than a wrong number) from a line that
// is cut short or garbled.
class TestInterfaceCounters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void counters_data();
    void counters();
};

void TestInterfaceCounters::counters_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::optional<InterfaceCounters>>("expected");
    const std::optional<InterfaceCounters> unknown;
    const std::optional<InterfaceCounters> tovra = InterfaceCounters{123456789, 5555};

    QTest::newRow("the kernel's file") << kHeader + kLoopback + kTovra << "tovra" << tovra;
    QTest::newRow("the last line") << kHeader + kTovra << "tovra" << tovra;
    // The neighbours hold 1 and 9 in the places read, so matching only part of a name would show
    // up as wrong numbers.
    QTest::newRow("names that end or begin with it")
        << kHeader + "xtovra: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n" + kTovra + "tovra0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
        << "tovra" << tovra;
    // The first counter is the largest 64-bit value, 2^64 - 1, and the ninth is one less, so
    // swapping them would be noticed. No space separates the colon from the digits.
    QTest::newRow("a long name and counters against the colon")
        << kHeader + "tovra-e2e_12345:18446744073709551615 4294967296 1 2 3 4 5 6 18446744073709551614 7 8 9 10 11 12 13\n"
        << "tovra-e2e_12345" << std::optional(InterfaceCounters{18446744073709551615ULL, 18446744073709551614ULL});
    QTest::newRow("not listed") << kHeader + kLoopback << "tovra" << unknown;
    QTest::newRow("empty") << QByteArray() << "tovra" << unknown;
    // Without the line feed nothing shows that the last number is complete, so the line is refused
    // although all sixteen counters are there.
    QTest::newRow("cut before its line feed") << kHeader + kTovra.chopped(1) << "tovra" << unknown;
    // Both wanted counters are still present, the cut coming right after 5555; the line is refused
    // for its missing seven.
    QTest::newRow("cut after nine counters") << kHeader + kTovra.left(kTovra.indexOf("5555") + 4) + '\n' << "tovra" << unknown;
    QTest::newRow("a seventeenth counter") << kHeader + kTovra.chopped(1) + " 1\n" << "tovra" << unknown;
    // Even two identical lines give no result.
    QTest::newRow("listed twice") << kHeader + kTovra + kTovra << "tovra" << unknown;
    QTest::newRow("a letter in a counter") << kHeader + withCounters("12345x789", "5555") << "tovra" << unknown;
    // The explicit length keeps the bytes after the NUL. The literal is in two parts because
    // "\055" would be read as one octal escape.
    QTest::newRow("a NUL in a counter") << kHeader + withCounters("123456789", QByteArray("55\0" "55", 5)) << "tovra" << unknown;
    // This is 2^64, one more than the largest value that fits; it must be neither wrapped nor
    // capped.
    QTest::newRow("beyond 64 bits") << kHeader + withCounters("18446744073709551616", "5555") << "tovra" << unknown;
    QTest::newRow("a sign") << kHeader + withCounters("123456789", "-5555") << "tovra" << unknown;
    QTest::newRow("a plus") << kHeader + withCounters("+123456789", "5555") << "tovra" << unknown;
    QTest::newRow("a leading zero") << kHeader + withCounters("0123456789", "5555") << "tovra" << unknown;
    // The packet count is not returned, yet a bad character in it discredits the whole line.
    QTest::newRow("garbled in a counter not read") << kHeader + kTovra.left(kTovra.indexOf("9876")) + "98?6" + kTovra.mid(kTovra.indexOf("9876") + 4)
                                                    << "tovra" << unknown;
}

void TestInterfaceCounters::counters()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, name);
    QFETCH(std::optional<InterfaceCounters>, expected);
    const std::optional<InterfaceCounters> counters = parseInterfaceCounters(file, name);
    // QCOMPARE leaves the function on a mismatch, so the values below are read only when both
    // sides have one.
    QCOMPARE(counters.has_value(), expected.has_value());
    if (expected) {
        QCOMPARE(counters->received, expected->received);
        QCOMPARE(counters->sent, expected->sent);
    }
}

QTEST_GUILESS_MAIN(TestInterfaceCounters)
#include "tst_interfacecounters.moc"
