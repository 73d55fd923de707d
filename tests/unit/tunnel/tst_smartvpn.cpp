/*
 * Checks the SmartVpn steps that turn a list of IPv4 networks into the allowed-IPs value covering
 * everything else: parse the lines, merge the ranges, take the complement, split it into CIDR
 * blocks. Each step has tables of fixed cases, and random and large lists are compared with slow,
 * simple models written here. The text overload, the byte overload and the streamed form must
 * agree, the last on several thread counts. Random generators have fixed seeds, so a failing list
 * comes back on the next run.
 */
#include "core/apperror.h"
#include "tunnel/smartvpn.h"

#include <QRegularExpression>
#include <QTest>

#include <random>
#include <stdexcept>

// Lets a range list be a column type in the data tables.
Q_DECLARE_METATYPE(IpRangeList)

namespace QTest {
// Makes a failed comparison print a range as "first..last" in plain numbers. Qt Test frees the
// result with delete[], which is why it comes from qstrdup.
template<>
char *toString(const IpRange &range)
{
    return qstrdup(QByteArray::number(range.first) + ".." + QByteArray::number(range.last));
}
} // namespace QTest

class TestSmartVpn : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseCidrs_data();
    void parseCidrs();
    void parseCidrsKeepsOrderAndDuplicates();
    void mergeRanges_data();
    void mergeRanges();
    void complementRanges_data();
    void complementRanges();
    void rangeToCidrs_data();
    void rangeToCidrs();
    void buildAllowedIps_data();
    void buildAllowedIps();
    void emptyListFails_data();
    void emptyListFails();
    void streamedValueIsTheSame();
    void streamedOnSeveralThreadsIsTheSame_data();
    void streamedOnSeveralThreadsIsTheSame();
    void readsOnlyTheText_data();
    void readsOnlyTheText();
    void bytesReadAsQtDecodesThem_data();
    void bytesReadAsQtDecodesThem();

    // Random lists against a plain model of the rules.
    void parsingMatchesTheRules();
    void allowedIpsCoverExactlyTheComplement_data();
    void allowedIpsCoverExactlyTheComplement();
    void largeListsMatchTheModel_data();
    void largeListsMatchTheModel();
};

namespace {

// The last IPv4 address, 2^32 - 1. Addresses are kept in 64 bits so that "one past the last" can
// be computed without wrapping to 0.
constexpr qint64 kLast = 4294967295;

qint64 address(int a, int b, int c, int d)
{
    // The casts come before the shifts because a first octet of 128 or more, shifted by 24, does
    // not fit an int.
    return (qint64(a) << 24) | (qint64(b) << 16) | (qint64(c) << 8) | d;
}

const QString kTenSlash8Gaps = QStringLiteral(
    "0.0.0.0/5,8.0.0.0/7,11.0.0.0/8,12.0.0.0/6,16.0.0.0/4,32.0.0.0/3,64.0.0.0/2,128.0.0.0/1,::/1,8000::/1");

// The rules of a list line, written the plain way: trim, match the pattern,
// check the numbers, clear the host bits.
IpRangeList modelParse(const QString &text, int maxPrefix)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})/(\\d{1,2})$"));
    IpRangeList result;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        // trimmed() does not count U+FEFF as white space, so marks and blanks are taken off in
        // turn until neither is left at the ends.
        while (line.startsWith(QChar(0xfeff)) || line.endsWith(QChar(0xfeff)))
            line = (line.startsWith(QChar(0xfeff)) ? line.mid(1) : line.chopped(1)).trimmed();
        const QRegularExpressionMatch match = pattern.match(line);
        // \d matches any decimal digit in QRegularExpression; the rules
        // allow ASCII only.
        if (!match.hasMatch() || std::any_of(line.cbegin(), line.cend(), [](QChar c) { return c.isDigit() && c.unicode() > 0x7f; }))
            continue;
        qint64 value = 0;
        bool valid = true;
        for (int i = 1; i <= 4; ++i) {
            const int octet = match.captured(i).toInt();
            valid = valid && octet <= 255;
            value = value * 256 + octet;
        }
        const int prefix = match.captured(5).toInt();
        if (!valid || prefix > maxPrefix || prefix > 32)
            continue;
        const qint64 size = qint64(1) << (32 - prefix);
        const qint64 first = value / size * size;
        result.append({first, first + size - 1});
    }
    return result;
}

// Sorted, disjoint, non-adjacent intervals of the union, the plain way.
IpRangeList modelUnion(IpRangeList ranges)
{
    // Ordering by the first address is enough; ranges that start together may come in either
    // order, because the loop keeps the larger end.
    std::sort(ranges.begin(), ranges.end(), [](const IpRange &a, const IpRange &b) { return a.first < b.first; });
    IpRangeList result;
    for (const IpRange &r : ranges) {
        // The + 1 joins ranges that merely touch: 0..10 and 11..20 become 0..20, while 0..10 and
        // 12..20 stay apart.
        if (!result.isEmpty() && r.first <= result.last().last + 1)
            result.last().last = std::max(result.last().last, r.last);
        else
            result.append(r);
    }
    return result;
}

