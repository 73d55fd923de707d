#include "tipsheight.h"

#include <algorithm>

namespace {
// The band under the power button, the card's offset from the top of the
// area, and half the button's reach above its centre.
constexpr double bottomBand = 40;
constexpr double topOffset = 24;
constexpr double buttonHalf = 88;
} // namespace

double calculateTipsMaxHeight(double availableHeight)
{
    const double limit = (availableHeight - bottomBand) / 2 - buttonHalf - topOffset;
    const double share = 0.24 * availableHeight;
    return std::max(0.0, std::min(limit, share));
}
