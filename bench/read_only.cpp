// A second yardstick for compare-iprange.sh next to `cat`: a program that
// starts like tovractl (Qt Core, no event loop) and only reads the file's
// bytes, so that the comparison shows what the computation itself costs.
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fputs("usage: bench_read_only FILE\n", stderr);
        return 2;
    }
    QFile file(QFile::decodeName(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_read_only: %s\n", qPrintable(file.errorString()));
        return 1;
    }
    QByteArray buffer(128 * 1024, Qt::Uninitialized);
    while (file.read(buffer.data(), buffer.size()) > 0) {
    }
    return file.error() == QFileDevice::NoError ? 0 : 1;
}
