#pragma once

#include <QByteArray>
#include <QColor>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// The two-letter ISO country code of a region key, for its flag and colours:
// "auto" stands for the effective region (`getRegion`), blanks around the key
// and letter case do not matter, and the region key "ge" is Germany. Nothing
// when the result is not exactly two letters A-Z.
std::optional<QString> resolveRegionIsoCode(const QString &regionKey, const std::function<QString()> &getRegion);

// Two colours that match the flag of a region, for the region selector's
// gradient. A flag is decoded once per ISO code, after the call that asked
// for it, and reduced to a primary and a secondary colour; until then, and
// for regions without a country, callers get a neutral slate pair. Results
// are kept for the life of the process. Only the UI thread calls in.
class RegionPalette
{
public:
    struct Pair {
        QColor primary;
        QColor secondary;
        bool operator==(const Pair &) const = default;
    };

    static Pair defaultPair();

    // The pair of a region key at once. When the flag still has to be
    // decoded, a load starts and `onLoaded` runs on the UI thread once the
    // pair is ready; a call while that load runs starts nothing and is not
    // called back. A failed load is retried at the next call.
    static Pair resolve(const QString &regionKey, const std::function<QString()> &getRegion,
                        std::function<void()> onLoaded);

    // Reduces RGBA bytes (8 bits per channel, rows one after another) to a
    // normalised (primary, secondary) pair.
    static Pair extractPalette(const QByteArray &rgbaBytes);
    // Moves a colour into the range that reads well on the dark glass.
    static QColor normalizePaletteColor(const QColor &color, double minLightness, double fallbackLightness);

    // HSL as the palette defines it: lightness = (max + min) / 2; saturation
    // 0 for white, 1 for pure black, else (max - min) / (1 - |2l - 1|).
    struct Hsl {
        double hue = 0;        // degrees, 0 for greys
        double saturation = 0; // 0..1
        double lightness = 0;  // 0..1
    };
    static Hsl toHsl(const QColor &color);
    static QColor fromHsl(const Hsl &hsl, int alpha = 255);

    // The flag picture (PNG bytes) of an ISO code; throws when there is none.
    using FlagSource = std::function<QByteArray(const QString &isoCode)>;
    // Tests replace where flags come from and start from an empty cache.
    static void setFlagSource(FlagSource source);
    static void resetForTesting();
    static bool isCached(const QString &isoCode);
    static bool isLoading(const QString &isoCode);

private:
    static void scheduleLoad(const QString &isoCode, std::function<void()> onLoaded);
    static QCoro::Task<> loadFromFlag(QString isoCode, std::function<void()> onLoaded);
};
