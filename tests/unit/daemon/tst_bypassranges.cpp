/*
 * Checks the address ranges that BypassRanges computes as the complement of a list of blocks
 * within one address family. The table rows go through blocks(), BypassRanges::outside and
 * nftElements, and the resulting text is compared whole, so order, merging and both ends of each
 * range count. A separate test asks BypassRanges::contains about the addresses on either side of
 * each boundary.
 */
#include "bypassranges.h"

#include <QTest>

namespace {

// Turns "address/prefix,address/prefix" into blocks. A piece without a slash would get prefix 0,
// since toInt() of an empty string gives 0, so each row has to spell its prefix out.
QList<IpBlock> blocks(const QString &text)
{
    QList<IpBlock> list;
    for (const QString &piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        IpBlock block;
        block.address = QHostAddress(piece.section(QLatin1Char('/'), 0, 0));
        block.prefix = piece.section(QLatin1Char('/'), 1, 1).toInt();
        list.append(block);
    }
    return list;
}

} // namespace

// The bypassed networks are what the tunnel's blocks leave out of a family;
// nftables marks everything outside them for the tunnel, so a range one
// address too wide or too narrow sends that address the wrong way.
class TestBypassRanges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outside_data();
    void outside();
    void containsAtTheEnds();
};

void TestBypassRanges::outside_data()
{
    QTest::addColumn<QString>("allowed");
    QTest::addColumn<bool>("v4");
    QTest::addColumn<QString>("elements");
    QTest::newRow("everything") << "0.0.0.0/0" << true << "";
    QTest::newRow("one block in the middle") << "10.66.0.0/24" << true << "0.0.0.0-10.65.255.255,10.66.1.0-255.255.255.255";
    QTest::newRow("both ends covered") << "0.0.0.0/8,255.0.0.0/8" << true << "1.0.0.0-254.255.255.255";
    QTest::newRow("adjacent and overlapping blocks merge") << "10.0.0.0/9,10.128.0.0/9,10.64.0.0/10,11.0.0.0/32" << true
                                                           << "0.0.0.0-9.255.255.255,11.0.0.1-255.255.255.255";
    // Prefixes 1 to 32 each take half of what is left, until one address remains. It is written
    // alone, without a dash.
    QTest::newRow("a single address left out") << "0.0.0.0/1,128.0.0.0/2,192.0.0.0/3,224.0.0.0/4,240.0.0.0/5,248.0.0.0/6,252.0.0.0/7,"
                                                  "254.0.0.0/8,255.0.0.0/9,255.128.0.0/10,255.192.0.0/11,255.224.0.0/12,255.240.0.0/13,"
                                                  "255.248.0.0/14,255.252.0.0/15,255.254.0.0/16,255.255.0.0/17,255.255.128.0/18,"
                                                  "255.255.192.0/19,255.255.224.0/20,255.255.240.0/21,255.255.248.0/22,255.255.252.0/23,"
                                                  "255.255.254.0/24,255.255.255.0/25,255.255.255.128/26,255.255.255.192/27,"
                                                  "255.255.255.224/28,255.255.255.240/29,255.255.255.248/30,255.255.255.252/31,255.255.255.254/32"
                                               << true << "255.255.255.255";
    QTest::newRow("other family's blocks count for nothing") << "::/0" << true << "0.0.0.0-255.255.255.255";
    QTest::newRow("the two IPv6 halves") << "0.0.0.0/0,::/1,8000::/1" << false << "";
    QTest::newRow("one IPv6 block") << "fd00::/8" << false << "::-fcff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,fe00::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
    // The /65 ends in the middle of the first /64, and the next block fills the second /64. The
    // last range therefore starts at 0:0:0:2::, which needs a carry from the low 64 bits into the
    // high ones.
    QTest::newRow("IPv6 across the 64-bit halves") << "::/65,0:0:0:1::/64" << false << "0:0:0:0:8000::-0:0:0:0:ffff:ffff:ffff:ffff,0:0:0:2::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
}

void TestBypassRanges::outside()
{
    QFETCH(QString, allowed);
    QFETCH(bool, v4);
    QFETCH(QString, elements);
    // QHostAddress writes IPv6 compressed; compare the same way.
    QStringList expected;
    // Skipping empty parts makes an empty column mean no ranges at all. A lone address has no dash
    // to split on and is joined back without one.
    for (const QString &range : elements.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QStringList ends;
        for (const QString &end : range.split(QLatin1Char('-')))
            ends << QHostAddress(end).toString();
        expected << ends.join(QLatin1Char('-'));
    }
    QCOMPARE(BypassRanges::nftElements(BypassRanges::outside(blocks(allowed), v4), v4), expected.join(QLatin1Char(',')));
}

void TestBypassRanges::containsAtTheEnds()
{
    const QList<AddressRange> ranges = BypassRanges::outside(blocks(QStringLiteral("10.66.0.0/24")), true);
    QVERIFY(BypassRanges::contains(ranges, QHostAddress(QStringLiteral("0.0.0.0"))));
    QVERIFY(BypassRanges::contains(ranges, QHostAddress(QStringLiteral("10.65.255.255"))));
    QVERIFY(!BypassRanges::contains(ranges, QHostAddress(QStringLiteral("10.66.0.0"))));
    QVERIFY(!BypassRanges::contains(ranges, QHostAddress(QStringLiteral("10.66.0.255"))));
    QVERIFY(BypassRanges::contains(ranges, QHostAddress(QStringLiteral("10.66.1.0"))));
    QVERIFY(BypassRanges::contains(ranges, QHostAddress(QStringLiteral("255.255.255.255"))));
    // With no ranges, no address is contained.
    QVERIFY(!BypassRanges::contains({}, QHostAddress(QStringLiteral("1.2.3.4"))));
}

QTEST_GUILESS_MAIN(TestBypassRanges)
#include "tst_bypassranges.moc"
