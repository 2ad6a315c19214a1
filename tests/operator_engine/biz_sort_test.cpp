#include "business_steps/biz_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "business_steps/biz_box_filter.h"

namespace biz_sort_test {

qvivs_image_point_t P(int16_t x, int16_t y) { return qvivs_image_point_t{x, y}; }
qvivs_image_rect_t R(int16_t l, int16_t t, int16_t r, int16_t b) {
  return qvivs_image_rect_t{{l, t}, {r, b}};
}
bool Same(const std::vector<qvivs_image_point_t>& a, const std::vector<qvivs_image_point_t>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
  }
  return true;
}

struct PointCase {
  const char* name;
  int order;  // 0 y asc, 1 x band, 2 y desc, 3 x asc
  std::vector<qvivs_image_point_t> in;
  std::vector<qvivs_image_point_t> want;
};

void SortPoints(std::vector<qvivs_image_point_t>& v, int order) {
  switch (order) {
    case 0: BizMergeSort(v, BizPointYLess()); break;
    case 1: BizMergeSort(v, BizPointXBandLess()); break;
    case 2: BizMergeSort(v, BizPointYGreater()); break;
    default: BizMergeSort(v, BizPointXLess()); break;
  }
}

TEST(BizSortTest, PointOrdersGiveTheirOrderEqualKeysKeepingInputOrder) {
  const std::vector<PointCase> cases = {
      {"y ascending", 0, {P(1, 5), P(2, 3), P(3, 5), P(4, -1)}, {P(4, -1), P(2, 3), P(1, 5), P(3, 5)}},
      {"y descending", 2, {P(1, 5), P(2, 3), P(3, 5), P(4, -1)}, {P(1, 5), P(3, 5), P(2, 3), P(4, -1)}},
      {"x ascending", 3, {P(9, 0), P(-2, 1), P(9, 2), P(0, 3)}, {P(-2, 1), P(0, 3), P(9, 0), P(9, 2)}},
      // x within 11 orders by y; 12 apart orders by x.
      {"x band near", 1, {P(11, 0), P(0, 5)}, {P(11, 0), P(0, 5)}},
      {"x band far", 1, {P(12, 0), P(0, 5)}, {P(0, 5), P(12, 0)}},
  };
  for (const auto& c : cases) {
    auto v = c.in;
    SortPoints(v, c.order);
    EXPECT_TRUE(Same(v, c.want)) << c.name;
  }
}

TEST(BizSortTest, BoxCentreBandAndFloatOrders) {
  // Centres y 10 and 17 (within 7): by centre x; y 10 and 18: by centre y.
  std::vector<qvivs_image_rect_t> near = {R(100, 0, 100, 20), R(0, 14, 0, 20)};
  BizMergeSort(near, BizBoxCentreBandLess());
  EXPECT_EQ(near[0].ul.x, 0);
  std::vector<qvivs_image_rect_t> far = {R(0, 16, 0, 20), R(100, 0, 100, 20)};
  BizMergeSort(far, BizBoxCentreBandLess());
  EXPECT_EQ(far[0].ul.x, 100);

  std::vector<biz_float_pair_t> pairs = {{3.0f, 1.0f}, {1.0f, 2.0f}, {2.0f, 0.5f}};
  auto by_first = pairs;
  BizMergeSort(by_first, BizFloatFirstLess());
  EXPECT_EQ(by_first[0].first, 1.0f);
  EXPECT_EQ(by_first[2].first, 3.0f);
  auto by_second = pairs;
  BizMergeSort(by_second, BizFloatSecondLess());
  EXPECT_EQ(by_second[0].second, 0.5f);
  EXPECT_EQ(by_second[2].second, 2.0f);
}

item_od_obj_t Box(int16_t l, int16_t t, int id) {
  item_od_obj_t o{};
  o.rect = R(l, t, static_cast<int16_t>(l + 10), static_cast<int16_t>(t + 10));
  o.label = id;
  return o;
}

TEST(BizSortTest, RowBandOrderOfAnIntransitiveTripleIsAPermutation) {
  // a<b (tops 0,10 within band), b<c (10,20 within band), c<a (tops 20 apart, left).
  std::vector<item_od_obj_t> v = {Box(50, 0, 0), Box(60, 10, 1), Box(0, 20, 2)};
  BizMergeSort(v, BizRowBandLess());
  std::vector<int> ids;
  for (const auto& o : v) ids.push_back(o.label);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));
}

TEST(BizSortTest, SeededIntransitiveInputsStayPermutations) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> coord(-40, 40);
  std::vector<item_od_obj_t> scratch;
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + round % 61;
    std::vector<item_od_obj_t> v;
    for (int i = 0; i < n; ++i) {
      v.push_back(Box(static_cast<int16_t>(coord(rng)), static_cast<int16_t>(coord(rng)), i));
    }
    BizMergeSort(v, scratch, BizRowBandLess());
    std::vector<int> ids;
    for (const auto& o : v) ids.push_back(o.label);
    std::sort(ids.begin(), ids.end());
    for (int i = 0; i < n; ++i) ASSERT_EQ(ids[static_cast<size_t>(i)], i) << round;
  }
}

TEST(BizSortTest, SeededTransitiveInputsGiveTheStableReferenceOrder) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> coord(-5, 5);
  for (int round = 0; round < 200; ++round) {
    std::vector<qvivs_image_point_t> v;
    const int n = round % 70;
    for (int i = 0; i < n; ++i) {
      v.push_back(P(static_cast<int16_t>(i), static_cast<int16_t>(coord(rng))));
    }
    auto want = v;
    std::stable_sort(want.begin(), want.end(), BizPointYLess());
    BizMergeSort(v, BizPointYLess());
    ASSERT_TRUE(Same(v, want)) << round;
  }
}

}  // namespace biz_sort_test