// Expects the output of modelUnion; unsorted or overlapping ranges would give wrong gaps. For
// 10..19 and 30..39 the result is 0..9, 20..29 and 40..kLast.
IpRangeList modelGaps(const IpRangeList &merged)
{
    IpRangeList gaps;
    qint64 next = 0;
    for (const IpRange &r : merged) {
        if (r.first > next)
            gaps.append({next, r.first - 1});
        next = r.last + 1;
    }
    // When the last range ends at kLast, next is kLast + 1 and no gap is added at the top.
    if (next <= kLast)
        gaps.append({next, kLast});
    return gaps;
}

// A CIDR block as its first address and its number of addresses, which is 2^32 for a /0.
struct Block {
    qint64 first;
    qint64 size;
};

// Reads "a.b.c.d/p" back; fails the test on anything else.
Block readBlock(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    const QStringList octets = parts.value(0).split(QLatin1Char('.'));
    // qFatal ends the whole program, so callers get a block without having to check for an error.
    if (parts.size() != 2 || octets.size() != 4)
        qFatal("not a CIDR block: %s", qPrintable(text));
    qint64 value = 0;
    for (const QString &octet : octets) {
        // Canonical decimal: no leading zeros.
        if (octet.size() > 1 && octet.startsWith(QLatin1Char('0')))
            qFatal("leading zero in %s", qPrintable(text));
        value = value * 256 + octet.toInt();
    }
    return {value, qint64(1) << (32 - parts.at(1).toInt())};
}

// Everything a list line can look like, valid or not.
QString randomLine(std::mt19937 &random, qint64 base, qint64 spread)
{
    std::uniform_int_distribution<int> pick(0, 99);
    // The sum can pass the end of the space, as with a base near kLast and a spread of kLast;
    // clamping then turns it into 255.255.255.255.
    const qint64 value = std::clamp<qint64>(base + std::uniform_int_distribution<qint64>(0, spread)(random), 0, kLast);
    const int roll = pick(random);
    // About one line in twenty gets a prefix from 0 to 32, the others one from 20 to 32. With more
    // wide networks, a list would soon cover the whole space and leave no gaps to test.
    int prefix = roll < 5 ? pick(random) % 33 : 20 + pick(random) % 13;
    QString octets[4];
    for (int i = 0; i < 4; ++i)
        octets[i] = QString::number((value >> (24 - 8 * i)) & 255);
    // The same roll decides about each of these defects, so they can meet in one line; a roll of 0
    // brings all of them.
    if (roll % 17 == 0)
        octets[pick(random) % 4].prepend(QLatin1Char('0')); // leading zero, maybe four digits
    if (roll % 23 == 0)
        octets[pick(random) % 4] = QString::number(256 + pick(random)); // octet above 255
    if (roll % 29 == 0)
        prefix = 33 + pick(random) % 67;
    QString prefixText = QString::number(prefix);
    if (roll % 13 == 0)
        prefixText.prepend(QLatin1Char('0')); // "/08" counts, "/024" does not
    QString line = octets[0] + QLatin1Char('.') + octets[1] + QLatin1Char('.') + octets[2] + QLatin1Char('.') + octets[3]
        + QLatin1Char('/') + prefixText;
    // Cases 0, 1, 6, 7 and 10 add only what trimming takes off, so the line still counts if its
    // numbers do. Cases 2 to 5, 8, 9 and 11 make it a line to be skipped. The values 12 to 15
    // leave it as it is.
    switch (pick(random) % 16) {
    case 0: return line + QLatin1Char('\r');
    case 1: return QStringLiteral("  ") + line + QStringLiteral("\t ");
    case 2: return QStringLiteral("# ") + line;
    case 3: return line.section(QLatin1Char('/'), 0, 0); // no prefix length
    case 4: return QString();
    case 5: return line + QStringLiteral(" x");
    case 6: return QChar(0xa0) + line + QChar(0x3000);
    case 7: return QChar(0xfeff) + line;
    case 8: return line.replace(QLatin1Char('.'), QLatin1Char(','));
    case 9: return QStringLiteral("2001:db8::/32");
    case 10: return line + QStringLiteral("\r\r");
    case 11: return QStringLiteral("комментарий ") + line;
    default: return line;
    }
}

QString randomList(std::mt19937 &random, int lines, qint64 base, qint64 spread)
{
    QStringList result;
    for (int i = 0; i < lines; ++i)
        result << randomLine(random, base, spread);
    // An odd number of lines ends in a line feed and an even one does not, so both endings of a
    // text occur.
    return result.join(QLatin1Char('\n')) + (lines % 2 ? QStringLiteral("\n") : QString());
}

} // namespace

