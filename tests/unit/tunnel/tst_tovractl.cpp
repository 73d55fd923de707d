// tovractl prints what the client computes: the same AllowedIPs value, byte
// for byte, whichever way the list reaches it.

#include "tunnel/smartvpn.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <random>

// The expected values come from calling SmartVpn in this process, while the program runs as a
// child process with its output captured. The tests therefore check that both agree, not that the
// value itself is right.
class TestTovractl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void printsTheClientsValue_data();
    void printsTheClientsValue();
    void readsStandardInput();
    void shippedListIsTheClients();
    void listWithoutNetworksFails();
    void unreadableListFails();

private:
    // An exit code of -1 stands for a program that did not start, did not finish in time or
    // crashed, so it never equals the 0 or 1 that the tests expect.
    struct Run {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    static Run run(const QStringList &args, const QByteArray &input = {});
    QString writeList(const QByteArray &text);

    QTemporaryDir m_dir;
    // Numbers the files, because all data rows of a test share one directory.
    int m_lists = 0;
};

namespace {

QByteArray randomList(int lines, unsigned seed)
{
    // With a fixed seed this generator gives the same numbers on every platform, so a failing row
    // can be repeated.
    std::mt19937 random(seed);
    QByteArray text;
    for (int i = 0; i < lines; ++i) {
        const quint32 a = quint32(random());
        text += QByteArray::number(a >> 24) + '.' + QByteArray::number((a >> 16) & 255) + '.'
            + QByteArray::number((a >> 8) & 255) + '.' + QByteArray::number(a & 255) + '/' + QByteArray::number(12 + int(a % 21))
            + (i % 5 ? "\n" : "\r\n");
    }
    return text;
}

} // namespace

TestTovractl::Run TestTovractl::run(const QStringList &args, const QByteArray &input)
{
    QProcess process;
    process.start(QStringLiteral(TOVRACTL_PATH), args);
    if (!process.waitForStarted(10000))
        return {};
    process.write(input);
    // Signals the end of the input. Without it a program reading standard input would wait for
    // more until the time limit below.
    process.closeWriteChannel();
    // QProcess goes on sending input and collecting output while it waits, so megabytes of output
    // do not block the child on a full pipe.
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the killed process to be gone before the QProcess object is destroyed.
        process.waitForFinished();
        return {};
    }
    Run result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QString TestTovractl::writeList(const QByteArray &text)
{
    const QString path = m_dir.filePath(QStringLiteral("list%1.txt").arg(++m_lists));
    QFile file(path);
    // The file is flushed and closed when the function returns, so the child started afterwards
    // sees all of it.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestTovractl::printsTheClientsValue_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("maxPrefix");

    QTest::newRow("one network") << QByteArray("# one network\n10.0.0.0/8\n") << 32;
    // Mixes usable networks with a prefix of 33, an octet of 256, a commented network and an IPv6
    // one, and leaves the last line without a line end. The client gets the same bytes, so the row
    // checks that both read them alike.
    QTest::newRow("noise, white space, Unicode, bad UTF-8")
        << QByteArray("\xef\xbb\xbf" "1.2.3.0/24\r\n  5.6.7.8/30\t\n\xc2\xa0" "9.9.0.0/16\xe3\x80\x80\n"
                      "\xc0\xa0" "8.8.8.0/24\n7.7.7.7/33\n256.0.0.0/8\n# 4.0.0.0/8\n2001:db8::/32\n11.0.0.0/8")
        << 32;
    // The prefixes run from 12 to 32, so many of them are longer than the limit of 22.
    QTest::newRow("maximum prefix length") << randomList(2000, 3) << 22;
    QTest::newRow("maximum 0") << QByteArray("0.0.0.0/0\n10.0.0.0/8\n") << 0;
    // Several megabytes: read and written on every thread the machine has.
    QTest::newRow("large list") << randomList(300'000, 11) << 32;
}

void TestTovractl::printsTheClientsValue()
{
    QFETCH(QByteArray, text);
    QFETCH(int, maxPrefix);
    QVERIFY(m_dir.isValid());

    const QByteArray expected = SmartVpn::buildAllowedIps(QByteArrayView(text), maxPrefix) + '\n';
    const Run result = run({QStringLiteral("allowed-ips"), QStringLiteral("--max-prefix"), QString::number(maxPrefix), writeList(text)});
    // Checked first, so that a failing run shows the program's own message and not just an exit
    // code.
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out == expected, "tovractl's value differs from the client's");
}

void TestTovractl::readsStandardInput()
{
    const QByteArray text = randomList(5000, 5);
    const Run result = run({QStringLiteral("allowed-ips"), QStringLiteral("-")}, text);
    QCOMPARE(result.exitCode, 0);
    // No limit is given on the command line, so this also fixes the program's default at 32.
    QVERIFY(result.out == SmartVpn::buildAllowedIps(QByteArrayView(text), 32) + '\n');
}

void TestTovractl::shippedListIsTheClients()
{
    // Without a file, the list compiled into tovractl: the one the client ships.
    const QString shipped = SmartVpn::shippedRuList();
    // Uses the form with an equals sign; the test with files passes the number as a separate
    // argument.
    const Run result = run({QStringLiteral("allowed-ips"), QStringLiteral("--max-prefix=22")});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out == SmartVpn::buildAllowedIps(QStringView(shipped), 22).toLatin1() + '\n');
}

void TestTovractl::listWithoutNetworksFails()
{
    QVERIFY(m_dir.isValid());
    // An address without a prefix length does not count as a network, so the list is empty even
    // though it has a plausible line.
    const Run result = run({QStringLiteral("allowed-ips"), writeList("# nothing\n1.2.3.4\n")});
    QCOMPARE(result.exitCode, 1);
    // Nothing may be printed on failure, so that a script cannot take a partial value for a
    // result.
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray("tovractl: Empty RU CIDR list\n"));
}

void TestTovractl::unreadableListFails()
{
    QVERIFY(m_dir.isValid());
    // The name is only composed and no file is created. The expected message repeats the full path
    // and the system's text for the error.
    const QString missing = m_dir.filePath(QStringLiteral("missing.txt"));
    const Run result = run({QStringLiteral("allowed-ips"), missing});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QStringLiteral("tovractl: %1: No such file or directory\n").arg(missing).toUtf8());
}

QTEST_GUILESS_MAIN(TestTovractl)
#include "tst_tovractl.moc"
