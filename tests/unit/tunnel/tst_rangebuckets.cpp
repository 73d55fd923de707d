/*
 * Fills a RangeBuckets with generated blocks and checks that each bucket gives back exactly its
 * own entries, in the order they were added. A plain map of vectors serves as the reference. The
 * rows vary the expected size given to the constructor against the number of blocks really added.
 */
#include "cidr/rangebuckets.h"

#include <QTest>

#include <map>
#include <vector>

class TestRangeBuckets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsEveryBlockPastItsExpectedSize_data();
    void keepsEveryBlockPastItsExpectedSize();
};

void TestRangeBuckets::keepsEveryBlockPastItsExpectedSize_data()
{
    QTest::addColumn<size_t>("expected");
    QTest::addColumn<unsigned>("bucketCount");
    QTest::addColumn<int>("blocks");

    // Far more blocks than expected make the pool take several slabs; one
    // bucket alone chains blocks from all of them.
    QTest::newRow("nothing expected, one bucket") << size_t(0) << 1u << 700'000;
    QTest::newRow("nothing expected, every bucket") << size_t(0) << 256u << 700'000;
    QTest::newRow("a few expected, some buckets") << size_t(1000) << 7u << 400'000;
    QTest::newRow("as many as expected") << size_t(50'000) << 256u << 50'000;
}

void TestRangeBuckets::keepsEveryBlockPastItsExpectedSize()
{
    QFETCH(size_t, expected);
    QFETCH(unsigned, bucketCount);
    QFETCH(int, blocks);

    CidrText::RangeBuckets buckets(expected);
    std::map<unsigned, std::vector<quint32>> added;
    for (int i = 0; i < blocks; ++i) {
        // Spreads the used buckets over 0 to 255: with 7 buckets the step is 256 / 7 = 36, giving
        // 0, 36, up to 216.
        const unsigned bucket = unsigned(i * 37) % bucketCount * (256 / bucketCount);
        // Prefixes run from 9 to 32, so a block never leaves its first octet, and the shifts below
        // stay under 32.
        const unsigned prefix = 9 + unsigned(i) % 24;
        const quint32 first = ((bucket << 24) | (quint32(i) * 2654435761u >> 8)) & (~quint32(0) << (32 - prefix));
        buckets.add(first, ~(~quint32(0) << (32 - prefix)), prefix);
        added[bucket].push_back((first << 8) | prefix);
    }

    QVERIFY(!buckets.isEmpty());
    for (unsigned bucket = 0; bucket < CidrText::RangeBuckets::kBuckets; ++bucket) {
        // Indexing creates an empty vector for an unused bucket, so those are checked to be empty
        // too.
        const std::vector<quint32> &want = added[bucket];
        std::vector<quint32> got;
        buckets.forEachEntry(bucket, [&got](quint32 entry) { got.push_back(entry); });
        QCOMPARE(buckets.count(bucket), want.size());
        QVERIFY2(got == want, qPrintable(QStringLiteral("bucket %1").arg(bucket)));
    }
}

QTEST_GUILESS_MAIN(TestRangeBuckets)
#include "tst_rangebuckets.moc"
