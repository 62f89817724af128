/*
 * Computes the icon's pixels from geometry instead of stored image data. Each pixel is tested at a
 * 4 by 4 grid of points; a point is painted tile first, then sheet, then lines, and the sixteen
 * results are averaged into eight-bit channels.
 */
#include "main/icon.h"

#include <algorithm>
#include <cmath>

namespace bv {

namespace {

// Inside a rounded rectangle [x0, x1] x [y0, y1] with corner radius r.
bool in_round_rect(double x, double y, double x0, double y0, double x1, double y1, double r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  // Finds the nearest point of the rectangle shrunk by r. For the tile, (10, 10) clamps to (60,
  // 60); the squared distance 5000 exceeds 52 squared, 2704, so the corner is cut. r may be at
  // most half the shorter side, or the clamp bounds cross.
  double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

struct Rgba {
  double r, g, b, a;
};

Rgba over(Rgba top, Rgba under) {
  double a = top.a + under.a * (1 - top.a);
  if (a <= 0) return {0, 0, 0, 0};
  // Dividing by the combined alpha keeps colours unpremultiplied; the early return above avoids a
  // division by zero.
  auto mix = [&](double t, double u) { return (t * top.a + u * under.a * (1 - top.a)) / a; };
  return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), a};
}

// A note sheet on a rounded tile.
Rgba sample(double x, double y) {
  Rgba px{0, 0, 0, 0};
  if (in_round_rect(x, y, 8, 8, 248, 248, 52)) {
    double t = y / 256.0;
    px = {0.10 + 0.06 * t, 0.52 - 0.12 * t, 0.50 - 0.10 * t, 1};
  }
  if (in_round_rect(x, y, 64, 48, 192, 208, 14)) px = over({0.98, 0.98, 0.96, 1}, px);
  for (int i = 0; i < 4; ++i) {
    // Lines start at y 88, 116, 144 and 172, and the last one is shorter.
    double ly = 88 + i * 28;
    double right = i == 3 ? 140 : 168;
    if (in_round_rect(x, y, 88, ly, right, ly + 10, 5)) px = over({0.16, 0.50, 0.47, 1}, px);
  }
  return px;
}

}  // namespace

fw::Icon app_icon() {
  constexpr int kSize = 256, kSub = 4;
  fw::Icon icon;
  icon.width = icon.height = kSize;
  icon.rgba.resize(static_cast<size_t>(kSize) * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          Rgba p = sample(x + (sx + 0.5) / kSub, y + (sy + 0.5) / kSub);
          // Weighting by alpha keeps transparent samples from darkening the edge.
          r += p.r * p.a;
          g += p.g * p.a;
          b += p.b * p.a;
          a += p.a;
        }
      }
      size_t i = (static_cast<size_t>(y) * kSize + x) * 4;
      auto byte = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
      double n = kSub * kSub;
      // With 4 of 16 samples opaque, the colour is divided by 4 and stays full, while alpha is
      // 4/16, stored as 64.
      icon.rgba[i + 0] = a > 0 ? byte(r / a) : 0;
      icon.rgba[i + 1] = a > 0 ? byte(g / a) : 0;
      icon.rgba[i + 2] = a > 0 ? byte(b / a) : 0;
      icon.rgba[i + 3] = byte(a / n);
    }
  }
  return icon;
}

}  // namespace bv