void TestSmartVpn::parseCidrs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxPrefix");
    QTest::addColumn<IpRangeList>("expected");

    QTest::newRow("one network") << "10.0.0.0/8" << 32 << IpRangeList{{address(10, 0, 0, 0), address(10, 255, 255, 255)}};
    QTest::newRow("blank, carriage return, host bits") << "  1.2.3.4/24\r\n" << 32
                                                       << IpRangeList{{address(1, 2, 3, 0), address(1, 2, 3, 255)}};
    // Octets with leading zeros are read as decimal, not octal: 010 is 10.
    QTest::newRow("leading zeros") << "010.001.000.000/16" << 32 << IpRangeList{{address(10, 1, 0, 0), address(10, 1, 255, 255)}};
    // Each line fails for a reason of its own: an octet above 255, no prefix, a prefix above 32, a
    // comment sign, a blank line, three prefix digits, trailing text, and IPv6.
    QTest::newRow("skipped lines") << "256.1.1.1/8\n1.2.3.4\n1.2.3.4/33\n# 1.2.3.0/24\n\n1.2.3.4/099\n1.2.3.4/24 x\n::/0" << 32
                                   << IpRangeList{};
    QTest::newRow("four digits") << "0001.2.3.4/32\n1.2.3.4/032" << 32 << IpRangeList{};
    // The /24 is longer than the maximum of 22 and is left out, not widened; the /22 equals the
    // maximum and stays, covering 1024 addresses.
    QTest::newRow("prefix above maximum dropped") << "5.6.7.0/24\n5.4.0.0/22" << 22
                                                  << IpRangeList{{address(5, 4, 0, 0), address(5, 4, 3, 255)}};
    QTest::newRow("whole space") << "0.0.0.0/0" << 32 << IpRangeList{{0, kLast}};
    QTest::newRow("single address") << "255.255.255.255/32" << 32 << IpRangeList{{kLast, kLast}};
    QTest::newRow("Unicode white space around") << QChar(0xfeff) + QStringLiteral("1.2.3.4/32") + QChar(0x2003) << 32
                                                << IpRangeList{{address(1, 2, 3, 4), address(1, 2, 3, 4)}};
    QTest::newRow("non-ASCII digits") << QStringLiteral("١.2.3.4/32") << 32 << IpRangeList{};
    // Only a /0 can pass a maximum of 0.
    QTest::newRow("maximum 0") << "0.0.0.0/0\n1.0.0.0/1" << 0 << IpRangeList{{0, kLast}};
}

void TestSmartVpn::parseCidrs()
{
    QFETCH(QString, text);
    QFETCH(int, maxPrefix);
    QFETCH(IpRangeList, expected);

    // The overloads for UTF-16 text and UTF-8 bytes must give the same ranges.
    QCOMPARE(SmartVpn::parseCidrs(QStringView(text), maxPrefix), expected);
    QCOMPARE(SmartVpn::parseCidrs(QByteArrayView(text.toUtf8()), maxPrefix), expected);
    // The same lines far into a long text, where the fast reader works.
    const QString padding = QStringLiteral("9.9.9.9/32\n").repeated(8);
    // The added line feed keeps the last line of the text from running into the padding; if the
    // text already ends in one, this only makes a blank line.
    IpRangeList padded = SmartVpn::parseCidrs(QStringView(padding + text + QLatin1Char('\n') + padding), maxPrefix);
    padded.removeIf([](const IpRange &r) { return r.first == address(9, 9, 9, 9) && r.last == r.first; });
    QCOMPARE(padded, expected);
}

void TestSmartVpn::parseCidrsKeepsOrderAndDuplicates()
{
    // Sorting and merging are left to mergeRanges, so the repeated network comes out as a range of
    // its own. The call also uses the default maximum prefix.
    const QString text = QStringLiteral("9.0.0.0/8\n1.0.0.0/8\n9.0.0.0/8\n");
    QCOMPARE(SmartVpn::parseCidrs(QStringView(text)),
             (IpRangeList{{address(9, 0, 0, 0), address(9, 255, 255, 255)},
                          {address(1, 0, 0, 0), address(1, 255, 255, 255)},
                          {address(9, 0, 0, 0), address(9, 255, 255, 255)}}));
}

