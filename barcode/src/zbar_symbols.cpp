#include "zbar_symbols.h"

#include <zbar.h>

#include <algorithm>
#include <cmath>

namespace barcode {
namespace {

constexpr size_t kItf14Digits = 14;

struct Point {
  float x;
  float y;
};

// The location points' farthest pair, found as the point farthest from the
// first and then the one farthest from that: exact for the points of bars,
// which lie along the code, in one pass over a thousand points.
float LocationExtent(const zbar::zbar_symbol_t* symbol) {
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
  if (points.empty()) return 0.0f;
  float distance = 0.0f;
  const Point end = farthest_from(points[0], &distance);
  farthest_from(end, &distance);
  return distance;
}

}  // namespace

std::vector<ZbarSymbol> ZbarAttachedSymbols(const zbar::zbar_image_s* image) {
  std::vector<ZbarSymbol> symbols;
  if (image == nullptr) return symbols;
  for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image); symbol != nullptr;
       symbol = zbar::zbar_symbol_next(symbol)) {
    const char* data = zbar::zbar_symbol_get_data(symbol);
    const unsigned length = zbar::zbar_symbol_get_data_length(symbol);
    symbols.push_back({static_cast<int>(zbar::zbar_symbol_get_type(symbol)),
                       data != nullptr ? std::string(data, length) : std::string(),
                       zbar::zbar_symbol_get_quality(symbol), LocationExtent(symbol)});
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
