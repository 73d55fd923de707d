#include "cidrtext.h"

#include "rangebuckets.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TOVRA_CIDR_SSE2 1
#endif

#include <bit>
#include <string>
#include <type_traits>

namespace CidrText {

namespace {

// ---------------------------------------------------------------------------
// The exact reader: one line at a time, with every rule spelled out. The fast
// path below hands it every line it does not take itself.

template<typename Char>
inline bool isDigit(Char c)
{
    return unsigned(c) - unsigned('0') <= 9u;
}

// ASCII white space other than the line feed, which separates lines.
template<typename Char>
inline bool isBlank(Char c)
{
    return c == Char(' ') || c == Char('\t') || c == Char('\r') || c == Char('\v') || c == Char('\f');
}

// Trimmed like a text's ends usually are: Unicode white space and the
// byte-order mark. Only reached for lines with non-ASCII characters.
inline bool isTrimmable(char16_t c)
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a)
        || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff;
}

template<typename Char>
inline bool isAscii(Char c)
{
    return unsigned(std::make_unsigned_t<Char>(c)) < 0x80u;
}

// Reads 1 to `maxDigits` decimal digits. A longer run leaves a digit behind,
// which fails the caller's next check.
template<typename Char>
inline bool readNumber(const Char *&p, const Char *end, int maxDigits, unsigned &value)
{
    if (p == end || !isDigit(*p))
        return false;
    unsigned v = unsigned(*p++) - '0';
    for (int i = 1; i < maxDigits && p != end && isDigit(*p); ++i)
        v = v * 10 + (unsigned(*p++) - '0');
    value = v;
    return true;
}

template<typename Char>
inline bool expect(const Char *&p, const Char *end, char c)
{
    if (p == end || *p != Char(c))
        return false;
    ++p;
    return true;
}

// A matched line: the address as written, the OR of its octets (above 255
// when any one is) and the prefix length.
struct Cidr {
    std::uint32_t address;
    unsigned octets;
    unsigned prefix;
};

// Matches "d{1,3}.d{1,3}.d{1,3}.d{1,3}/d{1,2}" at `p` and leaves `p` after it.
template<typename Char>
inline bool matchCidr(const Char *&p, const Char *end, Cidr &cidr)
{
    unsigned a, b, c, d;
    if (!(readNumber(p, end, 3, a) && expect(p, end, '.') && readNumber(p, end, 3, b) && expect(p, end, '.')
          && readNumber(p, end, 3, c) && expect(p, end, '.') && readNumber(p, end, 3, d) && expect(p, end, '/')
          && readNumber(p, end, 2, cidr.prefix)))
        return false;
    cidr.octets = a | b | c | d;
    cidr.address = (a << 24) | (b << 16) | (c << 8) | d;
    return true;
}

// Where the ranges go: a flat array in line order, or buckets.
struct FlatSink {
    Packed *out;
    TOVRA_ALWAYS_INLINE void add(std::uint32_t first, std::uint32_t hostBits, unsigned /*prefix*/) { *out++ = pack(first, first | hostBits); }
};

// Hands the range of a matched line to `sink` unless a rule drops it. The
// sink always has room: it was sized for one range per possible line.
template<typename Sink>
TOVRA_ALWAYS_INLINE void store(Sink &sink, const Cidr &cidr, unsigned maxPrefix)
{
    if (cidr.octets > 255 || cidr.prefix > maxPrefix)
        return;
    const std::uint32_t mask = cidr.prefix == 0 ? 0u : ~std::uint32_t(0) << (32 - cidr.prefix);
    sink.add(cidr.address & mask, ~mask, cidr.prefix);
}

inline const char *findLineFeed(const char *p, const char *end)
{
    const void *hit = std::memchr(p, '\n', size_t(end - p));
    return hit ? static_cast<const char *>(hit) : end;
}

inline const char16_t *findLineFeed(const char16_t *p, const char16_t *end)
{
    while (p != end && *p != u'\n')
        ++p;
    return p;
}

// One line that contains non-ASCII characters: trim Unicode white space,
// then the whole rest must be the network.
template<typename Sink>
void parseWideLine(const char16_t *begin, const char16_t *end, unsigned maxPrefix, Sink &sink)
{
    while (begin != end && isTrimmable(*begin))
        ++begin;
    while (end != begin && isTrimmable(end[-1]))
        --end;
    Cidr cidr;
    const char16_t *p = begin;
    if (matchCidr(p, end, cidr) && p == end)
        store(sink, cidr, maxPrefix);
}