void TestSmartVpn::mergeRanges_data()
{
    QTest::addColumn<IpRangeList>("ranges");
    QTest::addColumn<IpRangeList>("expected");

    QTest::newRow("empty") << IpRangeList{} << IpRangeList{};
    // The input is out of order, so this also shows that mergeRanges sorts.
    QTest::newRow("touching merge") << IpRangeList{{address(11, 0, 0, 0), address(11, 255, 255, 255)}, {address(10, 0, 0, 0), address(10, 255, 255, 255)}}
                                    << IpRangeList{{address(10, 0, 0, 0), address(11, 255, 255, 255)}};
    QTest::newRow("overlap") << IpRangeList{{5, 20}, {10, 30}} << IpRangeList{{5, 30}};
    QTest::newRow("covered") << IpRangeList{{5, 30}, {10, 20}, {5, 6}} << IpRangeList{{5, 30}};
    // Address 11 belongs to neither range, so joining them would take in an address that was not
    // listed.
    QTest::newRow("gap of one kept") << IpRangeList{{12, 20}, {0, 10}} << IpRangeList{{0, 10}, {12, 20}};
    // Ranges meet at both ends of the space; the step from an end to the next address must not
    // wrap at kLast.
    QTest::newRow("space ends") << IpRangeList{{kLast, kLast}, {0, 0}, {1, kLast - 1}} << IpRangeList{{0, kLast}};
    // Ranges beyond the IPv4 space are merged by the same rule and are not clipped to it.
    QTest::newRow("outside the space") << IpRangeList{{kLast + 5, kLast + 9}, {-4, 2}, {3, 3}} << IpRangeList{{-4, 3}, {kLast + 5, kLast + 9}};
}

void TestSmartVpn::mergeRanges()
{
    QFETCH(IpRangeList, ranges);
    QFETCH(IpRangeList, expected);
    QCOMPARE(SmartVpn::mergeRanges(ranges), expected);
}

void TestSmartVpn::complementRanges_data()
{
    // The rows give ranges that are already sorted and apart from each other, the form in which
    // mergeRanges returns them.
    QTest::addColumn<IpRangeList>("merged");
    QTest::addColumn<IpRangeList>("expected");

    // The complement of nothing is the whole space; buildAllowedIps does not pass this on for an
    // empty list but fails, see emptyListFails.
    QTest::newRow("nothing") << IpRangeList{} << IpRangeList{{0, kLast}};
    QTest::newRow("everything") << IpRangeList{{0, kLast}} << IpRangeList{};
    QTest::newRow("ends") << IpRangeList{{0, 9}, {kLast - 9, kLast}} << IpRangeList{{10, kLast - 10}};
    QTest::newRow("middle") << IpRangeList{{10, 19}, {30, 39}} << IpRangeList{{0, 9}, {20, 29}, {40, kLast}};
}

void TestSmartVpn::complementRanges()
{
    QFETCH(IpRangeList, merged);
    QFETCH(IpRangeList, expected);
    QCOMPARE(SmartVpn::complementRanges(merged), expected);
}

void TestSmartVpn::rangeToCidrs_data()
{
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("whole space") << qint64(0) << kLast << QStringList{QStringLiteral("0.0.0.0/0")};
    QTest::newRow("one address") << address(1, 2, 3, 4) << address(1, 2, 3, 4) << QStringList{QStringLiteral("1.2.3.4/32")};
    QTest::newRow("last address") << kLast << kLast << QStringList{QStringLiteral("255.255.255.255/32")};
    // Each block is the largest that is aligned at its start and ends within the range. At .2 that
    // is a /31; at .4 a /30 would be aligned but would reach .7, past the end at .6, so another
    // /31 follows and a /32 closes the range.
    QTest::newRow("unaligned") << address(10, 0, 0, 1) << address(10, 0, 0, 6)
                               << QStringList{QStringLiteral("10.0.0.1/32"), QStringLiteral("10.0.0.2/31"),
                                              QStringLiteral("10.0.0.4/31"), QStringLiteral("10.0.0.6/32")};
    // Each start is a power of two, and the block there is as large as the start itself, so the
    // next start doubles: 32 blocks, from a /32 to a /1.
    QTest::newRow("all but the first address")
        << qint64(1) << kLast
        << QStringList{QStringLiteral("0.0.0.1/32"), QStringLiteral("0.0.0.2/31"), QStringLiteral("0.0.0.4/30"), QStringLiteral("0.0.0.8/29"),
                       QStringLiteral("0.0.0.16/28"), QStringLiteral("0.0.0.32/27"), QStringLiteral("0.0.0.64/26"), QStringLiteral("0.0.0.128/25"),
                       QStringLiteral("0.0.1.0/24"), QStringLiteral("0.0.2.0/23"), QStringLiteral("0.0.4.0/22"), QStringLiteral("0.0.8.0/21"),
                       QStringLiteral("0.0.16.0/20"), QStringLiteral("0.0.32.0/19"), QStringLiteral("0.0.64.0/18"), QStringLiteral("0.0.128.0/17"),
                       QStringLiteral("0.1.0.0/16"), QStringLiteral("0.2.0.0/15"), QStringLiteral("0.4.0.0/14"), QStringLiteral("0.8.0.0/13"),
                       QStringLiteral("0.16.0.0/12"), QStringLiteral("0.32.0.0/11"), QStringLiteral("0.64.0.0/10"), QStringLiteral("0.128.0.0/9"),
                       QStringLiteral("1.0.0.0/8"), QStringLiteral("2.0.0.0/7"), QStringLiteral("4.0.0.0/6"), QStringLiteral("8.0.0.0/5"),
                       QStringLiteral("16.0.0.0/4"), QStringLiteral("32.0.0.0/3"), QStringLiteral("64.0.0.0/2"), QStringLiteral("128.0.0.0/1")};
    // A last address just below the first means an empty range.
    QTest::newRow("empty") << qint64(5) << qint64(4) << QStringList{};
    // A range that begins below 0 gives no blocks at all, rather than the part that lies inside
    // the space.
    QTest::newRow("outside") << qint64(-1) << qint64(4) << QStringList{};
}

