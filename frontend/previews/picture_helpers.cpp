/*
 * Fits a size into a box, normalises and intersects rectangles and scales a colour's channels, all
 * by plain arithmetic without state. Every rounding goes through std::nearbyintl, so results
 * follow the current floating-point rounding mode.
 */
#include "frontend/previews/picture_helpers.h"

#include <algorithm>
#include <cmath>

namespace {

// Nearest integer, halves to even (the default rounding mode of the floating-point unit).
int64_t RoundEven(long double value) {
    return static_cast<int64_t>(std::nearbyintl(value));
}

}  // namespace

void FitProportional(int32_t width, int32_t height, int32_t& maxWidth, int32_t& maxHeight) {
    if (width <= 0 || height <= 0) {
        maxWidth = 0;
        maxHeight = 0;
        return;
    }
    // The ratio is taken in long double, so its fraction is kept. Example: 400 x 200 into 300 x
    // 100 gives ratio 2, w 300 and h 150, which is too high; then t = 200 and h = 100, so the
    // result is 200 x 100.
    long double ratio = static_cast<long double>(width) / height;
    int64_t w = std::min(width, maxWidth);
    int64_t h = RoundEven(w / ratio);
    if (h > maxHeight) {
        int64_t t = RoundEven(ratio * maxHeight);
        // Example: 3 x 2 into 10 x 1 gives ratio 1.5 and t = 1.5, which rounds to 2; that is below
        // 3, so the result is 0 x 0.
        if (t < 3) {
            maxWidth = 0;
            maxHeight = 0;
            return;
        }
        w = t;
        // The height is derived again from the rounded width rather than set to maxHeight.
        // Example: 5 x 3 into 100 x 2 gives t = 3.33, which rounds to 3, and h = 1.8, which rounds
        // to 2.
        h = RoundEven(w / ratio);
    }
    maxWidth = static_cast<int32_t>(w);
    maxHeight = static_cast<int32_t>(h);
}

TRect NormalizeRect(const TRect& rect) {
    return TRect{std::min(rect.left, rect.right), std::min(rect.top, rect.bottom), std::max(rect.left, rect.right),
                 std::max(rect.top, rect.bottom)};
}

bool RectsIntersect(const TRect& a, const TRect& b) {
    TRect na = NormalizeRect(a);
    TRect nb = NormalizeRect(b);
    // Strict comparisons: when a.right equals b.left, the rectangles only touch and do not count
    // as overlapping.
    return na.left < nb.right && nb.left < na.right && na.top < nb.bottom && nb.top < na.bottom;
}

TColor ScaleColor(TColor color, double factor, TSystemColorResolver resolve) {
    // Without a resolver the flag bit stays set, but Red, Green and Blue read only the low 24
    // bits, and RGBToColor builds a value without the flag.
    if ((color & kSystemColorFlag) != 0 && resolve != nullptr) color = resolve(color);
    auto scale = [factor](uint8_t channel) {
        // Example: channel 200 times 1.5 gives 300, cut to 255; channel 5 times 0.5 gives 2.5,
        // which rounds to 2.
        long double v = std::nearbyintl(static_cast<long double>(channel) * factor);
        return static_cast<uint8_t>(std::clamp<long double>(v, 0, 255));
    };
    return RGBToColor(scale(Red(color)), scale(Green(color)), scale(Blue(color)));
}
