/*
 * Checks how DNS servers are put into a resolver file and taken out again, using real files in a
 * temporary directory. `init()` writes a fresh original before each test; the tests then call
 * `apply()` and `restore()` with the same file and backup paths, and read the disk to see what
 * happened. An empty returned string means success, any other text is the error.
 */
#include "resolvconffile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Gives 0 when stat fails, so a file that has vanished does not match an inode noted earlier.
ino_t inodeOf(const QString &path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A file that cannot be opened gives "(missing)", so it differs from one that is merely empty.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Truncating keeps the inode, so a test can change the content without replacing the file.
void write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

const QByteArray kOriginal = "# from the ISP\nnameserver 192.168.1.1\noptions edns0\n";

} // namespace

// The resolver file is rewritten in place: inside a network namespace it is
// a bind mount, which a rename would leave pointing at the old file.
class TestResolvConfFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void rewritesInPlaceAndRestores();
    void aSecondApplyKeepsTheFirstOriginal();
    void aFileRewrittenMeanwhileIsNotClobbered();
    void aMissingFileIsAnError();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_file;
    QString m_backup;
};

void TestResolvConfFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_file = m_dir->path() + QStringLiteral("/resolv.conf");
    m_backup = m_dir->path() + QStringLiteral("/state-tovra.resolv.conf");
    write(m_file, kOriginal);
}

void TestResolvConfFile::rewritesInPlaceAndRestores()
{
    const ino_t inode = inodeOf(m_file);
    QCOMPARE(ResolvConfFile::apply(m_file, m_backup, {QHostAddress(QStringLiteral("10.66.0.1")), QHostAddress(QStringLiteral("fd00::1"))}), QString());
    QCOMPARE(inodeOf(m_file), inode);
    const QByteArray set = contentOf(m_file);
    // The servers must come last, one line each in the order given; what stands above them is left
    // open.
    QVERIFY(set.endsWith("\nnameserver 10.66.0.1\nnameserver fd00::1\n"));
    QVERIFY(!set.contains("192.168.1.1"));
    QCOMPARE(ResolvConfFile::restore(m_file, m_backup), QString());
    QCOMPARE(contentOf(m_file), kOriginal);
    // Restoring must write in place as well, not move the backup over the file.
    QCOMPARE(inodeOf(m_file), inode);
    QVERIFY(!QFile::exists(m_backup));
    // Nothing to restore: nothing changes.
    QCOMPARE(ResolvConfFile::restore(m_file, m_backup), QString());
    QCOMPARE(contentOf(m_file), kOriginal);
}

void TestResolvConfFile::aSecondApplyKeepsTheFirstOriginal()
{
    // A run that crashed with the tunnel's servers in the file: the next
    // start must not take them for the original.
    QCOMPARE(ResolvConfFile::apply(m_file, m_backup, {QHostAddress(QStringLiteral("10.66.0.1"))}), QString());
    QCOMPARE(ResolvConfFile::apply(m_file, m_backup, {QHostAddress(QStringLiteral("10.77.0.1"))}), QString());
    QVERIFY(contentOf(m_file).contains("10.77.0.1"));
    QCOMPARE(ResolvConfFile::restore(m_file, m_backup), QString());
    QCOMPARE(contentOf(m_file), kOriginal);
}

void TestResolvConfFile::aFileRewrittenMeanwhileIsNotClobbered()
{
    QCOMPARE(ResolvConfFile::apply(m_file, m_backup, {QHostAddress(QStringLiteral("10.66.0.1"))}), QString());
    const QByteArray newer = "# a network manager's, after a new lease\nnameserver 192.168.1.254\n";
    write(m_file, newer);
    // The content is no longer what `apply()` wrote, so restoring reports success, leaves it alone
    // and still drops the backup.
    QCOMPARE(ResolvConfFile::restore(m_file, m_backup), QString());
    QCOMPARE(contentOf(m_file), newer);
    QVERIFY(!QFile::exists(m_backup));
}

void TestResolvConfFile::aMissingFileIsAnError()
{
    QFile::remove(m_file);
    const QString error = ResolvConfFile::apply(m_file, m_backup, {QHostAddress(QStringLiteral("10.66.0.1"))});
    QVERIFY2(error.contains(m_file), qPrintable(error));
    QVERIFY(!QFile::exists(m_file)); // never created in its place
    // A backup left behind here would look like an original waiting to be restored.
    QVERIFY(!QFile::exists(m_backup));
}

QTEST_GUILESS_MAIN(TestResolvConfFile)
#include "tst_resolvconffile.moc"
