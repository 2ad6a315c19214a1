/*
 * Checks how the MemAK container turns key point results into its fixed-capacity output record.
 * The helpers build objects whose numbers all derive from a tag, so a copied value shows which
 * object and position it came from. Each test allocates a record from JSON capacities, passes work
 * entries to GetResultFromItem, then compares the record and, where it matters, the logged lines.
 * Results accumulate in one record across calls until ClearMem.
 */
#include "containers/mem_ak.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "container_test_doubles.h"
#include "util/record_capacity.h"

namespace {

using ox_test::LogLine;

// An object with `points` key points and heat maps of rows x cols values;
// point j is (tag, j, j + 1, j + 2), heat map j's values start at tag + j.
item_ak_obj_t KeypointObject(int32_t tag, size_t points, int32_t rows = 2, int32_t cols = 3) {
  item_ak_obj_t object;
  for (size_t j = 0; j < points; ++j) {
    const int32_t n = static_cast<int32_t>(j);
    object.points.push_back({{tag, n, n + 1, n + 2}});
    item_ak_heatmap_t map;
    map.dims[0] = rows;
    map.dims[1] = cols;
    map.dims[2] = 1;
    const size_t values = static_cast<size_t>(rows) * cols;
    // The array form of the deleter is needed because shared_ptr<float> would otherwise call plain
    // delete on memory from new[].
    map.data = std::shared_ptr<float>(new float[values], std::default_delete<float[]>());
    // With tag 100, heat map 16 starts at 116 and its value 5 is 116 + 2.5 = 118.5.
    for (size_t v = 0; v < values; ++v) map.data.get()[v] = static_cast<float>(tag + n) + 0.5f * v;
    object.heatmaps.push_back(map);
  }
  for (int b = 0; b < 128; ++b) object.object[b] = static_cast<uint8_t>(tag + b);
  return object;
}

item_alg_t KeypointEntry(std::vector<item_ak_obj_t> objects, const void* source) {
  item_alg_t entry;
  // Just the address is used: the tests expect the same pointer back as source_info, and the cast
  // is there because the field is not const.
  entry.src_object = const_cast<void*>(source);
  entry.ak_result = std::make_shared<item_ak_out_t>();
  entry.ak_result->objs = std::move(objects);
  return entry;
}

class MemAkTest : public ox_test::ContainerTest {
 protected:
  qvpipe_output_keypoint_t* Make(const char* json) {
    return static_cast<qvpipe_output_keypoint_t*>(MakeRecord("MemAK", json));
  }
};

TEST_F(MemAkTest, KeyPointsHeatMapsAndDescriptionAreCopied) {
  qvpipe_output_keypoint_t* kp = Make(R"({"obj_num": 2, "kp_num": 17})");
  ASSERT_NE(kp, nullptr);
  EXPECT_EQ(kp->size, 128u);
  EXPECT_EQ(kp->struct_type, 9u);
  // No result has been stored yet, so the type word of the second object must come from the
  // allocation itself.
  EXPECT_EQ(kp->kp_objects[1].struct_type, 22u);
  OutputRecordCapacity capacity;
  // The capacities are looked up by the record's address, which lets code holding just the pointer
  // learn its limits.
  ASSERT_TRUE(LookupRecordCapacity(kp, &capacity));
  EXPECT_EQ(capacity.objects, 2);
  EXPECT_EQ(capacity.points, 17);

  const int source = 0;
  ASSERT_EQ(container_->GetResultFromItem(KeypointEntry({KeypointObject(100, 17)}, &source), kp),
            0);
  EXPECT_TRUE(TakeLines().empty());
  ASSERT_EQ(kp->obj_num, 1);
  const qvpipe_keypoint_object_t& object = kp->kp_objects[0];
  EXPECT_EQ(object.kp_count, 17);
  EXPECT_EQ(object.source_info, &source);
  EXPECT_EQ(object.keypoints[16].point[0], 100u);
  EXPECT_EQ(object.keypoints[16].point[3], 18u);
  EXPECT_EQ(object.heatmaps[16].dim0, 2);
  EXPECT_EQ(object.heatmaps[16].dim1, 3);
  EXPECT_EQ(object.heatmaps[16].dim2, 1);
  EXPECT_EQ(object.heatmaps[16].data[0], 116.0f);
  EXPECT_EQ(object.heatmaps[16].data[5], 118.5f);
  // The map holds 2 x 3 x 1 = 6 values, at indexes 0 to 5, so index 6 is the first one past the
  // copied data and must still be zero.
  EXPECT_EQ(object.heatmaps[16].data[6], 0.0f);
  EXPECT_EQ(object.obj_info[0], 100);
  EXPECT_EQ(object.obj_info[127], static_cast<uint8_t>(227));
}

TEST_F(MemAkTest, SurplusKeyPointsAndObjectsAreDropped) {
  qvpipe_output_keypoint_t* kp = Make(R"({"obj_num": 2, "kp_num": 17})");
  const int source = 0;
  ASSERT_EQ(container_->GetResultFromItem(KeypointEntry({KeypointObject(1, 18)}, &source), kp), 0);
  EXPECT_EQ(kp->kp_objects[0].kp_count, 17);
  const LogLine surplus{"Error", "[commonox_mem_ak] kp num is over than max 17 !!!\n"};
  // The single object brings 18 key points and 18 heat maps against a limit of 17, and the same
  // line is expected twice.
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{surplus, surplus}));

  // A second work record appends; its second object finds the record full.
  ASSERT_EQ(container_->GetResultFromItem(
                KeypointEntry({KeypointObject(2, 1), KeypointObject(3, 1)}, &source), kp),
            0);
  // The count runs on across calls: one object from the first call plus the one tagged 2. The
  // object tagged 3 is dropped with an Error line, yet the call still returns 0.
  EXPECT_EQ(kp->obj_num, 2);
  EXPECT_EQ(kp->kp_objects[1].keypoints[0].point[0], 2u);
  EXPECT_EQ(kp->kp_objects[1].kp_count, 1);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{
                {"Error", "[commonox_mem_ak] od detect num is over than max 2 !!!\n"}}));
  ASSERT_EQ(container_->ClearMem(kp), 0);
  EXPECT_EQ(kp->obj_num, 0);
}