// The length of the well-formed UTF-8 sequence at `p` (the ranges of the
// Unicode standard's table of well-formed byte sequences), or 0 when it is
// not one: overlong forms, surrogates and values above U+10FFFF are not.
inline int utf8SequenceLength(const unsigned char *p, const unsigned char *end)
{
    const auto within = [&](int i, unsigned low, unsigned high) { return p + i < end && p[i] >= low && p[i] <= high; };
    const unsigned lead = p[0];
    if (lead >= 0xc2 && lead <= 0xdf)
        return within(1, 0x80, 0xbf) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        const unsigned low = lead == 0xe0 ? 0xa0 : 0x80;
        const unsigned high = lead == 0xed ? 0x9f : 0xbf;
        return within(1, low, high) && within(2, 0x80, 0xbf) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        const unsigned low = lead == 0xf0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xf4 ? 0x8f : 0xbf;
        return within(1, low, high) && within(2, 0x80, 0xbf) && within(3, 0x80, 0xbf) ? 4 : 0;
    }
    return 0;
}

// Decodes a line of UTF-8 to UTF-16 for the Unicode trimming. Every byte
// that is not part of a well-formed sequence becomes U+FFFD, as do characters
// beyond the BMP: neither can be white space or part of a network.
template<typename Sink>
void parseUnusualLine(const char *begin, const char *end, unsigned maxPrefix, Sink &sink)
{
    std::u16string line;
    line.reserve(size_t(end - begin));
    const auto *p = reinterpret_cast<const unsigned char *>(begin);
    const auto *stop = reinterpret_cast<const unsigned char *>(end);
    while (p != stop) {
        if (*p < 0x80) {
            line.push_back(char16_t(*p++));
            continue;
        }
        const int length = utf8SequenceLength(p, stop);
        if (length == 2)
            line.push_back(char16_t(((p[0] & 0x1fu) << 6) | (p[1] & 0x3fu)));
        else if (length == 3)
            line.push_back(char16_t(((p[0] & 0x0fu) << 12) | ((p[1] & 0x3fu) << 6) | (p[2] & 0x3fu)));
        else
            line.push_back(u'\ufffd');
        p += std::max(length, 1);
    }
    parseWideLine(line.data(), line.data() + line.size(), maxPrefix, sink);
}

template<typename Sink>
void parseUnusualLine(const char16_t *begin, const char16_t *end, unsigned maxPrefix, Sink &sink)
{
    parseWideLine(begin, end, maxPrefix, sink);
}

// Reads one line at `p` by the rules; returns the start of the next line.
template<typename Char, typename Sink>
const Char *parseLineExactly(const Char *p, const Char *end, unsigned maxPrefix, Sink &sink)
{
    const Char *lineStart = p;
    while (p != end && isBlank(*p))
        ++p;
    Cidr cidr;
    if (matchCidr(p, end, cidr)) {
        while (p != end && isBlank(*p))
            ++p;
        if (p == end || *p == Char('\n')) {
            store(sink, cidr, maxPrefix);
            return p == end ? end : p + 1;
        }
    }
    // Not a plain network line. Lines with non-ASCII characters may still be
    // one once their Unicode white space is trimmed.
    const Char *lineEnd = findLineFeed(p, end);
    if (!std::all_of(lineStart, lineEnd, isAscii<Char>))
        parseUnusualLine(lineStart, lineEnd, maxPrefix, sink);
    return lineEnd == end ? end : lineEnd + 1;
}

// ---------------------------------------------------------------------------
// The fast path: masks of the next 32 characters give the four separators and
// the line end at once, and the octets' values come from a few small loads
// without a branch per digit. It takes only plain lines ("a.b.c.d/p" then
// "\n" or "\r\n") and leaves everything else to the exact reader, so both
// accept the same lines.

constexpr int kWindow = 32;

// What the next 32 characters hold: bit i of `nonDigits` is set when p[i]
// is not an ASCII digit, bit i of `lineFeeds` when it is "\n".
struct Window {
    std::uint32_t nonDigits;
    std::uint32_t lineFeeds;
};

#ifdef TOVRA_CIDR_SSE2
inline Window scanBytes(__m128i low, __m128i high)
{
    // Shifted so that '0'..'9' become the ten smallest signed bytes.
    const auto digits = [](__m128i c) {
        const __m128i shifted = _mm_add_epi8(c, _mm_set1_epi8(char(0x80 - '0')));
        return std::uint32_t(_mm_movemask_epi8(_mm_cmplt_epi8(shifted, _mm_set1_epi8(char(0x80 + 10)))));
    };
    const auto lineFeeds = [](__m128i c) { return std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8('\n')))); };
    return {~(digits(low) | (digits(high) << 16)), lineFeeds(low) | (lineFeeds(high) << 16)};
}

