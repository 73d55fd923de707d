/*
 * Turns a region key into a pair of gradient colours taken from the country's flag. A request is
 * answered at once from a cache; on a miss it returns the default pair and starts a coroutine that
 * reads the picture on a later event-loop turn, counts its colours, stores the result and then
 * calls back. The cache, the set of running loads and the replaceable flag source sit in one
 * static object without a lock, so the code relies on a single thread. The HSL helpers convert
 * both ways so that picked colours can be clamped in saturation and lightness.
 */
#include "regionpalette.h"

#include "core/apperror.h"
#include "core/async.h"
#include "countrycatalogue.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <vector>

Q_LOGGING_CATEGORY(lcPalette, "tovra.palette")

std::optional<QString> resolveRegionIsoCode(const QString &regionKey, const std::function<QString()> &getRegion)
{
    QString key = regionKey;
    if (key == QLatin1String("auto"))
        key = getRegion ? getRegion() : QString();
    // Runs after the "auto" replacement, so a key from getRegion is normalised too: " de " becomes
    // "DE".
    key = key.trimmed().toUpper();
    if (key == QLatin1String("GE"))
        key = QStringLiteral("DE");
    // The pattern accepts upper case only and so depends on the step above; an empty key ends here
    // as nullopt.
    static const QRegularExpression twoLetters(QStringLiteral("^[A-Z]{2}$"));
    if (!twoLetters.match(key).hasMatch())
        return std::nullopt;
    return key;
}

namespace {

struct PaletteState {
    // Holds finished pairs by upper-case ISO code; a failed load leaves no entry.
    QHash<QString, RegionPalette::Pair> cache;
    // Codes whose load has started but not ended, so that one flag is not decoded twice at the
    // same time.
    QSet<QString> loading;
    // When empty, flags come from the catalogue's files.
    RegionPalette::FlagSource source;
};

PaletteState &state()
{
    static PaletteState s;
    return s;
}

// Both failures are thrown, and loadFromFlag turns them into a debug message.
QByteArray readCatalogueFlag(const QString &isoCode)
{
    const std::optional<Country> country = CountryCatalogue::find(isoCode);
    if (!country)
        throw AppError(AppError::Kind::Format, QStringLiteral("no flag for this country code"));
    QFile file(country->flagPath());
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(AppError::Kind::Format, file.errorString());
    return file.readAll();
}

struct Candidate {
    QColor color;
    double lightness;
    double saturation;
    double score;
};

} // namespace

RegionPalette::Pair RegionPalette::defaultPair()
{
    return {QColor::fromRgba(0xFF4C5B6A), QColor::fromRgba(0xFF7E8FA3)};
}

// onLoaded is dropped when the key gives no code or the pair is cached, because the returned pair
// is then final.
RegionPalette::Pair RegionPalette::resolve(const QString &regionKey, const std::function<QString()> &getRegion,
                                           std::function<void()> onLoaded)
{
    const std::optional<QString> iso = resolveRegionIsoCode(regionKey, getRegion);
    if (!iso)
        return defaultPair();
    const auto cached = state().cache.constFind(*iso);
    if (cached != state().cache.cend())
        return *cached;
    scheduleLoad(*iso, std::move(onLoaded));
    return defaultPair();
}

void RegionPalette::scheduleLoad(const QString &isoCode, std::function<void()> onLoaded)
{
    if (state().loading.contains(isoCode) || state().cache.contains(isoCode))
        return;
    // Marked before the coroutine starts, so a repeated request finds the code while the load is
    // waiting.
    state().loading.insert(isoCode);
    loadFromFlag(isoCode, std::move(onLoaded));
}