TEST_F(MemAkTest, HeatMapLargerThanItsBufferIsNotStored) {
  qvpipe_output_keypoint_t* kp = Make(R"({"obj_num": 1, "kp_num": 2})");
  item_ak_obj_t object = KeypointObject(5, 2, 8, 8);            // 64 values: fits
  object.heatmaps[1] = KeypointObject(6, 1, 8, 9).heatmaps[0];  // 72 values
  ASSERT_EQ(container_->GetResultFromItem(KeypointEntry({object}, nullptr), kp), 0);
  const qvpipe_keypoint_object_t& out = kp->kp_objects[0];
  EXPECT_EQ(out.heatmaps[0].data[63], 5.0f + 0.5f * 63);
  // The oversized map is skipped whole rather than cut to 64 values, so its dimensions stay 0 too.
  // Its key point is kept, which is why kp_count is still 2.
  EXPECT_EQ(out.heatmaps[1].dim1, 0);
  EXPECT_EQ(out.heatmaps[1].data[0], 0.0f);
  EXPECT_EQ(out.kp_count, 2);
  EXPECT_EQ(TakeLines().size(), 1u);
}

TEST_F(MemAkTest, EntryWithoutKeyPointResultAddsNothing) {
  qvpipe_output_keypoint_t* kp = Make(R"({"obj_num": 1, "kp_num": 2})");
  // An entry with no ak_result is not an error: the call returns 0 and the record stays empty.
  EXPECT_EQ(container_->GetResultFromItem(item_alg_t{}, kp), 0);
  EXPECT_EQ(kp->obj_num, 0);
}

}  // namespace
