#include "qr_finder_search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

constexpr int kHistogramBuckets = 32;
constexpr int kBucketShift = 3;
constexpr int kBlockSize = 8;
constexpr int kBlockReach = 2;  // the threshold averages a 5 x 5 block neighbourhood
constexpr int kMinBlockContrast = 24;

}  // namespace

void BinariseGlobalHistogram(const uint8_t* luma, int width, int height,
                             std::vector<uint8_t>& dark) {
  const size_t count = width > 0 && height > 0 ? static_cast<size_t>(width) * height : 0;
  dark.assign(count, 0);
  if (count == 0) return;
  int histogram[kHistogramBuckets] = {};
  for (size_t i = 0; i < count; ++i) ++histogram[luma[i] >> kBucketShift];
  // The tallest bucket is one side (paper or ink); the other is the bucket
  // best supported by both its height and its distance from the first.
  const int first =
      static_cast<int>(std::max_element(histogram, histogram + kHistogramBuckets) - histogram);
  int second = first;
  long long best = -1;
  for (int b = 0; b < kHistogramBuckets; ++b) {
    const long long score = static_cast<long long>(histogram[b]) * (b - first) * (b - first);
    if (score > best) {
      best = score;
      second = b;
    }
  }
  const int low = std::min(first, second);
  const int high = std::max(first, second);
  if (high - low <= 2) return;  // one grey level: no ink to find
  // The emptiest stretch between the two peaks (three buckets summed), its
  // count weighed up towards either peak: edge pixels of small turned
  // modules spread evenly between ink and paper, and a dip beside one peak
  // would cut them all to the other side.
  int valley = low + 1;
  double best_valley = -1;
  const double middle = (low + high) / 2.0;
  const double half_span = (high - low) / 2.0;
  for (int b = low + 1; b < high; ++b) {
    const int stretch = histogram[b - 1] + histogram[b] + histogram[b + 1];
    const double off_middle = (b - middle) / half_span;
    const double score = (stretch + 1) * (1 + 2 * off_middle * off_middle);
    if (best_valley < 0 || score < best_valley) {
      best_valley = score;
      valley = b;
    }
  }
  const int threshold = (valley << kBucketShift) + (1 << (kBucketShift - 1));
  for (size_t i = 0; i < count; ++i) dark[i] = luma[i] < threshold ? 1 : 0;
}