// The parameters are taken by value because the coroutine outlives the caller's strings once it
// suspends.
QCoro::Task<> RegionPalette::loadFromFlag(QString isoCode, std::function<void()> onLoaded)
{
    // The caller is still building its view: decode on a later turn of the
    // event loop. A flag is a few hundred bytes, far below a frame's time.
    co_await Async::delay(std::chrono::milliseconds(0));
    // Stays empty on failure, and then nothing is cached and nobody is called back.
    std::optional<Pair> pair;
    try {
        const FlagSource &source = state().source;
        const QByteArray png = source ? source(isoCode) : readCatalogueFlag(isoCode);
        QImage image;
        if (!image.loadFromData(png))
            throw AppError(AppError::Kind::Format, QStringLiteral("the flag image cannot be decoded"));
        // extractPalette reads four bytes per pixel in the order R, G, B, A, whatever format the
        // decoder chose. Premultiplying darkens translucent pixels: red 200 at alpha 150 becomes
        // 118.
        image = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        QByteArray bytes;
        // 32-bit rows have no padding: the lines follow one another.
        if (!image.isNull() && image.sizeInBytes() > 0)
            bytes = QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
        // The bytes are a deep copy, so the decoded image can be released before the analysis.
        image = QImage();
        if (!bytes.isEmpty())
            pair = extractPalette(bytes);
    } catch (const std::exception &error) {
        qCDebug(lcPalette).noquote() << QStringLiteral("Failed to extract flag palette for ") + isoCode + QStringLiteral(": ")
                + AppError::from(error).text();
    }
    // Done on success and failure alike; a code left in the set would block later loads of this
    // flag.
    state().loading.remove(isoCode);
    if (pair) {
        // Stored before the callback, so a resolve made inside it gets the new pair.
        state().cache.insert(isoCode, *pair);
        if (onLoaded)
            onLoaded();
    }
}

RegionPalette::Hsl RegionPalette::toHsl(const QColor &color)
{
    const double r = color.red() / 255.0;
    const double g = color.green() / 255.0;
    const double b = color.blue() / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double delta = max - min;
    Hsl hsl;
    hsl.lightness = (max + min) / 2.0;
    // White needs its own case, since the division below would be 0 / 0.
    if (hsl.lightness >= 1.0) {
        hsl.saturation = 0.0;
    } else {
        const double denominator = 1.0 - std::abs(2.0 * hsl.lightness - 1.0);
        // Pure black: 0 / 0 counts as fully saturated.
        hsl.saturation = denominator <= 0.0 ? 1.0 : std::clamp(delta / denominator, 0.0, 1.0);
    }
    if (delta > 0.0) {
        double hue;
        if (max == r)
            hue = std::fmod((g - b) / delta, 6.0);
        else if (max == g)
            hue = (b - r) / delta + 2.0;
        else
            hue = (r - g) / delta + 4.0;
        hue *= 60.0;
        // fmod keeps the sign, so reds leaning towards blue come out negative: (255, 0, 51) gives
        // -0.2, then -12, then 348 degrees.
        if (hue < 0.0)
            hue += 360.0;
        hsl.hue = hue;
    }
    return hsl;
}

// Chroma is the spread between the largest and smallest channel, the hue's 60-degree section
// decides which channels get it, and match lifts all three to the wanted lightness. Hue 240,
// saturation 0.82 and lightness 0.46 give chroma 0.7544 and match 0.0828, hence (21, 21, 213).
QColor RegionPalette::fromHsl(const Hsl &hsl, int alpha)
{
    const double chroma = (1.0 - std::abs(2.0 * hsl.lightness - 1.0)) * hsl.saturation;
    const double section = hsl.hue / 60.0;
    const double second = chroma * (1.0 - std::abs(std::fmod(section, 2.0) - 1.0));
    const double match = hsl.lightness - chroma / 2.0;
    double r = 0, g = 0, b = 0;
    if (section < 1) {
        r = chroma; g = second;
    } else if (section < 2) {
        r = second; g = chroma;
    } else if (section < 3) {
        g = chroma; b = second;
    } else if (section < 4) {
        g = second; b = chroma;
    } else if (section < 5) {
        r = second; b = chroma;
    } else {
        r = chroma; b = second;
    }
    auto channel = [match](double value) { return int(std::clamp(std::lround((value + match) * 255.0), 0L, 255L)); };
    return QColor(channel(r), channel(g), channel(b), alpha);
}

// Near-greys keep a saturation of at most 0.14, so they do not take on a visible tint; other
// colours are moved into 0.38 to 0.82.
QColor RegionPalette::normalizePaletteColor(const QColor &color, double minLightness, double fallbackLightness)
{
    Hsl hsl = toHsl(color);
    double threshold;
    if (hsl.saturation < 0.12) {
        hsl.saturation = std::clamp(hsl.saturation, 0.0, 0.14);
        threshold = 0.2;
    } else {
        hsl.saturation = std::clamp(hsl.saturation, 0.38, 0.82);
        threshold = minLightness;
    }
    // A colour that is too dark jumps to the fallback, not to the threshold. With 0.36 and 0.46, a
    // saturated colour of lightness 0.30 becomes 0.46, 0.40 stays and 0.90 becomes 0.64.
    hsl.lightness = hsl.lightness < threshold ? fallbackLightness : std::clamp(hsl.lightness, 0.2, 0.64);
    return fromHsl(hsl, color.alpha());
}