void TestSmartVpn::rangeToCidrs()
{
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(QStringList, expected);
    QCOMPARE(SmartVpn::rangeToCidrs(first, last), expected);
}

void TestSmartVpn::buildAllowedIps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxPrefix");
    QTest::addColumn<QString>("expected");

    QTest::newRow("10/8") << "10.0.0.0/8" << 32 << kTenSlash8Gaps;
    QTest::newRow("10/8 and 11/8 merge") << "10.0.0.0/8\n11.0.0.0/8\n" << 32
                                         << QString(kTenSlash8Gaps).remove(QStringLiteral("11.0.0.0/8,"));
    QTest::newRow("duplicates and noise") << "# list\n10.0.0.0/8\r\n10.1.0.0/16\n10.0.0.0/8\nbad\n" << 32 << kTenSlash8Gaps;
    // With no IPv4 gap left, the value is the IPv6 halves alone, without a leading comma.
    QTest::newRow("whole space") << "1.0.0.0/8\n0.0.0.0/0" << 32 << "::/1,8000::/1";
    // The longest possible answer: 62 blocks for one gap.
    QTest::newRow("first and last address")
        << "0.0.0.0/32\n255.255.255.255/32" << 32
        << (SmartVpn::rangeToCidrs(1, kLast - 1) + QStringList{QStringLiteral("::/1"), QStringLiteral("8000::/1")}).join(QLatin1Char(','));
    QTest::newRow("maximum prefix drops lines") << "10.0.0.0/8\n11.0.0.0/24" << 22 << kTenSlash8Gaps;
}

void TestSmartVpn::buildAllowedIps()
{
    QFETCH(QString, text);
    QFETCH(int, maxPrefix);
    QFETCH(QString, expected);

    QCOMPARE(SmartVpn::buildAllowedIps(QStringView(text), maxPrefix), expected);
    // The byte overload returns bytes; the value is plain ASCII, so Latin-1 gives the same text.
    QCOMPARE(SmartVpn::buildAllowedIps(QByteArrayView(text.toUtf8()), maxPrefix), expected.toLatin1());
}

void TestSmartVpn::emptyListFails_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxPrefix");

    QTest::newRow("empty") << "" << 32;
    QTest::newRow("no valid line") << "# nothing\n1.2.3.4\n300.1.1.1/8\n" << 32;
    QTest::newRow("all above the maximum") << "1.2.3.0/24\n" << 22;
}

void TestSmartVpn::emptyListFails()
{
    QFETCH(QString, text);
    QFETCH(int, maxPrefix);

    // Each way of building must throw the same kind of error with the same text. A failed check
    // returns from this lambda only; Qt Test still records the failure and the next call is made.
    const auto expectFailure = [](auto &&build) {
        try {
            build();
        } catch (const AppError &error) {
            QCOMPARE(error.kind(), AppError::Kind::Format);
            QCOMPARE(error.text(), QStringLiteral("Empty RU CIDR list"));
            return;
        }
        QFAIL("expected a failure");
    };
    expectFailure([&] { SmartVpn::buildAllowedIps(QStringView(text), maxPrefix); });
    expectFailure([&] { SmartVpn::buildAllowedIps(QByteArrayView(text.toUtf8()), maxPrefix); });
    expectFailure([&] { SmartVpn::streamAllowedIps(QByteArrayView(text.toUtf8()), maxPrefix, [](QByteArrayView) {}); });
}

void TestSmartVpn::streamedValueIsTheSame()
{
    // Every third address of a block: many gaps, a value of several pieces.
    QByteArray text;
    for (int i = 0; i < 60000; i += 3)
        text += "10." + QByteArray::number(i >> 16) + '.' + QByteArray::number((i >> 8) & 255) + '.'
            + QByteArray::number(i & 255) + "/32\n";
    QByteArray streamed;
    int pieces = 0;
    SmartVpn::streamAllowedIps(QByteArrayView(text), 32, [&](QByteArrayView piece) {
        streamed += piece;
        ++pieces;
    });
    // With a single piece, the comparison below would say nothing about how pieces are joined.
    QVERIFY(pieces > 1);
    QCOMPARE(streamed, SmartVpn::buildAllowedIps(QByteArrayView(text), 32));
}

