#include "bar_ends.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace barcode {
namespace {

// Modules past each end of a read that a whole code keeps light: a piece
// of a longer code has its code's next bars there.
constexpr float kQuietFrom = 1.0f;
constexpr float kQuietTo = 7.0f;
// Modules a line's bar ends may lie off where the normal through the
// read's middle puts them: the normal's error grows along the bars.
constexpr float kEndDrift = 2.0f;
// A read whose line crosses the bars more slantwise than this (the cosine
// between its line and the bars' normal) tells their direction too poorly.
constexpr float kSlantest = 0.3f;
// Two lines a module apart cross the same bars when this share of their
// samples agree on dark or light.
constexpr float kSameBars = 0.8f;
// Lines looked past, spread over the inner part of the bars' height (the
// outer parts may reach the text printed beside a code's guard bars).
constexpr int kEndLines = 7;
constexpr float kInnerHeight = 0.7f;
// Modules either way of where a read's length puts an end that its bars'
// end is looked for.
constexpr float kEndSearch = 6.0f;
// A UPC-E or EAN-8 has a bar or space every 1.55 modules (51 modules in
// 33, 67 in 43); a read whose elements are half again as wide or narrow
// spans another length.
constexpr float kModulesAnElement = 1.55f;
constexpr float kElementSlack = 1.5f;
// Dark runs beyond an end that make bars of another code, not a glyph's
// stroke or a smudge.
constexpr int kBarsBeyond = 2;
// Bars of a whole UPC-E and EAN-8: more between the ends found on a line
// are another code's bars next to its ends.
constexpr int kUpcEBars = 17;
constexpr int kEan8Bars = 22;

// The grey picture with a view of it as the bars of one read: their
// normal, the read's middle and half length along it, a module's length.
class ReadBars {
 public:
  ReadBars(const uint8_t* luma, int width, int height) : luma_(luma), w_(width), h_(height) {}

  // Measures the bars a read crossed between its corners; false when the
  // read tells them too poorly.
  bool Measure(float ax, float ay, float bx, float by, int modules) {
    const float length = std::hypot(bx - ax, by - ay);
    if (length < static_cast<float>(modules)) return false;
    const float ux = (bx - ax) / length;
    const float uy = (by - ay) / length;
    // Grey range and the bars' normal (the gradients' main axis) along the read.
    int darkest = 255;
    int lightest = 0;
    float sxx = 0.0f;
    float syy = 0.0f;
    float sxy = 0.0f;
    for (float t = 0.0f; t <= length; t += 1.0f) {
      const float x = ax + ux * t;
      const float y = ay + uy * t;
      const int g = At(x, y);
      if (g < 0) return false;
      darkest = std::min(darkest, g);
      lightest = std::max(lightest, g);
      const float gx = static_cast<float>(At(x + 1.0f, y) - At(x - 1.0f, y));
      const float gy = static_cast<float>(At(x, y + 1.0f) - At(x, y - 1.0f));
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
    }
    if (lightest <= darkest) return false;
    const float normal = 0.5f * std::atan2(2.0f * sxy, sxx - syy);
    nx_ = std::cos(normal);
    ny_ = std::sin(normal);
    float along = nx_ * ux + ny_ * uy;
    if (along < 0.0f) {
      nx_ = -nx_;
      ny_ = -ny_;
      along = -along;
    }
    if (along < kSlantest) return false;
    half_ = 0.5f * length * along;
    module_ = 2.0f * half_ / static_cast<float>(modules);
    cx_ = 0.5f * (ax + bx);
    cy_ = 0.5f * (ay + by);
    dark_below_ = darkest + (lightest - darkest) / 3;
    light_above_ = darkest + (2 * (lightest - darkest)) / 3;
    light_ = darkest + (3 * (lightest - darkest)) / 4;
    middle_ = (darkest + lightest) / 2;
    // A read whose corners span another length than its bars (zbar's
    // location points of some scans cover part of a code) has bars and
    // spaces of other widths than its modules say: it tells nothing.
    if (!ElementsFitModules()) return false;
    FindEnds();
    return true;
  }

  // Offsets along the bars (from the read's line) of their two ends: as
  // far as each next line a module on crosses the same bars.
  void Height(float* low, float* high) const {
    const float limit = 4.0f * half_;
    for (const float way : {-1.0f, 1.0f}) {
      float s = 0.0f;
      while (std::fabs(s) < limit && SameBars(s, s + way * module_)) s += way * module_;
      (way < 0.0f ? *low : *high) = s;
    }
  }

  // Whether the line at offset `s` along the bars stays light for
  // kQuietTo - kQuietFrom modules beyond both its ends.
  bool QuietEnds(float s) const {
    const float step = 0.5f;
    const float needed = (kQuietTo - kQuietFrom) * module_;
    for (const float way : {-1.0f, 1.0f}) {
      float run = 0.0f;
      float longest = 0.0f;
      const float end = EndOf(way);
      for (float t = end - kEndDrift * module_; t <= end + (kQuietTo + kEndDrift) * module_;
           t += step) {
        const int g = OnLine(s, way * t);
        run = g > light_ ? run + step : 0.0f;
        longest = std::max(longest, run);
      }
      if (longest < needed) return false;
    }
    return true;
  }

  // Dark runs on the line at offset `s` along the bars between the ends
  // found; a run starts below a third of the grey range and ends above two
  // thirds, so that a thin bar's blurred edge does not split it.
  int BarsBetweenEnds(float s) const {
    int bars = 0;
    bool dark = false;
    for (float t = -end_before_; t <= end_after_; t += 0.5f) {
      const int g = OnLine(s, t);
      if (g < 0) continue;
      if (!dark && g < dark_below_) {
        dark = true;
        ++bars;
      } else if (dark && g > light_above_) {
        dark = false;
      }
    }
    return bars;
  }