void BinariseLocalMean(const uint8_t* luma, int width, int height, std::vector<uint8_t>& dark) {
  const size_t count = width > 0 && height > 0 ? static_cast<size_t>(width) * height : 0;
  dark.assign(count, 0);
  if (count == 0) return;
  const int blocks_x = (width + kBlockSize - 1) / kBlockSize;
  const int blocks_y = (height + kBlockSize - 1) / kBlockSize;
  const size_t blocks = static_cast<size_t>(blocks_x) * blocks_y;
  std::vector<int> mean(blocks), low(blocks), contrast(blocks);
  for (int by = 0; by < blocks_y; ++by) {
    for (int bx = 0; bx < blocks_x; ++bx) {
      int sum = 0, pixels = 0, lowest = 255, highest = 0;
      for (int y = by * kBlockSize; y < std::min(height, (by + 1) * kBlockSize); ++y) {
        for (int x = bx * kBlockSize; x < std::min(width, (bx + 1) * kBlockSize); ++x) {
          const int value = luma[static_cast<size_t>(y) * width + x];
          sum += value;
          ++pixels;
          lowest = std::min(lowest, value);
          highest = std::max(highest, value);
        }
      }
      const size_t b = static_cast<size_t>(by) * blocks_x + bx;
      mean[b] = sum / pixels;
      low[b] = lowest;
      contrast[b] = highest - lowest >= kMinBlockContrast ? 1 : 0;
    }
  }
  // A flat block (inside a wide bar or on blank paper) takes the mean of the
  // contrasted blocks around it; with none around, half its darkest level,
  // which leaves it all paper.
  std::vector<int> block_threshold(blocks);
  for (int by = 0; by < blocks_y; ++by) {
    for (int bx = 0; bx < blocks_x; ++bx) {
      const size_t b = static_cast<size_t>(by) * blocks_x + bx;
      if (contrast[b]) {
        block_threshold[b] = mean[b];
        continue;
      }
      int sum = 0, found = 0;
      for (int y = std::max(0, by - kBlockReach); y <= std::min(blocks_y - 1, by + kBlockReach);
           ++y) {
        for (int x = std::max(0, bx - kBlockReach); x <= std::min(blocks_x - 1, bx + kBlockReach);
             ++x) {
          const size_t n = static_cast<size_t>(y) * blocks_x + x;
          if (contrast[n]) {
            sum += mean[n];
            ++found;
          }
        }
      }
      block_threshold[b] = found > 0 ? sum / found : low[b] / 2;
    }
  }
  for (int by = 0; by < blocks_y; ++by) {
    for (int bx = 0; bx < blocks_x; ++bx) {
      int sum = 0, found = 0;
      for (int y = std::max(0, by - kBlockReach); y <= std::min(blocks_y - 1, by + kBlockReach);
           ++y) {
        for (int x = std::max(0, bx - kBlockReach); x <= std::min(blocks_x - 1, bx + kBlockReach);
             ++x) {
          sum += block_threshold[static_cast<size_t>(y) * blocks_x + x];
          ++found;
        }
      }
      const int threshold = sum / found;
      for (int y = by * kBlockSize; y < std::min(height, (by + 1) * kBlockSize); ++y) {
        for (int x = bx * kBlockSize; x < std::min(width, (bx + 1) * kBlockSize); ++x) {
          const size_t i = static_cast<size_t>(y) * width + x;
          dark[i] = luma[i] < threshold ? 1 : 0;
        }
      }
    }
  }
}

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr int kMaxCandidates = 256;
constexpr int kMaxTripleCandidates = 12;

struct Candidate {
  double x;
  double y;
  double module_size;
  int hits;
};

class FinderSearch {
 public:
  FinderSearch(const uint8_t* dark, int width, int height)
      : dark_(dark), width_(width), height_(height) {}

  bool Run(QrFinderPatternInfo* found);

 private:
  bool Dark(int x, int y) const { return dark_[static_cast<size_t>(y) * width_ + x] != 0; }
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

  void ScanRow(int y);
  void TryCentre(double row_centre_x, int y);
  bool CrossCheck(int x, int y, int dx, int dy, double* centre, double* length) const;
  void Remember(double x, double y, double module_size);
  bool ChooseTriple(QrFinderPatternInfo* found) const;

  const uint8_t* dark_;
  int width_;
  int height_;
  std::vector<Candidate> candidates_;
};

// Runs dark, light, dark, light, dark in the proportions 1:1:3:1:1.
bool FinderRatio(const int runs[5]) {
  int total = 0;
  for (int i = 0; i < 5; ++i) {
    if (runs[i] <= 0) return false;
    total += runs[i];
  }
  if (total < 7) return false;
  const double module = total / 7.0;
  const double slack = module * 0.75;
  return std::abs(runs[0] - module) < slack && std::abs(runs[1] - module) < slack &&
         std::abs(runs[2] - 3 * module) < 2 * slack && std::abs(runs[3] - module) < slack &&
         std::abs(runs[4] - module) < slack;
}