inline Window scan(const char *p)
{
    return scanBytes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)));
}

inline Window scan(const char16_t *p)
{
    // Narrowed with saturation: every unit above 0xff becomes 0xff or 0,
    // which is neither a digit nor a line feed.
    const auto load = [p](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)); };
    return scanBytes(_mm_packus_epi16(load(0), load(8)), _mm_packus_epi16(load(16), load(24)));
}
#else
template<typename Char>
inline Window scan(const Char *p)
{
    Window window{0, 0};
    for (int i = 0; i < kWindow; ++i) {
        window.nonDigits |= std::uint32_t(!isDigit(p[i])) << i;
        window.lineFeeds |= std::uint32_t(p[i] == Char('\n')) << i;
    }
    return window;
}
#endif

// The value of the `length` (1 to 3) digits just before `fieldEnd`. Reads the
// three characters before it and the one at it as one word of lanes, clears
// the lanes outside the field and subtracts '0' from the rest; no lane can
// borrow, as every digit is at least '0'.
template<typename Char>
struct FieldLanes;

template<>
struct FieldLanes<char> {
    using Word = std::uint32_t;
    static constexpr int kBits = 8;
    static constexpr Word kKeep[4] = {0, 0xff0000, 0xffff00, 0xffffff};
    static constexpr Word kZeros[4] = {0, 0x300000, 0x303000, 0x303030};
};

template<>
struct FieldLanes<char16_t> {
    using Word = std::uint64_t;
    static constexpr int kBits = 16;
    static constexpr Word kKeep[4] = {0, 0xffff00000000, 0xffffffff0000, 0xffffffffffff};
    static constexpr Word kZeros[4] = {0, 0x003000000000, 0x003000300000, 0x003000300030};
};

template<typename Char>
TOVRA_ALWAYS_INLINE unsigned fieldValue(const Char *fieldEnd, int length)
{
    using Lanes = FieldLanes<Char>;
    constexpr typename Lanes::Word lane = (typename Lanes::Word(1) << Lanes::kBits) - 1;
    using Word = typename Lanes::Word;
    if constexpr (std::endian::native == std::endian::little) {
        Word word;
        std::memcpy(&word, fieldEnd - 3, sizeof word);
        word = (word & Lanes::kKeep[length]) - Lanes::kZeros[length];
        return unsigned(word & lane) * 100 + unsigned((word >> Lanes::kBits) & lane) * 10
            + unsigned((word >> (2 * Lanes::kBits)) & lane);
    } else {
        unsigned value = 0;
        for (const Char *p = fieldEnd - length; p != fieldEnd; ++p)
            value = value * 10 + (unsigned(*p) - '0');
        return value;
    }
}

// Where a plain line's fields end. Octets of 1 to 3 digits and a prefix
// length of 1 or 2 give 3^4 * 2 = 162 shapes, each fixed by where its five
// non-digits sit (three dots, the slash, the line end). A multiplicative hash
// of those five bits finds the shape with one look-up, in place of a chain of
// position and length tests.
struct LineShape {
    // Per octet, which of the four characters read before its end are its
    // digits (one byte per character).
    alignas(16) std::uint8_t keep[16] = {};
    std::uint32_t key = ~std::uint32_t(0); // a bit at each of the five positions; none matches the default
    std::uint8_t at[5] = {};         // positions: dot, dot, dot, slash, line end
    std::uint8_t length[5] = {};     // lengths of the four octets and the prefix
};

constexpr int kShapeCount = 3 * 3 * 3 * 3 * 2;
constexpr int kHashBits = 12;

struct ShapeTable {
    std::uint32_t multiplier = 0;
    std::uint8_t slot[1 << kHashBits] = {}; // index into shapes; 0 is no shape
    LineShape shapes[kShapeCount + 1] = {};

    constexpr unsigned slotOf(std::uint32_t key) const { return (key * multiplier) >> (32 - kHashBits); }
};