RegionPalette::Pair RegionPalette::extractPalette(const QByteArray &rgbaBytes)
{
    // Buckets of 4 bits per channel, in the order their colours first occur.
    struct Bucket {
        quint32 key;
        int count;
    };
    std::vector<Bucket> buckets;
    QHash<quint32, size_t> indexOf;
    const auto *bytes = reinterpret_cast<const uchar *>(rgbaBytes.constData());
    const qsizetype length = rgbaBytes.size();
    // Twelve bytes are three pixels, so every third pixel is sampled. The length is signed, so
    // input shorter than one pixel skips the loop.
    for (qsizetype i = 0; i <= length - 4; i += 12) {
        if (bytes[i + 3] < 140)
            continue;
        // Keeps the top four bits of each channel: (200, 16, 46) gives 0xC01020, which is read
        // back below as (204, 17, 34).
        const quint32 key = (quint32(bytes[i] >> 4) << 20) | (quint32(bytes[i + 1] >> 4) << 12) | (quint32(bytes[i + 2] >> 4) << 4);
        const auto found = indexOf.constFind(key);
        if (found != indexOf.cend()) {
            ++buckets[*found].count;
        } else {
            indexOf.insert(key, buckets.size());
            buckets.push_back({key, 1});
        }
    }
    // Reached when no sampled pixel is opaque enough; loadFromFlag caches this pair like any
    // other.
    if (buckets.empty())
        return defaultPair();
    // Stable, so equal counts keep the order of first occurrence and the same flag gives the same
    // pair.
    std::stable_sort(buckets.begin(), buckets.end(), [](const Bucket &a, const Bucket &b) { return a.count > b.count; });

    std::vector<Candidate> candidates;
    candidates.reserve(buckets.size());
    for (const Bucket &bucket : buckets) {
        const QColor color(int((bucket.key >> 20) & 0xF) * 17, int((bucket.key >> 12) & 0xF) * 17, int((bucket.key >> 4) & 0xF) * 17);
        const Hsl hsl = toHsl(color);
        // Saturation outweighs area: 100 samples score 180 at full saturation but 55 as grey. With
        // the cut below for near-white and near-black, 100 white samples drop to 19.25, behind 11
        // of pure red at 19.8.
        double score = bucket.count * (1.25 * hsl.saturation + 0.55);
        if (hsl.lightness > 0.92 || hsl.lightness < 0.08)
            score *= 0.35;
        candidates.push_back({color, hsl.lightness, hsl.saturation, score});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) { return a.score > b.score; });

    // Points into candidates, which must not grow from here on. The best score stands if no colour
    // reaches saturation 0.18.
    const Candidate *primary = &candidates.front();
    for (const Candidate &candidate : candidates) {
        if (candidate.saturation >= 0.18) {
            primary = &candidate;
            break;
        }
    }
    QColor secondary = primary->color;
    for (size_t i = 1; i < candidates.size(); ++i) {
        const Candidate &c = candidates[i];
        const int distance = std::abs(c.color.red() - primary->color.red()) + std::abs(c.color.green() - primary->color.green())
                + std::abs(c.color.blue() - primary->color.blue());
        // Channels differ in steps of 17, so the colours must be at least five steps apart in
        // total (85); the primary itself has distance 0. A greyish colour is accepted only beside
        // a greyish primary.
        if (distance > 70 && (c.saturation >= 0.12 || primary->saturation < 0.14)) {
            secondary = c.color;
            break;
        }
    }
    // The limits differ, so one dark saturated colour used for both still gives two shades, of
    // lightness 0.46 and 0.38.
    return {normalizePaletteColor(primary->color, 0.36, 0.46), normalizePaletteColor(secondary, 0.30, 0.38)};
}

void RegionPalette::setFlagSource(FlagSource source)
{
    state().source = std::move(source);
}

// Keeps the flag source, and does not stop a running load, which can still store its pair
// afterwards.
void RegionPalette::resetForTesting()
{
    state().cache.clear();
    state().loading.clear();
}

// Expects a resolved code such as "DE", not a region key.
bool RegionPalette::isCached(const QString &isoCode)
{
    return state().cache.contains(isoCode);
}

bool RegionPalette::isLoading(const QString &isoCode)
{
    return state().loading.contains(isoCode);
}