// Walks from a dark centre pixel both ways along (dx, dy) through the centre,
// the light ring and the dark ring. Gives the centre's offset along the line
// in steps from (x, y) and the pattern's length in pixels.
bool FinderSearch::CrossCheck(int x, int y, int dx, int dy, double* centre, double* length) const {
  if (!Inside(x, y) || !Dark(x, y)) return false;
  int centre_run[2], light[2], ring[2];
  for (int side = 0; side < 2; ++side) {
    const int sx = side == 0 ? -dx : dx;
    const int sy = side == 0 ? -dy : dy;
    int step = 1;
    auto is = [&](bool want_dark) {
      const int px = x + step * sx;
      const int py = y + step * sy;
      return Inside(px, py) && Dark(px, py) == want_dark;
    };
    centre_run[side] = 0;
    while (is(true)) ++centre_run[side], ++step;
    light[side] = 0;
    while (is(false)) ++light[side], ++step;
    ring[side] = 0;
    while (is(true)) ++ring[side], ++step;
  }
  const int runs[5] = {ring[0], light[0], centre_run[0] + 1 + centre_run[1], light[1], ring[1]};
  if (!FinderRatio(runs)) return false;
  *centre = (centre_run[1] - centre_run[0]) / 2.0;
  const int total = runs[0] + runs[1] + runs[2] + runs[3] + runs[4];
  *length = dx != 0 && dy != 0 ? total * kSqrt2 : total;
  return true;
}

void FinderSearch::ScanRow(int y) {
  // Runs of the row, starting with a dark one.
  int runs[5] = {0, 0, 0, 0, 0};
  int filled = 0;  // complete runs held in `runs`
  int x = 0;
  while (x < width_ && !Dark(x, y)) ++x;
  while (x < width_) {
    const bool dark = Dark(x, y);
    int end = x;
    while (end < width_ && Dark(end, y) == dark) ++end;
    if (filled == 5) {
      std::copy(runs + 1, runs + 5, runs);
      filled = 4;
    }
    runs[filled++] = end - x;
    if (filled == 5 && dark && FinderRatio(runs)) {
      const int centre_end = end - runs[4] - runs[3];
      TryCentre(centre_end - runs[2] / 2.0, y);
    }
    x = end;
  }
}

// Confirms a row hit through the column, refines it along the row and the
// column again, and checks both diagonals. The module size takes the
// shortest cut: a turned pattern looks wider along the other cuts.
void FinderSearch::TryCentre(double row_centre_x, int y) {
  double offset = 0, vertical = 0, horizontal = 0;
  int cx = static_cast<int>(row_centre_x);
  if (!CrossCheck(cx, y, 0, 1, &offset, &vertical)) return;
  double centre_y = y + 0.5 + offset;
  int cy = static_cast<int>(centre_y);
  if (!CrossCheck(cx, cy, 1, 0, &offset, &horizontal)) return;
  const double centre_x = cx + 0.5 + offset;
  cx = static_cast<int>(centre_x);
  if (!CrossCheck(cx, cy, 0, 1, &offset, &vertical)) return;
  centre_y = cy + 0.5 + offset;
  cy = static_cast<int>(centre_y);
  double falling = 0, rising = 0;
  if (!CrossCheck(cx, cy, 1, 1, &offset, &falling)) return;
  if (!CrossCheck(cx, cy, 1, -1, &offset, &rising)) return;
  const double shortest = std::min(std::min(horizontal, vertical), std::min(falling, rising));
  const double longest = std::max(std::max(horizontal, vertical), std::max(falling, rising));
  if (longest > 1.6 * shortest) return;  // no square ring looks like that
  Remember(centre_x, centre_y, shortest / 7.0);
}

void FinderSearch::Remember(double x, double y, double module_size) {
  for (Candidate& known : candidates_) {
    const bool near =
        std::abs(known.x - x) <= known.module_size && std::abs(known.y - y) <= known.module_size;
    const double ratio = module_size / known.module_size;
    if (near && ratio > 0.66 && ratio < 1.5) {
      const double weight = known.hits;
      known.x = (known.x * weight + x) / (weight + 1);
      known.y = (known.y * weight + y) / (weight + 1);
      known.module_size = (known.module_size * weight + module_size) / (weight + 1);
      ++known.hits;
      return;
    }
  }
  if (static_cast<int>(candidates_.size()) < kMaxCandidates) {
    candidates_.push_back({x, y, module_size, 1});
  }
}

QrFinderPattern ToPattern(const Candidate& candidate) {
  return {static_cast<float>(candidate.x), static_cast<float>(candidate.y),
          static_cast<float>(candidate.module_size)};
}