constexpr ShapeTable makeShapeTable()
{
    ShapeTable table;
    int count = 0;
    for (int shapeIndex = 0; shapeIndex < kShapeCount; ++shapeIndex) {
        // The shape's lengths, counted out of its index.
        int lengths[5];
        int rest = shapeIndex;
        lengths[4] = 1 + rest % 2;
        rest /= 2;
        for (int octet = 3; octet >= 0; --octet) {
            lengths[octet] = 1 + rest % 3;
            rest /= 3;
        }
        LineShape &shape = table.shapes[++count];
        shape.key = 0;
        int position = -1;
        for (int i = 0; i < 5; ++i) {
            position += lengths[i] + 1;
            shape.at[i] = std::uint8_t(position);
            shape.length[i] = std::uint8_t(lengths[i]);
            shape.key |= std::uint32_t(1) << position;
        }
        for (int octet = 0; octet < 4; ++octet) {
            for (int digit = 3 - lengths[octet]; digit < 3; ++digit)
                shape.keep[4 * octet + digit] = 0xff;
        }
    }
    // Try multipliers until every shape has a slot of its own.
    for (std::uint32_t candidate = 0x9e3779b9u;; candidate = candidate * 1664525u + 1013904223u) {
        table.multiplier = candidate | 1;
        bool used[1 << kHashBits] = {};
        bool distinct = true;
        for (int i = 1; i <= kShapeCount && distinct; ++i) {
            bool &slot = used[table.slotOf(table.shapes[i].key)];
            distinct = !slot;
            slot = true;
        }
        if (distinct)
            break;
    }
    for (int i = 1; i <= kShapeCount; ++i)
        table.slot[table.slotOf(table.shapes[i].key)] = std::uint8_t(i);
    return table;
}

constexpr ShapeTable kShapes = makeShapeTable();

#ifdef TOVRA_CIDR_SSE2
// The four octets at once. Each lane of 32 bits (16 for UTF-16 input) holds
// the three characters before an octet's end, cleared outside the octet and
// turned into digit values; one multiply-add weighs them by 100, 10 and 1.
inline __m128i octetValues(__m128i lowDigits, __m128i highDigits)
{
    // 16-bit digits [h, t, u, 0] per octet -> 32-bit [100h + 10t, u] -> sum.
    const __m128i weights = _mm_setr_epi16(100, 10, 1, 0, 100, 10, 1, 0);
    const auto sums = [&weights](__m128i digits) {
        const __m128i pairs = _mm_madd_epi16(digits, weights);
        return _mm_shuffle_epi32(_mm_add_epi32(pairs, _mm_srli_epi64(pairs, 32)), _MM_SHUFFLE(3, 3, 2, 0));
    };
    return _mm_unpacklo_epi64(sums(lowDigits), sums(highDigits));
}

inline void finishOctets(__m128i values, Cidr &cidr)
{
    // Any octet above 255 fails the line; below that the bytes pack exactly.
    cidr.octets = _mm_movemask_epi8(_mm_cmpgt_epi32(values, _mm_set1_epi32(255))) ? 256u : 0u;
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(values, values), values);
    const std::uint32_t inOrder = std::uint32_t(_mm_cvtsi128_si32(bytes));
    cidr.address = std::endian::native == std::endian::little ? __builtin_bswap32(inOrder) : inOrder;
}

inline __m128i keepMask(const LineShape &shape)
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(shape.keep));
}

inline void readOctets(const char *p, const LineShape &shape, Cidr &cidr)
{
    const auto word = [p](int end) {
        std::int32_t value;
        std::memcpy(&value, p + end - 3, sizeof value);
        return value;
    };
    const __m128i words = _mm_setr_epi32(word(shape.at[0]), word(shape.at[1]), word(shape.at[2]), word(shape.at[3]));
    const __m128i keep = keepMask(shape);
    const __m128i digits = _mm_sub_epi8(_mm_and_si128(words, keep), _mm_and_si128(keep, _mm_set1_epi8('0')));
    const __m128i zero = _mm_setzero_si128();
    finishOctets(octetValues(_mm_unpacklo_epi8(digits, zero), _mm_unpackhi_epi8(digits, zero)), cidr);
}

inline void readOctets(const char16_t *p, const LineShape &shape, Cidr &cidr)
{
    const auto word = [p](int end) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + end - 3)); };
    const __m128i keep = keepMask(shape);
    const auto digits = [](__m128i words, __m128i keep16) {
        return _mm_sub_epi16(_mm_and_si128(words, keep16), _mm_and_si128(keep16, _mm_set1_epi16('0')));
    };
    const __m128i low = digits(_mm_unpacklo_epi64(word(shape.at[0]), word(shape.at[1])), _mm_unpacklo_epi8(keep, keep));
    const __m128i high = digits(_mm_unpacklo_epi64(word(shape.at[2]), word(shape.at[3])), _mm_unpackhi_epi8(keep, keep));
    finishOctets(octetValues(low, high), cidr);
}
#else
template<typename Char>
inline void readOctets(const Char *p, const LineShape &shape, Cidr &cidr)
{
    const unsigned a = fieldValue(p + shape.at[0], shape.length[0]);
    const unsigned b = fieldValue(p + shape.at[1], shape.length[1]);
    const unsigned c = fieldValue(p + shape.at[2], shape.length[2]);
    const unsigned d = fieldValue(p + shape.at[3], shape.length[3]);
    cidr.octets = a | b | c | d;
    cidr.address = (a << 24) | (b << 16) | (c << 8) | d;
}
#endif

