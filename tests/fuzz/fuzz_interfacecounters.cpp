// The tunnel interface's byte counters in the text of /proc/net/dev, which
// become the traffic events: they come from the interface's own line only,
// are the numbers written there (never made up, never a wrong one), and a
// line cut short or garbled gives "unknown". A whole line as the kernel
// writes it gives its counters wherever it stands among other lines.
//
// Input: byte 0 picks the interface name (and the numbers of the line put
// in); the rest is the file's text.

#include "interfacecounters.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace {

void check(bool condition, int line = __builtin_LINE())
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz_interfacecounters.cpp:%d: property does not hold\n", line);
    std::abort();
}

const std::array<QByteArray, 3> kNames{QByteArrayLiteral("tovra"), QByteArrayLiteral("wg0"), QByteArrayLiteral("tovra-e2e_12345")};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Whether a line of the file is the interface's: its name, right-aligned
// before the colon.
bool names(const QByteArray &line, const QByteArray &name)
{
    qsizetype from = 0;
    while (from < line.size() && isBlank(line.at(from)))
        ++from;
    return line.mid(from).startsWith(name + ':');
}

QList<QByteArray> fieldsOf(const QByteArray &line)
{
    QList<QByteArray> fields;
    QByteArray field;
    for (const char c : line.mid(line.indexOf(':') + 1) + ' ') {
        if (!isBlank(c)) {
            field += c;
        } else if (!field.isEmpty()) {
            fields << field;
            field.clear();
        }
    }
    return fields;
}

// The line as the kernel writes it (net/core/net-procfs.c).
QByteArray kernelLine(const QByteArray &name, const std::array<quint64, 16> &values)
{
    static constexpr std::array<int, 16> widths{8, 7, 4, 4, 4, 5, 10, 9, 8, 7, 4, 4, 4, 5, 7, 10};
    QByteArray line = name.rightJustified(6, ' ') + ':';
    for (int i = 0; i < 16; ++i)
        line += (i ? " " : "") + QByteArray::number(values[i]).rightJustified(widths[i], ' ');
    return line + '\n';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray &name = kNames[data[0] % kNames.size()];
    const QString interface = QString::fromLatin1(name);
    const QByteArray text(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
    const std::optional<InterfaceCounters> counters = parseInterfaceCounters(text, interface);

    // Each piece ends with its line feed but the last, which may have none.
    QList<QByteArray> pieces;
    for (qsizetype from = 0; from < text.size();) {
        const qsizetype lf = text.indexOf('\n', from);
        const qsizetype end = lf < 0 ? text.size() : lf + 1;
        pieces << text.mid(from, end - from);
        from = end;
    }
    QList<qsizetype> own; // the pieces that name the interface
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (names(pieces.at(i), name))
            own << i;
    }

    if (counters) {
        // From one whole line of the interface, its numbers as written.
        check(own.size() == 1);
        const QByteArray &line = pieces.at(own.first());
        check(line.endsWith('\n'));
        const QList<QByteArray> fields = fieldsOf(line.chopped(1));
        check(fields.size() == 16);
        check(fields.at(0) == QByteArray::number(counters->received) && fields.at(8) == QByteArray::number(counters->sent));
        for (const QByteArray &field : fields)
            check(field.toULongLong() > 0 ? field == QByteArray::number(field.toULongLong()) : field == "0");
    }

    // Nothing but the interface's own line counts.
    QByteArray ownLines;
    QByteArray others;
    for (qsizetype i = 0; i < pieces.size(); ++i)
        (own.contains(i) ? ownLines : others) += pieces.at(i);
    check(parseInterfaceCounters(ownLines, interface) == counters);
    if (!others.isEmpty() && !others.endsWith('\n'))
        others += '\n';
    check(!parseInterfaceCounters(others, interface));

    // Cut anywhere inside it, the line gives nothing.
    if (own.size() == 1) {
        qsizetype start = 0;
        for (qsizetype i = 0; i < own.first(); ++i)
            start += pieces.at(i).size();
        const qsizetype length = pieces.at(own.first()).size();
        for (const qsizetype cut : {qsizetype(1), length / 2, length - 1}) {
            if (cut > 0 && cut < length)
                check(!parseInterfaceCounters(text.left(start + cut), interface));
        }
    }

    // A whole line put among the others gives its own numbers, at either end.
    std::array<quint64, 16> values{};
    quint64 mix = 0xcbf29ce484222325ULL;
    for (const char c : text)
        mix = (mix ^ quint8(c)) * 0x100000001b3ULL;
    for (quint64 &value : values)
        value = (mix = mix * 6364136223846793005ULL + 1442695040888963407ULL) >> (data[0] / 3 % 64);
    values[0] = data[0] & 0x80 ? std::numeric_limits<quint64>::max() : values[0];
    values[8] = data[0] & 0x40 ? 0 : values[8];
    const QByteArray line = kernelLine(name, values);
    for (const QByteArray &file : {line + others, others + line})
        check(parseInterfaceCounters(file, interface) == InterfaceCounters{values[0], values[8]});
    return 0;
}