  // Whether the line at offset `s` along the bars crosses more bars beyond
  // one of its ends, past where its own ends may lie.
  bool BarsBeyond(float s) const {
    for (const float way : {-1.0f, 1.0f}) {
      int runs = 0;
      bool dark = false;
      const float end = EndOf(way);
      for (float t = end + (kQuietFrom + kEndDrift) * module_;
           t <= end + (kQuietTo + kEndDrift) * module_; t += 0.5f) {
        const int g = OnLine(s, way * t);
        const bool now = g >= 0 && g < middle_;
        if (now && !dark) ++runs;
        dark = now;
      }
      if (runs >= kBarsBeyond) return true;
    }
    return false;
  }

 private:
  bool ElementsFitModules() const {
    int elements = 1;
    bool dark = OnLine(0.0f, -half_) < middle_;
    for (float t = -half_; t <= half_; t += 0.5f) {
      const bool now = OnLine(0.0f, t) < middle_;
      if (now != dark) ++elements;
      dark = now;
    }
    const float modules_an_element = 2.0f * half_ / module_ / static_cast<float>(elements);
    return modules_an_element > kModulesAnElement / kElementSlack &&
           modules_an_element < kModulesAnElement * kElementSlack;
  }

  // Where the bars end each way along the read's line: the outermost dark
  // sample within kEndSearch modules of where its length puts the end. A
  // read's corners may lie a few modules off its bars' ends (zbar's
  // location points do).
  void FindEnds() {
    for (const float way : {-1.0f, 1.0f}) {
      float end = half_;
      for (float t = half_ - kEndSearch * module_; t <= half_ + kEndSearch * module_; t += 0.5f) {
        const int g = OnLine(0.0f, way * t);
        if (g >= 0 && g < middle_) end = t;
      }
      (way < 0.0f ? end_before_ : end_after_) = end;
    }
  }
  float EndOf(float way) const { return way < 0.0f ? end_before_ : end_after_; }

  int At(float x, float y) const {
    const int px = static_cast<int>(std::lround(x));
    const int py = static_cast<int>(std::lround(y));
    if (px < 1 || py < 1 || px >= w_ - 1 || py >= h_ - 1) return -1;
    return static_cast<int>(luma_[static_cast<size_t>(py) * static_cast<size_t>(w_) + px]);
  }
  // The grey `t` along the normal from the middle of the line at offset
  // `s` along the bars.
  int OnLine(float s, float t) const {
    return At(cx_ - ny_ * s + nx_ * t, cy_ + nx_ * s + ny_ * t);
  }
  bool SameBars(float s, float next) const {
    int same = 0;
    int samples = 0;
    for (float t = -half_ + module_; t <= half_ - module_; t += 1.0f, ++samples) {
      const int a = OnLine(s, t);
      const int b = OnLine(next, t);
      if (a >= 0 && b >= 0 && (a > middle_) == (b > middle_)) ++same;
    }
    return samples > 0 && static_cast<float>(same) >= kSameBars * static_cast<float>(samples);
  }

  const uint8_t* luma_;
  int w_;
  int h_;
  float nx_ = 1.0f;
  float ny_ = 0.0f;
  float cx_ = 0.0f;
  float cy_ = 0.0f;
  float half_ = 0.0f;
  float end_before_ = 0.0f;
  float end_after_ = 0.0f;
  float module_ = 1.0f;
  int dark_below_ = 85;
  int light_above_ = 170;
  int light_ = 255;
  int middle_ = 128;
};

}  // namespace

BarEnds LookPastBarEnds(const uint8_t* grey, int width, int height, float ax, float ay, float bx,
                        float by, int modules) {
  BarEnds ends;
  if (grey == nullptr || modules <= 0) return ends;
  ReadBars bars(grey, width, height);
  if (!bars.Measure(ax, ay, bx, by, modules)) return ends;
  float low = 0.0f;
  float high = 0.0f;
  bars.Height(&low, &high);
  const float margin = 0.5f * (1.0f - kInnerHeight) * (high - low);
  const float first = low + margin;
  const float spacing = (high - low - 2.0f * margin) / static_cast<float>(kEndLines - 1);
  // The ends found may take in a longer code's bars lying within the
  // search of an end: a whole code has no more bars than its own.
  const int own_bars =
      modules == kUpcEModules ? kUpcEBars : (modules == kEan8Modules ? kEan8Bars : 0);
  // Counted on the read's own line only: the others may cross digits
  // printed between a code's guard bars.
  const int on_read = bars.BarsBetweenEnds(0.0f);
  ends.quiet = bars.QuietEnds(0.0f);
  ends.bars_beyond = own_bars > 0 && on_read > own_bars;
  // The read's line may run where some bars stop short, over the digits
  // printed between the longer guard bars: there it crosses fewer bars
  // than lines across the middle of their height, which cross them all.
  bool all_across = own_bars > 0;
  for (int i = 0; i < kEndLines; ++i) {
    const float s = first + spacing * static_cast<float>(i);
    ends.quiet = ends.quiet && bars.QuietEnds(s);
    ends.bars_beyond = ends.bars_beyond || bars.BarsBeyond(s);
    all_across = all_across && bars.BarsBetweenEnds(s) == own_bars;
  }
  ends.off_bars = all_across && on_read < own_bars;
  if (ends.bars_beyond) ends.quiet = false;
  return ends;
}

}  // namespace barcode