// Matches the plain line at `p` that ends at `lineFeed` (its "\n"), given the
// window over it. False when the line needs the exact reader.
template<typename Char>
TOVRA_ALWAYS_INLINE bool matchPlainLine(const Char *p, const Window &window, int lineFeed, Cidr &cidr)
{
    // The lowest five non-digits pick the shape.
    std::uint32_t rest = window.nonDigits & (window.nonDigits - 1);
    rest &= rest - 1;
    rest &= rest - 1;
    rest &= rest - 1;
    rest &= rest - 1;
    const std::uint32_t key = window.nonDigits ^ rest;
    const LineShape &shape = kShapes.shapes[kShapes.slot[kShapes.slotOf(key)]];
    const std::uint8_t *at = shape.at;
    if (shape.key != key || p[at[0]] != Char('.') || p[at[1]] != Char('.') || p[at[2]] != Char('.')
        || p[at[3]] != Char('/'))
        return false;
    // The line ends right after the prefix length, with "\n" or "\r\n".
    if (at[4] != lineFeed && !(at[4] + 1 == lineFeed && p[at[4]] == Char('\r')))
        return false;

    readOctets(p, shape, cidr);
    // One or two digits before the line end.
    const unsigned units = unsigned(p[at[4] - 1]) - '0';
    const unsigned tens = unsigned(p[at[4] - 2]) - '0';
    cidr.prefix = shape.length[4] == 2 ? tens * 10 + units : units;
    return true;
}

template<typename Char, typename Sink>
void parse(const Char *begin, const Char *end, int maxPrefixLength, Sink &sink)
{
    if (maxPrefixLength < 0 || begin == end)
        return;
    const unsigned maxPrefix = unsigned(std::min(maxPrefixLength, 32));

    // The fast path reads up to 3 characters before a line and 32 after its
    // start, so the first few and the last characters go to the exact reader.
    const Char *p = begin;
    const Char *fastBegin = begin + std::min<std::ptrdiff_t>(end - begin, 3);
    const Char *fastEnd = end - std::min<std::ptrdiff_t>(end - begin, kWindow + 1);
    while (p < fastBegin)
        p = parseLineExactly(p, end, maxPrefix, sink);
    while (p < fastEnd) {
        // The next line's start depends only on where the line feed is, so
        // the processor can run ahead while this line is checked.
        const Window window = scan(p);
        const int lineFeed = std::countr_zero(window.lineFeeds | (std::uint32_t(1) << 31));
        Cidr cidr;
        if (matchPlainLine(p, window, lineFeed, cidr)) [[likely]] {
            store(sink, cidr, maxPrefix);
            p += lineFeed + 1;
        } else {
            p = parseLineExactly(p, end, maxPrefix, sink);
        }
    }
    while (p != end)
        p = parseLineExactly(p, end, maxPrefix, sink);
}

template<typename Char>
void parseFlat(const Char *begin, std::ptrdiff_t length, int maxPrefixLength, PackedList &list)
{
    const size_t kept = list.size();
    list.resize(kept + maxRangeCount(size_t(length)));
    FlatSink sink{list.data() + kept};
    parse(begin, begin + length, maxPrefixLength, sink);
    list.resize(size_t(sink.out - list.data()));
}

} // namespace

void parseLines(std::string_view text, int maxPrefixLength, PackedList &out)
{
    parseFlat(text.data(), std::ptrdiff_t(text.size()), maxPrefixLength, out);
}

void parseLines(std::u16string_view text, int maxPrefixLength, PackedList &out)
{
    parseFlat(text.data(), std::ptrdiff_t(text.size()), maxPrefixLength, out);
}

void parseLines(std::string_view text, int maxPrefixLength, RangeBuckets &out)
{
    parse(text.data(), text.data() + text.size(), maxPrefixLength, out);
}

void parseLines(std::u16string_view text, int maxPrefixLength, RangeBuckets &out)
{
    parse(text.data(), text.data() + text.size(), maxPrefixLength, out);
}

} // namespace CidrText