void TestSmartVpn::streamedOnSeveralThreadsIsTheSame_data()
{
    QTest::addColumn<QByteArray>("text");

    // Threads take the text in pieces of a quarter megabyte and the value
    // in runs of buckets. Each part below starts with a megabyte-long
    // comment line, so that its networks lie in pieces of their own,
    // whichever thread reads them.
    const auto parts = [](const QList<QByteArray> &networks) {
        QByteArray text;
        for (const QByteArray &part : networks)
            text += '#' + QByteArray(1 << 20, 'x') + '\n' + part;
        return text;
    };
    std::mt19937 random(7);
    const auto randomNetworks = [&random](int count) {
        QByteArray lines;
        for (int i = 0; i < count; ++i) {
            const quint32 a = quint32(random());
            // Prefixes run from 12 to 32, and every third line ends in a carriage return and line
            // feed, so both line endings turn up wherever a thread begins to read.
            lines += QByteArray::number(a >> 24) + '.' + QByteArray::number((a >> 16) & 255) + '.'
                + QByteArray::number((a >> 8) & 255) + '.' + QByteArray::number(a & 255) + '/'
                + QByteArray::number(12 + int(a % 21)) + (i % 3 ? "\n" : "\r\n");
        }
        return lines;
    };

    QTest::newRow("networks everywhere")
        << parts({randomNetworks(20000), randomNetworks(20000), randomNetworks(20000), randomNetworks(20000)});
    // The other parts hold only their comment line, so whoever reads them finds no network and
    // must still agree on the result.
    QTest::newRow("networks in one part") << parts({randomNetworks(5000), "", "", ""});
    QTest::newRow("wide networks over other parts' buckets")
        << parts({"10.0.0.1/32\n", "0.0.0.0/1\n", "200.0.0.0/8\n", "127.255.255.255/32\n128.0.0.0/32\n"});
    // The gap between the two spans the buckets of every other thread; its
    // blocks must be as few as when one thread writes it.
    QTest::newRow("one gap across threads") << parts({"1.0.0.0/8\n", "", "", "250.0.0.0/8\n"});
    // One network covers everything, so no bucket may leave a gap, wherever the line was read.
    QTest::newRow("whole space") << parts({"", "0.0.0.0/0\n", "5.5.5.5/32\n", ""});
}

void TestSmartVpn::streamedOnSeveralThreadsIsTheSame()
{
    QFETCH(QByteArray, text);

    const QByteArray expected = SmartVpn::buildAllowedIps(QByteArrayView(text), 32);
    // Compares every count with the unstreamed value; 16 is more threads than there are parts with
    // networks.
    for (int threads : {1, 2, 3, 4, 16}) {
        QByteArray streamed;
        SmartVpn::streamAllowedIps(QByteArrayView(text), 32, [&](QByteArrayView piece) { streamed += piece; }, threads);
        QVERIFY2(streamed == expected, qPrintable(QStringLiteral("with %1 threads").arg(threads)));
    }

    // A list of comments alone fails the same on any number of threads.
    const QByteArray comments = QByteArray(text).replace('.', '#');
    QVERIFY_THROWS_EXCEPTION(AppError, SmartVpn::streamAllowedIps(QByteArrayView(comments), 32, [](QByteArrayView) {}, 4));

    // A writer that fails ends the work on every thread with its error.
    int calls = 0;
    const auto failingWrite = [&calls](QByteArrayView) {
        ++calls;
        throw std::runtime_error("disk full");
    };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, SmartVpn::streamAllowedIps(QByteArrayView(text), 32, failingWrite, 4));
    // After the first call has thrown, no thread may call the writer again.
    QCOMPARE(calls, 1);
}

void TestSmartVpn::readsOnlyTheText_data()
{
    QTest::addColumn<QString>("text");

    // The fast reader looks at up to 3 characters before a line: a one-digit
    // first octet right after short first lines reaches furthest back.
    const QString lines = QStringLiteral("1.0.0.0/8\n192.168.100.0/22\r\n1.2.3.4/32\n").repeated(4);
    QTest::newRow("short first lines") << QStringLiteral("\n\n") + lines;
    QTest::newRow("one short first line") << QStringLiteral("\n") + lines;
    QTest::newRow("no final line feed") << lines + QStringLiteral("5.5.5.0/24");
    QTest::newRow("ends in a line feed") << lines;
    QTest::newRow("ends in a partial line") << lines + QStringLiteral("5.5.5.0/2");
    QTest::newRow("one line") << QStringLiteral("5.5.5.0/24");
    QTest::newRow("one character") << QStringLiteral("5");
}

