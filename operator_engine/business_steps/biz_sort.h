// The sort the business steps share. Several of their orders are not strict
// weak orderings (bands of "close enough" values), which std::sort may answer
// by running outside the array; this merge sort only ever compares and moves
// elements of the array (through a scratch copy of the same length), so any
// comparator yields a permutation, and a strict weak one yields the sorted,
// stable order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "qvivs_pic_img.h"

namespace biz_sort_detail {

template <typename T, typename Less>
void MergeRuns(T* data, T* scratch, std::size_t lo, std::size_t mid, std::size_t hi, Less& less) {
  std::size_t a = lo;
  std::size_t b = mid;
  std::size_t out = lo;
  while (a < mid && b < hi) {
    // Takes the right element only when it is strictly before the left one.
    if (less(data[b], data[a])) {
      scratch[out++] = std::move(data[b++]);
    } else {
      scratch[out++] = std::move(data[a++]);
    }
  }
  while (a < mid) scratch[out++] = std::move(data[a++]);
  while (b < hi) scratch[out++] = std::move(data[b++]);
  for (std::size_t k = lo; k < hi; ++k) data[k] = std::move(scratch[k]);
}

}  // namespace biz_sort_detail

// Sorts `data` in place by `less`, bottom-up, with `scratch` as working
// space (resized to data's length; reusing one keeps a loop free of
// allocations).
template <typename T, typename Less>
void BizMergeSort(std::vector<T>& data, std::vector<T>& scratch, Less less) {
  const std::size_t n = data.size();
  if (n < 2) return;
  scratch.resize(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo + width < n; lo += 2 * width) {
      const std::size_t mid = lo + width;
      const std::size_t hi = (n - mid > width) ? mid + width : n;
      biz_sort_detail::MergeRuns(data.data(), scratch.data(), lo, mid, hi, less);
    }
  }
}

template <typename T, typename Less>
void BizMergeSort(std::vector<T>& data, Less less) {
  std::vector<T> scratch;
  BizMergeSort(data, scratch, less);
}

// Two float32 fields at the head of a record (ordered by either).
struct biz_float_pair_t {
  float first;
  float second;
};

// The orders of the steps, each a named comparator. Points are (x, y) int16,
// boxes left, top, right, bottom int16.
struct BizPointYLess {  // y ascending
  bool operator()(const qvivs_image_point_t& a, const qvivs_image_point_t& b) const {
    return a.y < b.y;
  }
};
struct BizPointXBandLess {  // x ascending when x differs by more than 11, else y
  bool operator()(const qvivs_image_point_t& a, const qvivs_image_point_t& b) const {
    const int32_t dx = static_cast<int32_t>(a.x) - static_cast<int32_t>(b.x);
    if (dx > 11 || dx < -11) return a.x < b.x;
    return a.y < b.y;
  }
};
struct BizBoxCentreBandLess {  // centre y when it differs by more than 7, else centre x
  bool operator()(const qvivs_image_rect_t& a, const qvivs_image_rect_t& b) const {
    const int32_t ay = (static_cast<int32_t>(a.ul.y) + a.lr.y) / 2;
    const int32_t by = (static_cast<int32_t>(b.ul.y) + b.lr.y) / 2;
    if (ay - by > 7 || by - ay > 7) return ay < by;
    return (static_cast<int32_t>(a.ul.x) + a.lr.x) / 2 < (static_cast<int32_t>(b.ul.x) + b.lr.x) / 2;
  }
};
struct BizFloatFirstLess {
  bool operator()(const biz_float_pair_t& a, const biz_float_pair_t& b) const {
    return a.first < b.first;
  }
};
struct BizFloatSecondLess {
  bool operator()(const biz_float_pair_t& a, const biz_float_pair_t& b) const {
    return a.second < b.second;
  }
};
struct BizPointYGreater {  // y descending
  bool operator()(const qvivs_image_point_t& a, const qvivs_image_point_t& b) const {
    return a.y > b.y;
  }
};
struct BizPointXLess {  // x ascending
  bool operator()(const qvivs_image_point_t& a, const qvivs_image_point_t& b) const {
    return a.x < b.x;
  }
};
