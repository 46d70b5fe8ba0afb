#pragma once
// Small picture routines shared by the windows, the thumbnail browser and the thumbnail generator: fitting a
// size into a box, rectangle tests and brightening a colour. Plain arithmetic, no state; any thread.
// (Scaling a picture in place lives with the Qt picture routines of the front end.)

#include <cstdint>

// A colour of the widget library: red in the low byte, then green, then blue. A value with the top bit set
// names a system colour (a role of the desktop's palette) instead.
using TColor = uint32_t;
inline constexpr TColor kSystemColorFlag = 0x80000000u;

inline constexpr TColor RGBToColor(uint8_t r, uint8_t g, uint8_t b) {
    return TColor{r} | TColor{g} << 8 | TColor{b} << 16;
}
inline constexpr uint8_t Red(TColor c) { return static_cast<uint8_t>(c); }
inline constexpr uint8_t Green(TColor c) { return static_cast<uint8_t>(c >> 8); }
inline constexpr uint8_t Blue(TColor c) { return static_cast<uint8_t>(c >> 16); }

struct TRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;

    friend bool operator==(const TRect&, const TRect&) = default;
};

// Fits width x height into the box maxWidth x maxHeight keeping the proportions; the box's variables receive
// the fitted size. A picture that fits is kept (never enlarged); one too high is fitted by its height; a box so
// low that the fitted width would fall below 3 gives 0 x 0, as does an empty picture. Rounding is to the
// nearest integer, halves to the even neighbour.
void FitProportional(int32_t width, int32_t height, int32_t& maxWidth, int32_t& maxHeight);

// The rectangle with left <= right and top <= bottom.
TRect NormalizeRect(const TRect& rect);

// Whether the two rectangles (each normalised first) overlap; rectangles that only touch do not.
bool RectsIntersect(const TRect& a, const TRect& b);

// Resolves a system colour to its current value; the front end passes the desktop palette's lookup.
using TSystemColorResolver = TColor (*)(TColor systemColor);

// Each channel times the factor, rounded (halves to even) and cut to 0..255. A system colour is resolved
// through the resolver first; without one its low 24 bits are taken as they stand.
TColor ScaleColor(TColor color, double factor, TSystemColorResolver resolve = nullptr);