// Of the confirmed candidates, the three that best form a code's corners:
// equal module sizes, two equal legs at a right angle, legs of a QR Code's
// size in modules.
bool FinderSearch::ChooseTriple(QrFinderPatternInfo* found) const {
  std::vector<Candidate> confirmed;
  for (const Candidate& candidate : candidates_) {
    if (candidate.hits >= 2) confirmed.push_back(candidate);
  }
  if (confirmed.size() < 3) return false;
  std::stable_sort(confirmed.begin(), confirmed.end(),
                   [](const Candidate& a, const Candidate& b) { return a.hits > b.hits; });
  if (confirmed.size() > kMaxTripleCandidates) confirmed.resize(kMaxTripleCandidates);
  double best_score = 1e9;
  const Candidate* best[3] = {nullptr, nullptr, nullptr};  // top-left, top-right, bottom-left
  const size_t n = confirmed.size();
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      for (size_t k = j + 1; k < n; ++k) {
        const Candidate* three[3] = {&confirmed[i], &confirmed[j], &confirmed[k]};
        double smallest = three[0]->module_size, largest = smallest, module_sum = 0;
        for (const Candidate* c : three) {
          smallest = std::min(smallest, c->module_size);
          largest = std::max(largest, c->module_size);
          module_sum += c->module_size;
        }
        if (largest > 1.4 * smallest) continue;
        // The corner at the right angle faces the longest side.
        int corner = 0;
        double longest = -1;
        for (int c = 0; c < 3; ++c) {
          const Candidate* a = three[(c + 1) % 3];
          const Candidate* b = three[(c + 2) % 3];
          const double side = std::hypot(a->x - b->x, a->y - b->y);
          if (side > longest) {
            longest = side;
            corner = c;
          }
        }
        const Candidate* top_left = three[corner];
        const Candidate* a = three[(corner + 1) % 3];
        const Candidate* b = three[(corner + 2) % 3];
        const double ax = a->x - top_left->x, ay = a->y - top_left->y;
        const double bx = b->x - top_left->x, by = b->y - top_left->y;
        const double leg_a = std::hypot(ax, ay), leg_b = std::hypot(bx, by);
        const double legs = std::max(leg_a, leg_b) / std::min(leg_a, leg_b);
        const double cosine = std::abs(ax * bx + ay * by) / (leg_a * leg_b);
        const double leg_modules = (leg_a + leg_b) / 2 / (module_sum / 3);
        if (legs > 1.3 || cosine > 0.26 || leg_modules < 11 || leg_modules > 180) continue;
        const double score = (legs - 1) + cosine + (largest / smallest - 1);
        if (score < best_score) {
          best_score = score;
          const bool a_is_right = ax * by - ay * bx > 0;  // y grows downwards
          best[0] = top_left;
          best[1] = a_is_right ? a : b;
          best[2] = a_is_right ? b : a;
        }
      }
    }
  }
  if (best[0] == nullptr) return false;
  found->top_left = ToPattern(*best[0]);
  found->top_right = ToPattern(*best[1]);
  found->bottom_left = ToPattern(*best[2]);
  return true;
}

bool FinderSearch::Run(QrFinderPatternInfo* found) {
  for (int y = 0; y < height_; ++y) ScanRow(y);
  return ChooseTriple(found);
}

}  // namespace

bool FindQrFinderPatterns(const uint8_t* dark, int width, int height, QrFinderPatternInfo* found) {
  if (dark == nullptr || found == nullptr || width <= 0 || height <= 0) return false;
  return FinderSearch(dark, width, height).Run(found);
}

bool FindQrFinderPatternsInLuma(const uint8_t* luma, int width, int height,
                                ZxingBinarizer binarizer, QrFinderPatternInfo* found) {
  if (luma == nullptr || found == nullptr || width <= 0 || height <= 0) return false;
  std::vector<uint8_t> dark;
  if (binarizer == ZxingBinarizer::kGlobalHistogram) {
    BinariseGlobalHistogram(luma, width, height, dark);
  } else {
    BinariseLocalMean(luma, width, height, dark);
  }
  return FindQrFinderPatterns(dark.data(), width, height, found);
}