void TestSmartVpn::readsOnlyTheText()
{
    QFETCH(QString, text);
    // Buffers of exactly the text's size, so that a read past either end is
    // caught by the address sanitizer.
    const QByteArray utf8 = text.toUtf8();
    // QByteArray and QString keep a terminator behind their data, which would hide a read of one
    // character too many; a vector has none.
    const std::vector<char> bytes(utf8.cbegin(), utf8.cend());
    const std::vector<char16_t> units(text.utf16(), text.utf16() + text.size());
    // The expected ranges come from the model, so the rows need no column for them.
    const IpRangeList expected = modelParse(text, 32);
    QCOMPARE(SmartVpn::parseCidrs(QByteArrayView(bytes.data(), qsizetype(bytes.size()))), expected);
    QCOMPARE(SmartVpn::parseCidrs(QStringView(units.data(), qsizetype(units.size()))), expected);
}

void TestSmartVpn::bytesReadAsQtDecodesThem_data()
{
    QTest::addColumn<QByteArray>("around");

    // What goes before and after a network on its line. Well-formed white
    // space is trimmed; anything malformed must never turn into white space
    // or a digit.
    QTest::newRow("no-break space") << QByteArray("\xc2\xa0");
    QTest::newRow("ideographic space") << QByteArray("\xe3\x80\x80");
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf");
    QTest::newRow("next line") << QByteArray("\xc2\x85");
    QTest::newRow("overlong space") << QByteArray("\xc0\xa0");
    QTest::newRow("overlong no-break space") << QByteArray("\xe0\x82\xa0");
    QTest::newRow("overlong digit") << QByteArray("\xc0\xb1");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80");
    QTest::newRow("four-byte character") << QByteArray("\xf0\x9f\x98\x80");
    QTest::newRow("lone continuation") << QByteArray("\x80");
    QTest::newRow("cut-off sequence") << QByteArray("\xe3\x80");
    QTest::newRow("invalid bytes") << QByteArray("\xff\xf5");
}

void TestSmartVpn::bytesReadAsQtDecodesThem()
{
    QFETCH(QByteArray, around);

    // The bytes stand before the network, after it, on both sides, and inside it ahead of the
    // prefix. In the last place even real white space must make the line invalid, since only the
    // ends are trimmed.
    const QList<QByteArray> lines = {around + "1.2.3.0/24", "1.2.3.0/24" + around, around + "1.2.3.0/24" + around,
                                     "1.2.3." + around + "0/24"};
    for (const QByteArray &line : lines) {
        // Each line is tried alone and between two valid networks, so that a bad line is also seen
        // not to disturb its neighbours.
        for (const QByteArray &text : {line, "5.5.5.0/24\n" + line + "\n6.6.6.0/24\n"}) {
            // QString::fromUtf8 puts U+FFFD in place of malformed bytes, which is neither white
            // space nor a digit. The text overload applied to its result is the reference for the
            // byte overload.
            const IpRangeList expected = SmartVpn::parseCidrs(QStringView(QString::fromUtf8(text)));
            QCOMPARE(SmartVpn::parseCidrs(QByteArrayView(text)), expected);
        }
    }
}

void TestSmartVpn::parsingMatchesTheRules()
{
    std::mt19937 random(20260105);
    for (int round = 0; round < 300; ++round) {
        // Lists begin in turn at the bottom of the space, near its top, and at a random place. Odd
        // rounds keep within 5000 addresses, even rounds spread over the whole space.
        const qint64 base = round % 3 == 0 ? 0 : round % 3 == 1 ? kLast - 5000 : std::uniform_int_distribution<qint64>(0, kLast)(random);
        const QString text = randomList(random, round % 50 + 1, base, round % 2 ? 5000 : kLast);
        // Every fifth round lowers the maximum to 22, which drops many lines, as most prefixes are
        // from 20 to 32.
        const int maxPrefix = round % 5 == 0 ? 22 : 32;
        const IpRangeList expected = modelParse(text, maxPrefix);
        QCOMPARE(SmartVpn::parseCidrs(QStringView(text), maxPrefix), expected);
        QCOMPARE(SmartVpn::parseCidrs(QByteArrayView(text.toUtf8()), maxPrefix), expected);
    }
}

void TestSmartVpn::allowedIpsCoverExactlyTheComplement_data()
{
    QTest::addColumn<qint64>("spread");
    QTest::addColumn<int>("lines");

    // Small parts of the space make overlaps and touching ranges common.
    QTest::newRow("256 addresses") << qint64(256) << 20;
    QTest::newRow("65536 addresses") << qint64(65536) << 60;
    QTest::newRow("whole space") << kLast << 200;
}

