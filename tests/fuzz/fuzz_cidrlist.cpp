// The network list reader, differentially: the fast path (the whole text at
// once) against the exact reader (each line on its own), bytes against
// UTF-16, a plain reading of the rules for ASCII texts, and the whole
// AllowedIPs value against a simple interval model.
//
// Input: one byte for the maximum prefix length (0 to 40), then the text.

#include "fuzzcheck.h"
#include "core/apperror.h"
#include "cidr/cidrtext.h"
#include "tunnel/smartvpn.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Ranges = std::vector<std::pair<qint64, qint64>>;

Ranges fromPacked(const CidrText::PackedList &list)
{
    Ranges ranges;
    for (CidrText::Packed packed : list)
        ranges.emplace_back(CidrText::firstOf(packed), CidrText::lastOf(packed));
    return ranges;
}

Ranges fromIpRanges(const IpRangeList &list)
{
    Ranges ranges;
    for (const IpRange &range : list)
        ranges.emplace_back(range.first, range.last);
    return ranges;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The rules read plainly, for ASCII lines: trim, then
// ^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})/(\d{1,2})$, octets up to 255,
// the prefix up to the maximum, host bits cleared.
std::optional<std::pair<qint64, qint64>> plainLine(std::string line, int maxPrefix)
{
    while (!line.empty() && isBlank(line.front()))
        line.erase(line.begin());
    while (!line.empty() && isBlank(line.back()))
        line.pop_back();
    size_t pos = 0;
    const auto number = [&](size_t minDigits, size_t maxDigits) -> std::optional<unsigned> {
        size_t digits = 0;
        unsigned value = 0;
        while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' && digits < maxDigits) {
            value = value * 10 + unsigned(line[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits < minDigits)
            return std::nullopt;
        return value;
    };
    quint32 address = 0;
    for (int i = 0; i < 4; ++i) {
        const auto octet = number(1, 3);
        if (!octet)
            return std::nullopt;
        if (i < 3) {
            if (pos >= line.size() || line[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        if (*octet > 255)
            return std::nullopt;
        address = (address << 8) | *octet;
    }
    if (pos >= line.size() || line[pos] != '/')
        return std::nullopt;
    ++pos;
    const auto prefix = number(1, 2);
    if (!prefix || pos != line.size() || int(*prefix) > std::min(maxPrefix, 32))
        return std::nullopt;
    const quint64 size = quint64(1) << (32 - *prefix);
    const qint64 first = qint64(address & ~quint32(size - 1));
    return std::make_pair(first, first + qint64(size) - 1);
}

// The AllowedIPs value computed the simplest way: merge, complement, greedy
// aligned blocks.
std::optional<QString> modelAllowedIps(Ranges ranges)
{
    if (ranges.empty())
        return std::nullopt;
    std::sort(ranges.begin(), ranges.end());
    Ranges merged;
    for (const auto &range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    QStringList blocks;
    const auto emit = [&blocks](qint64 a, qint64 b) {
        while (a <= b) {
            qint64 size = qint64(1) << 32;
            while (a % size != 0 || a + size - 1 > b)
                size /= 2;
            int prefix = 32;
            for (qint64 s = size; s > 1; s /= 2)
                --prefix;
            blocks << QStringLiteral("%1.%2.%3.%4/%5").arg(a >> 24).arg((a >> 16) & 255).arg((a >> 8) & 255).arg(a & 255).arg(prefix);
            a += size;
        }
    };
    qint64 cursor = 0;
    for (const auto &range : merged) {
        if (range.first > cursor)
            emit(cursor, range.first - 1);
        cursor = range.second + 1;
    }
    emit(cursor, CidrText::kLastAddress);
    blocks << QStringLiteral("::/1") << QStringLiteral("8000::/1");
    return blocks.join(QLatin1Char(','));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int maxPrefix = data[0] % 41;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QString wide = QString::fromUtf8(bytes);

    // Fast path over the whole text.
    CidrText::PackedList whole;
    CidrText::parseLines(std::string_view(bytes.constData(), size_t(bytes.size())), maxPrefix, whole);
    const Ranges fast = fromPacked(whole);

    // The exact reader: a text of one line never reaches the fast path.
    Ranges exact;
    bool ascii = true;
    Ranges plain;
    for (const QByteArray &line : bytes.split('\n')) {
        CidrText::PackedList one;
        CidrText::parseLines(std::string_view(line.constData(), size_t(line.size())), maxPrefix, one);
        const Ranges lineRanges = fromPacked(one);
        check(lineRanges.size() <= 1);
        exact.insert(exact.end(), lineRanges.begin(), lineRanges.end());
        ascii = ascii && std::all_of(line.begin(), line.end(), [](char c) { return uchar(c) < 0x80; });
        if (const auto range = plainLine(line.toStdString(), maxPrefix))
            plain.push_back(*range);
    }
    check(fast == exact);
    if (ascii)
        check(fast == plain);

    // The UTF-16 path reads the same text the same way.
    CidrText::PackedList wideList;
    CidrText::parseLines(std::u16string_view(reinterpret_cast<const char16_t *>(wide.utf16()), size_t(wide.size())), maxPrefix, wideList);
    check(fromPacked(wideList) == fast);
    check(fromIpRanges(SmartVpn::parseCidrs(QByteArrayView(bytes), maxPrefix)) == fast);

    // The whole value, both paths, against the model.
    const std::optional<QString> model = modelAllowedIps(fast);
    std::optional<QString> fromBytes;
    std::optional<QString> fromWide;
    try {
        fromBytes = QString::fromLatin1(SmartVpn::buildAllowedIps(QByteArrayView(bytes), maxPrefix));
    } catch (const AppError &error) {
        check(error.kind() == AppError::Kind::Format);
    }
    try {
        fromWide = SmartVpn::buildAllowedIps(QStringView(wide), maxPrefix);
    } catch (const AppError &error) {
        check(error.kind() == AppError::Kind::Format);
    }
    check(fromBytes == model);
    check(fromWide == model);
    return 0;
}
