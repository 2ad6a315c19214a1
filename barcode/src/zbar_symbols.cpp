#include "zbar_symbols.h"

#include <zbar.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bar_ends.h"

namespace barcode {
namespace {

constexpr size_t kItf14Digits = 14;

struct Point {
  float x;
  float y;
};

// The location points' farthest pair, found as the point farthest from the
// first and then the one farthest from that: exact for the points of bars,
// which lie along the code, in one pass over a thousand points. Of bars,
// they lie at the code's two ends (zbar scans both ways).
struct FarthestPair {
  Point a{0.0f, 0.0f};
  Point b{0.0f, 0.0f};
  float distance = 0.0f;
};

FarthestPair LocationExtent(const zbar::zbar_symbol_t* symbol) {
  const unsigned count = zbar::zbar_symbol_get_loc_size(symbol);
  std::vector<Point> points(count);
  for (unsigned i = 0; i < count; ++i)
    points[i] = {static_cast<float>(zbar::zbar_symbol_get_loc_x(symbol, i)),
                 static_cast<float>(zbar::zbar_symbol_get_loc_y(symbol, i))};
  auto farthest_from = [&points](const Point& from, float* distance) {
    Point far = from;
    *distance = 0.0f;
    for (const Point& p : points) {
      const float d = std::hypot(p.x - from.x, p.y - from.y);
      if (d > *distance) {
        *distance = d;
        far = p;
      }
    }
    return far;
  };
  FarthestPair pair;
  if (points.empty()) return pair;
  pair.a = farthest_from(points[0], &pair.distance);
  pair.b = farthest_from(pair.a, &pair.distance);
  return pair;
}

int ShortSymbolModules(int type) {
  if (type == zbar::ZBAR_UPCE) return kUpcEModules;
  if (type == zbar::ZBAR_EAN8) return kEan8Modules;
  return 0;
}

}  // namespace

std::vector<ZbarSymbol> ZbarAttachedSymbols(const zbar::zbar_image_s* image) {
  std::vector<ZbarSymbol> symbols;
  if (image == nullptr) return symbols;
  // The grey plane the scan read, its stride as its width (ZbarScan).
  const auto* grey = static_cast<const uint8_t*>(zbar::zbar_image_get_data(image));
  const int width = static_cast<int>(zbar::zbar_image_get_width(image));
  const int height = static_cast<int>(zbar::zbar_image_get_height(image));
  for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image); symbol != nullptr;
       symbol = zbar::zbar_symbol_next(symbol)) {
    const char* data = zbar::zbar_symbol_get_data(symbol);
    const unsigned length = zbar::zbar_symbol_get_data_length(symbol);
    const int type = static_cast<int>(zbar::zbar_symbol_get_type(symbol));
    const FarthestPair ends = LocationExtent(symbol);
    const int modules = ShortSymbolModules(type);
    BarEnds beyond;
    if (modules > 0)
      beyond =
          LookPastBarEnds(grey, width, height, ends.a.x, ends.a.y, ends.b.x, ends.b.y, modules);
    symbols.push_back({type, data != nullptr ? std::string(data, length) : std::string(),
                       zbar::zbar_symbol_get_quality(symbol), ends.distance, beyond.quiet,
                       beyond.bars_beyond, beyond.off_bars});
  }
  return symbols;
}

bool ZbarSymbolTaken(const ZbarSymbol& symbol) {
  if (symbol.type == zbar::ZBAR_I25 && symbol.data.size() != kItf14Digits) return false;
  const bool unchecked = symbol.type == zbar::ZBAR_I25 || symbol.type == zbar::ZBAR_CODE39 ||
                         symbol.type == zbar::ZBAR_CODABAR;
  return !unchecked || symbol.quality >= 2;
}

}  // namespace barcode