void TestSmartVpn::allowedIpsCoverExactlyTheComplement()
{
    QFETCH(qint64, spread);
    QFETCH(int, lines);

    std::mt19937 random(4242);
    for (int round = 0; round < 200; ++round) {
        // The base is at most kLast - spread, so randomLine never has to clamp here and the
        // addresses stay evenly spread.
        const qint64 base = round % 4 == 0 ? 0 : round % 4 == 1 ? kLast - spread : std::uniform_int_distribution<qint64>(0, kLast - spread)(random);
        const QString text = randomList(random, 1 + round % lines, base, spread);
        const IpRangeList parsed = modelParse(text, 32);
        // Without a valid line buildAllowedIps throws, which emptyListFails covers.
        if (parsed.isEmpty())
            continue;
        const IpRangeList gaps = modelGaps(modelUnion(parsed));
        QCOMPARE(SmartVpn::mergeRanges(SmartVpn::parseCidrs(QStringView(text))), modelUnion(parsed));
        QCOMPARE(SmartVpn::complementRanges(modelUnion(parsed)), gaps);

        QStringList blocks = SmartVpn::buildAllowedIps(QStringView(text), 32).split(QLatin1Char(','));
        QCOMPARE(blocks.mid(blocks.size() - 2), (QStringList{QStringLiteral("::/1"), QStringLiteral("8000::/1")}));
        // Leaves only the IPv4 blocks, as readBlock cannot read the IPv6 ones. If the list covers
        // the whole space, nothing remains and the loops below do not run.
        blocks.resize(blocks.size() - 2);

        IpRangeList covered;
        qint64 previousEnd = -1;
        for (const QString &text : std::as_const(blocks)) {
            const Block block = readBlock(text);
            QVERIFY2(block.first % block.size == 0, qPrintable(text + QStringLiteral(" is not aligned")));
            QVERIFY2(block.first > previousEnd, qPrintable(text + QStringLiteral(" is out of order or overlaps")));
            previousEnd = block.first + block.size - 1;
            // Joins touching blocks back into ranges. One gap may take several blocks, so only the
            // joined ranges can be compared with the gaps of the model.
            if (!covered.isEmpty() && covered.last().last + 1 == block.first)
                covered.last().last = previousEnd;
            else
                covered.append({block.first, previousEnd});
        }
        QCOMPARE(covered, gaps);

        // Fewest blocks: no two neighbours form one aligned block of twice
        // the size.
        for (qsizetype i = 1; i < blocks.size(); ++i) {
            const Block left = readBlock(blocks.at(i - 1));
            const Block right = readBlock(blocks.at(i));
            const bool buddies = left.size == right.size && left.first + left.size == right.first && left.first % (2 * left.size) == 0;
            QVERIFY2(!buddies, qPrintable(blocks.at(i - 1) + QLatin1Char(',') + blocks.at(i)));
        }
    }
}

void TestSmartVpn::largeListsMatchTheModel_data()
{
    QTest::addColumn<QString>("text");

    // Large enough for the counting sorts, shaped to reach their corners.
    std::mt19937 random(99);
    const auto line = [](qint64 value, int prefix) {
        return QStringLiteral("%1.%2.%3.%4/%5\n").arg(value >> 24).arg((value >> 16) & 255).arg((value >> 8) & 255).arg(value & 255).arg(prefix);
    };
    QString oneBucket, sameFirst, sorted, everywhere;
    for (int i = 0; i < 20000; ++i)
        oneBucket += line(address(10, 0, 0, 0) + std::uniform_int_distribution<qint64>(0, 0xffffff)(random), 20 + i % 13);
    for (int i = 0; i < 3000; ++i)
        sameFirst += line(address(10, 0, 0, 0), 8 + std::uniform_int_distribution<int>(0, 24)(random));
    // Steps are at least 70000 addresses and blocks at most 256, so the roughly 45000 networks are
    // in order and never touch: nearly every one adds a gap.
    for (qint64 value = 0; value < kLast - 70000; value += 70000 + qint64(random() % 50000))
        sorted += line(value, 24 + int(value % 9));
    for (int i = 0; i < 50000; ++i)
        everywhere += line(std::uniform_int_distribution<qint64>(0, kLast)(random), 12 + i % 21);
    QTest::newRow("one bucket") << oneBucket;
    QTest::newRow("same first address") << sameFirst;
    QTest::newRow("sorted") << sorted;
    QTest::newRow("everywhere") << everywhere;
}

void TestSmartVpn::largeListsMatchTheModel()
{
    QFETCH(QString, text);

    const IpRangeList merged = modelUnion(modelParse(text, 32));
    QCOMPARE(SmartVpn::mergeRanges(SmartVpn::parseCidrs(QStringView(text))), merged);
    QStringList blocks;
    // Each gap of the model is split on its own by rangeToCidrs, and buildAllowedIps must arrive
    // at the same blocks in the same order.
    for (const IpRange &gap : modelGaps(merged))
        blocks << SmartVpn::rangeToCidrs(gap.first, gap.last);
    blocks << QStringLiteral("::/1") << QStringLiteral("8000::/1");
    const QString expected = blocks.join(QLatin1Char(','));
    QCOMPARE(SmartVpn::buildAllowedIps(QStringView(text), 32), expected);
    QCOMPARE(SmartVpn::buildAllowedIps(QByteArrayView(text.toUtf8()), 32), expected.toLatin1());
}

QTEST_GUILESS_MAIN(TestSmartVpn)
#include "tst_smartvpn.moc"
