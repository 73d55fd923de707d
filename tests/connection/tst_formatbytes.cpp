/*
 * Checks formatBytes() against a table of byte counts and expected texts, including unit limits,
 * rounding and unusable input.
 */
#include "connection/formatbytes.h"

#include <QTest>

#include <limits>

class TestFormatBytes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void format_data();
    void format();
};

void TestFormatBytes::format_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("expected");
    const double gb = 1073741824.0;
    QTest::newRow("zero") << 0.0 << "0 B";
    QTest::newRow("1023") << 1023.0 << "1023 B";
    QTest::newRow("1024") << 1024.0 << "1 KB";
    QTest::newRow("1536") << 1536.0 << "1.5 KB";
    // 1048575 / 1024 is about 1023.999, which rounds to 1024. The unit is not chosen again after
    // rounding, so it stays KB.
    QTest::newRow("rounding carries, unit kept") << 1048575.0 << "1024 KB";
    QTest::newRow("1 MB") << 1048576.0 << "1 MB";
    QTest::newRow("1 GB") << gb << "1 GB";
    QTest::newRow("1.5 GB") << 1.5 * gb << "1.5 GB";
    QTest::newRow("5 GB") << 5 * gb << "5 GB";
    // 1.25 is exact in binary, a true tie: rounding to even would give 1.2.
    QTest::newRow("half away from zero") << 1024.0 * 1.25 << "1.3 KB";
    QTest::newRow("negative") << -5.0 << "0 B";
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "0 B";
}

void TestFormatBytes::format()
{
    QFETCH(double, bytes);
    QFETCH(QString, expected);
    QCOMPARE(formatBytes(bytes), expected);
}

QTEST_GUILESS_MAIN(TestFormatBytes)
#include "tst_formatbytes.moc"
