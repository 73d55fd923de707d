// The Qt face of the range arithmetic in src/cidr: Qt's strings and lists in,
// AppError out.

#include "smartvpn.h"

#include "cidr/allowedipstext.h"
#include "core/apperror.h"

#include <QCoreApplication>

namespace {

// The result borrows the caller's bytes without copying them, so the text must outlive every use
// of the view.
std::string_view toStd(QByteArrayView text)
{
    return {text.data(), size_t(text.size())};
}

// The UTF-16 twin; the length counts 16-bit units, not characters.
std::u16string_view toStd(QStringView text)
{
    return {text.utf16(), size_t(text.size())};
}

// Runs `compute`, turning the list's one failure into the client's error.
template<typename Compute>
auto failingAsAppError(Compute &&compute)
{
    // Only EmptyListError is translated; anything else, such as a failed allocation, passes
    // through unchanged.
    try {
        return compute();
    } catch (const CidrText::EmptyListError &error) {
        throw AppError::format(QString::fromUtf8(error.what()));
    }
}

// Char and Result are named by the caller and must go together (char16_t with QString, char with
// QByteArray); View is deduced from the argument.
template<typename Char, typename Result, typename View>
Result allowedIps(View text, int maxPrefix)
{
    return failingAsAppError([&] {
        Result result;
        CidrText::writeAllowedIps<Char>(result, toStd(text), maxPrefix);
        return result;
    });
}

IpRangeList toList(const std::vector<IpRange> &ranges)
{
    return IpRangeList(ranges.cbegin(), ranges.cend());
}

} // namespace

IpRangeList SmartVpn::parseCidrs(QStringView text, int maxPrefixLength)
{
    return toList(CidrText::parseCidrs(toStd(text), maxPrefixLength));
}

IpRangeList SmartVpn::parseCidrs(QByteArrayView text, int maxPrefixLength)
{
    return toList(CidrText::parseCidrs(toStd(text), maxPrefixLength));
}

IpRangeList SmartVpn::mergeRanges(IpRangeList ranges)
{
    return toList(CidrText::mergeRanges(std::vector<IpRange>(ranges.cbegin(), ranges.cend())));
}

// The input must already be sorted and disjoint, as mergeRanges leaves it. If it covers only 0..9,
// the one gap is 10..4294967295.
IpRangeList SmartVpn::complementRanges(const IpRangeList &merged)
{
    return toList(CidrText::complementRanges(std::vector<IpRange>(merged.cbegin(), merged.cend())));
}

// Alignment decides the split: 1..4 becomes three blocks, 1 alone, 2..3 and 4 alone, because a
// block of two must start at an even address.
QStringList SmartVpn::rangeToCidrs(qint64 first, qint64 last)
{
    QStringList blocks;
    for (const std::string &block : CidrText::rangeToCidrs(first, last))
        blocks.append(QString::fromLatin1(block.data(), qsizetype(block.size())));
    return blocks;
}

QString SmartVpn::unavailableMessage()
{
    return QCoreApplication::translate("SmartVpn", "Smart VPN cannot be set up: there is no usable list of Russian networks. "
                                                   "Turn off Smart VPN in the settings to connect without it.");
}

QString SmartVpn::buildAllowedIps(QStringView text, int maxPrefix)
{
    return allowedIps<char16_t, QString>(text, maxPrefix);
}

QByteArray SmartVpn::buildAllowedIps(QByteArrayView text, int maxPrefix)
{
    return allowedIps<char, QByteArray>(text, maxPrefix);
}

void SmartVpn::streamAllowedIps(QByteArrayView text, int maxPrefix, const std::function<void(QByteArrayView)> &write,
                                int threads)
{
    failingAsAppError([&] {
        // Each piece reaches `write` as a view, so a callback that wants to keep the bytes has to
        // copy them.
        CidrText::streamAllowedIps(
            toStd(text), maxPrefix, [&write](std::string_view piece) { write(QByteArrayView(piece.data(), qsizetype(piece.size()))); },
            threads);
    });
}
