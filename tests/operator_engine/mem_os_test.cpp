/*
 * Checks how the segmentation containers copy masks, type maps and instances into output records
 * of fixed size, and how AddMaskInto adds one mask onto another. A test makes a record from JSON
 * parameters, wraps a mask with known bytes in an item_alg_t, fills the record and compares bytes,
 * counts and log lines. Input that does not fit is mostly logged and left out while the call
 * returns 0; too many type map entries return -1001 instead. Instances pile up over several fills
 * until ClearMem. The fusion tests also need the SDK running before their shared resource is made,
 * and closed after it is gone.
 */
#include "containers/mem_os.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "container_test_doubles.h"
#include "engine/shared_resource.h"
#include "qvivs_sdk.h"
#include "util/record_capacity.h"

namespace {

using ox_test::LogLine;

// A w x h result mask of 8-bit classes whose byte i is `first` + i.
std::shared_ptr<item_os_out_t> OsMask(int32_t w, int32_t h, uint8_t first, int32_t stride = 0) {
  auto result = std::make_shared<item_os_out_t>();
  result->width = w;
  result->height = h;
  // A stride of 0 or less means packed rows. OsMask(4, 4, 50, 8) has rows of 8 bytes, so it holds
  // 32 bytes instead of 16.
  result->stride = stride > 0 ? stride : w;
  result->bits = 8;
  const size_t bytes = static_cast<size_t>(result->stride) * h;
  result->data = std::shared_ptr<uint8_t>(new uint8_t[bytes], std::default_delete<uint8_t[]>());
  // The cast wraps the ramp after 255.
  for (size_t i = 0; i < bytes; ++i) result->data.get()[i] = static_cast<uint8_t>(first + i);
  return result;
}

// src_object is not const, hence the cast. Without a source the pointer is null, which is enough
// for containers whose tests do not look at it.
item_alg_t OsEntry(std::shared_ptr<item_os_out_t> result, const void* source = nullptr) {
  item_alg_t entry;
  entry.src_object = const_cast<void*>(source);
  entry.os_result = std::move(result);
  return entry;
}

class MemOsTest : public ox_test::ContainerTest {
 protected:
  qvpipe_output_os_t* Make(const char* name, const char* json) {
    return static_cast<qvpipe_output_os_t*>(MakeRecord(name, json));
  }
  // A further record of the last container, with the lines it logged.
  qvpipe_output_os_t* Another(std::vector<LogLine>* lines) {
    // Parameters are not read again, so the container allocates from what it already holds. This
    // shows whether a capacity changed by the first allocation lasts.
    void* record = container_->AllocMem();
    records_.emplace_back(container_, record);
    *lines = TakeLines();
    return static_cast<qvpipe_output_os_t*>(record);
  }
};

// The buffer holds 4 x 4 = 16 bytes. The first mask fills it exactly, the second needs 5 x 4 = 20
// bytes and the third 8 x 4 = 32 because of its stride.
TEST_F(MemOsTest, SemanticMaskIsCopiedOnlyWhenItFits) {
  qvpipe_output_os_t* os = Make("MemOS", R"({"width": 4, "height": 4})");
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->size, 128u);
  EXPECT_EQ(os->struct_type, 3u);
  // No typemap was configured, so there is no type map to write to.
  EXPECT_EQ(os->type_map, nullptr);
  EXPECT_EQ(os->instances, nullptr);

  ASSERT_EQ(container_->GetResultFromItem(OsEntry(OsMask(4, 4, 1)), os), 0);
  EXPECT_EQ(os->mask->width, 4);
  EXPECT_EQ(os->mask->height, 4);
  EXPECT_EQ(os->mask->stride, 4);
  EXPECT_EQ(os->mask->bits, 8);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(os->mask->data[i], 1 + i) << i;
  EXPECT_TRUE(TakeLines().empty());

  // Larger than the buffer: the bytes stay and the mask shows as empty, so
  // no reader walks height x stride bytes past the buffer.
  ASSERT_EQ(container_->GetResultFromItem(OsEntry(OsMask(5, 4, 100)), os), 0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "[MemOS] os memery out of size.\n"}}));
  EXPECT_EQ(os->mask->width, 0);
  EXPECT_EQ(os->mask->height, 0);
  EXPECT_EQ(os->mask->stride, 0);
  // The bytes are still the 1 to 16 of the first fill; nothing of the ramp from 100 came in.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(os->mask->data[i], 1 + i) << i;

  // Same area, but a stride that would copy twice the buffer: refused.
  ASSERT_EQ(container_->GetResultFromItem(OsEntry(OsMask(4, 4, 50, 8)), os), 0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "[MemOS] os memery out of size.\n"}}));
  EXPECT_EQ(os->mask->height, 0);
  EXPECT_EQ(os->mask->stride, 0);
  // The stride has to count in the size check: width x height alone is 16 and would pass.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(os->mask->data[i], 1 + i) << i;

  ASSERT_EQ(container_->ClearMem(os), 0);
  EXPECT_EQ(os->mask->width, 0);
  EXPECT_EQ(os->mask->height, 0);
}

TEST_F(MemOsTest, SemanticMaskWithTypeMapCapacity) {
  qvpipe_output_os_t* os = Make("MemOS", R"({"width": 2, "height": 2, "typemap": 3})");
  ASSERT_NE(os->type_map, nullptr);
  EXPECT_EQ(os->type_map_kind, 8);
  // The type map's room is looked up through the record pointer.
  OutputRecordCapacity capacity;
  ASSERT_TRUE(LookupRecordCapacity(os, &capacity));
  EXPECT_EQ(capacity.type_map_entries, 3);
}

// A missing typemap becomes 8, a value below the minimum of 2 is raised to 2, and 5 stays as it
// is. The change is made in AllocMem, not in ReadParams, so the warning comes with the first
// record.
TEST_F(MemOsTest, VpsaTypeMapCapacityIsRaisedOnce) {
  struct Case {
    const char* params;
    int32_t entries;
  };
  const Case cases[] = {
      {R"({"width": 2, "height": 2})", 8},
      {R"({"width": 2, "height": 2, "typemap": 1})", 2},
      {R"({"width": 2, "height": 2, "typemap": 5})", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // Each case needs a fresh container, since an adjusted capacity stays in it.
    container_ = CreateOperatorInstance<MemBASE>("MemVPSA", nullptr);
    rapidjson::Document params;
    params.Parse(c.params);
    ASSERT_EQ(container_->ReadParams(params), 0);
    // Drops the lines of ReadParams, so that what Another returns belongs to the allocation.
    TakeLines();
    std::vector<LogLine> lines;
    qvpipe_output_os_t* first = Another(&lines);
    std::vector<std::string> warnings;
    for (const LogLine& line : lines)
      if (line.first == "Warning") warnings.push_back(line.second);
    // The resulting capacity picks the expected warning: 8 for a missing value, 2 for a raised
    // one, and none for 5.
    if (c.entries == 8) {
      EXPECT_EQ(
          warnings,
          (std::vector<std::string>{"[AllocMem]Config typemap is 0, alg will set it to 8!!!\n"}));
    } else if (c.entries == 2) {
      EXPECT_EQ(warnings, (std::vector<std::string>{
                              "[AllocMem]The minimum typemap is 2, alg set it from 1 to 2\n"}));
    } else {
      EXPECT_TRUE(warnings.empty());
    }
    OutputRecordCapacity capacity;
    ASSERT_TRUE(LookupRecordCapacity(first, &capacity));
    EXPECT_EQ(capacity.type_map_entries, c.entries);
    EXPECT_EQ(first->type_map_kind, 8);
    // The adjusted capacity stays: the next record is silent.
    qvpipe_output_os_t* second = Another(&lines);
    EXPECT_TRUE(lines.empty());
    ASSERT_TRUE(LookupRecordCapacity(second, &capacity));
    EXPECT_EQ(capacity.type_map_entries, c.entries);
  }
}

// The two maps are paired by position in key order, not by equal keys. The first type (1, 10)
// joins the first subtype (2, 21) and gives key 2 with values 10 and 21, so the key comes from the
// subtypes.
TEST_F(MemOsTest, VpsaWalksBothMapsAndRefusesTooManyEntries) {
  qvpipe_output_os_t* os = Make("MemVPSA", R"({"width": 2, "height": 2, "typemap": 2})");
  auto result = OsMask(2, 2, 7);
  result->sem_obj_types = {{5, 50}, {1, 10}};
  result->sem_obj_subtypes = {{6, 61}, {2, 21}};
  ASSERT_EQ(container_->GetResultFromItem(OsEntry(result), os), 0);
  // The ramp starts at 7, so byte 3 is 10.
  EXPECT_EQ(os->mask->data[3], 10);
  ASSERT_EQ(os->type_map->entry_num, 2);
  EXPECT_EQ(os->type_map->entries[0].key, 2);
  EXPECT_EQ(os->type_map->entries[0].value0, 10);
  EXPECT_EQ(os->type_map->entries[0].value1, 21);
  EXPECT_EQ(os->type_map->entries[1].key, 6);
  EXPECT_EQ(os->type_map->entries[1].value0, 50);
  EXPECT_EQ(os->type_map->entries[1].value1, 61);
  EXPECT_TRUE(TakeLines().empty());

  // A third pair in each map goes over the typemap capacity of 2.
  result->sem_obj_subtypes[9] = 91;
  result->sem_obj_types[9] = 90;
  EXPECT_EQ(container_->GetResultFromItem(OsEntry(result), os), -1001);
  // A refused map writes no entry, so its count says none.
  EXPECT_EQ(os->type_map->entry_num, 0);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Error",
                                   "[GetResultFromItem]os metadata out of memory,expected 2,but "
                                   "got 3!\n"}}));
  // Nothing past the two entries was written.
  EXPECT_EQ(os->type_map->entries[1].key, 6);

  // Clearing for the next frame leaves no entry of this one.
  result->sem_obj_subtypes.erase(9);
  // The types still hold three pairs here and the subtypes two, yet the fill succeeds with two
  // entries: the subtypes decide the count.
  ASSERT_EQ(container_->GetResultFromItem(OsEntry(result), os), 0);
  ASSERT_EQ(os->type_map->entry_num, 2);
  ASSERT_EQ(container_->ClearMem(os), 0);
  EXPECT_EQ(os->type_map->entry_num, 0);
}

// 3 x 3 = 9 bytes do not fit the 4 byte buffer. The record is fresh, so a first byte of 0 rather
// than 40 shows that nothing was copied.
TEST_F(MemOsTest, VpsaRefusesAMaskLargerThanItsBuffer) {
  qvpipe_output_os_t* os = Make("MemVPSA", R"({"width": 2, "height": 2})");
  ASSERT_EQ(container_->GetResultFromItem(OsEntry(OsMask(3, 3, 40)), os), 0);
  EXPECT_EQ(os->mask->data[0], 0);
  const std::vector<LogLine> lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, "Error");
}

TEST_F(MemOsTest, DialInstancesUpToTheCapacity) {
  qvpipe_output_os_t* os = Make("MemOSDIALREC", R"({"width": 3, "height": 2, "num_instances": 2})");
  ASSERT_NE(os->instances, nullptr);
  // Each dial instance has a mask of its own, so the record has no common one.
  EXPECT_EQ(os->mask, nullptr);
  // The box is preset at allocation from width and height, even for an instance not yet filled.
  EXPECT_EQ(os->instances[1].rect.right, 3);
  EXPECT_EQ(os->instances[1].rect.bottom, 2);
  const int sources[3] = {};
  // The masks start at 10, 20 and 30. The third finds both instances taken: it logs an error,
  // returns 0 and leaves the first two alone.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(container_->GetResultFromItem(OsEntry(OsMask(3, 2, 10 * (i + 1)), &sources[i]), os),
              0);
  }
  EXPECT_EQ(os->instance_num, 2);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{
                {"Error", "[dialrec_mem_os] pointermeter detect num is over than max 2 !!!\n"}}));
  for (int i = 0; i < 2; ++i) {
    const qvpipe_seg_instance_t& instance = os->instances[i];
    EXPECT_EQ(instance.source_info, &sources[i]);
    // Here right and bottom are the mask's width and height, not its last column and row as in the
    // MemYOLOSEG boxes.
    EXPECT_EQ(instance.rect.right, 3);
    EXPECT_EQ(instance.rect.bottom, 2);
    for (int b = 0; b < 6; ++b) EXPECT_EQ(instance.mask[b], 10 * (i + 1) + b);
  }
  // A mask larger than an instance is refused.
  ASSERT_EQ(container_->ClearMem(os), 0);
  EXPECT_EQ(os->instance_num, 0);
  // 4 x 2 = 8 bytes exceed the 6 of an instance.
  ASSERT_EQ(container_->GetResultFromItem(OsEntry(OsMask(4, 2, 1)), os), 0);
  EXPECT_EQ(os->instance_num, 0);
  // The 10 is left from the first fill: clearing resets the count but not the instance bytes, and
  // the refused mask wrote nothing.
  EXPECT_EQ(os->instances[0].mask[0], 10);
}

// An instance over the full-size mask of `result`.
item_os_inst_t YoloInstance(const item_os_out_t& result, int16_t left, int16_t top, int16_t right,
                            int16_t bottom, int32_t coarse, int32_t sub, float score) {
  item_os_inst_t instance;
  instance.rect.ul.x = left;
  instance.rect.ul.y = top;
  instance.rect.lr.x = right;
  instance.rect.lr.y = bottom;
  // Shares the whole mask instead of copying the part inside the box; cutting it out is the
  // container's work.
  instance.mask = result.data;
  instance.coarse_type = coarse;
  instance.sub_type = sub;
  instance.confidence = score;
  return instance;
}

TEST_F(MemOsTest, YoloInstancesAreCutAndAppended) {
  qvpipe_output_os_t* os =
      Make("MemYOLOSEG", R"({"max_instances_num": 3, "max_width": 4, "max_height": 4})");
  // 10 x 6 mask: byte (y, x) = y * 10 + x.
  auto first = OsMask(10, 6, 0);
  // Both box ends are inclusive, so x 2 to 4 and y 1 to 2 give a cut 3 wide and 2 high.
  first->instances.push_back(YoloInstance(*first, 2, 1, 4, 2, 7, 8, 0.75f));
  auto second = OsMask(10, 6, 0);
  // This box ends in the last column and row of the 10 x 6 mask, the furthest a valid cut can
  // reach.
  second->instances.push_back(YoloInstance(*second, 8, 4, 9, 5, 1, 2, 0.5f));
  second->instances.push_back(YoloInstance(*second, 0, 0, 0, 0, 3, 4, 0.25f));
  // The fourth instance over both entries, one more than the record holds. It is dropped with an
  // error, while the two before it in the same entry stay.
  second->instances.push_back(YoloInstance(*second, 0, 0, 0, 0, 5, 6, 0.125f));
  const int sources[2] = {};
  ASSERT_EQ(container_->GetResultFromItem(OsEntry(first, &sources[0]), os), 0);
  ASSERT_EQ(container_->GetResultFromItem(OsEntry(second, &sources[1]), os), 0);
  ASSERT_EQ(os->instance_num, 3);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Error",
                                   "[MemYOLOSEG::GetResultFromItems] instances nums is over than "
                                   "max 3 !!!\n"}}));
  const qvpipe_seg_instance_t& a = os->instances[0];
  EXPECT_EQ(a.rect.left, 2);
  EXPECT_EQ(a.rect.bottom, 2);
  EXPECT_EQ(a.coarse_type, 7);
  EXPECT_EQ(a.sub_type, 8);
  EXPECT_EQ(a.confidence, 0.75f);
  EXPECT_EQ(a.source_info, &sources[0]);
  EXPECT_EQ(a.mask_height, 2);
  EXPECT_EQ(a.mask_width, 3);
  // Rows of the cut are stored without gaps: 22 follows 14 directly, although max_width would
  // allow rows of 4.
  EXPECT_EQ(std::vector<uint8_t>(a.mask, a.mask + 6),
            (std::vector<uint8_t>{12, 13, 14, 22, 23, 24}));
  const qvpipe_seg_instance_t& b = os->instances[1];
  EXPECT_EQ(b.source_info, &sources[1]);
  EXPECT_EQ(std::vector<uint8_t>(b.mask, b.mask + 4), (std::vector<uint8_t>{48, 49, 58, 59}));
  EXPECT_EQ(os->instances[2].coarse_type, 3);
  EXPECT_EQ(os->instances[2].mask[0], 0);
}

// A skipped instance takes no slot and does not end the entry, so the third one is stored at index
// 0.
TEST_F(MemOsTest, YoloInstancesThatDoNotFitAreSkipped) {
  qvpipe_output_os_t* os =
      Make("MemYOLOSEG", R"({"max_instances_num": 2, "max_width": 2, "max_height": 2})");
  auto result = OsMask(10, 6, 0);
  result->instances.push_back(YoloInstance(*result, 0, 0, 2, 1, 1, 1, 1.0f));   // 6 bytes: too big
  result->instances.push_back(YoloInstance(*result, 9, 5, 10, 5, 1, 1, 1.0f));  // past the mask
  result->instances.push_back(YoloInstance(*result, 1, 1, 1, 1, 9, 9, 1.0f));
  ASSERT_EQ(container_->GetResultFromItem(OsEntry(result), os), 0);
  ASSERT_EQ(os->instance_num, 1);
  EXPECT_EQ(os->instances[0].coarse_type, 9);
  // The one-pixel box at (1, 1) picks byte 1 * 10 + 1 = 11.
  EXPECT_EQ(os->instances[0].mask[0], 11);
  EXPECT_EQ(TakeLines().size(), 2u);
  // Cleared: counts and the fused mask's bytes go back to 0.
  os->mask->data[3] = 5;
  ASSERT_EQ(container_->ClearMem(os), 0);
  EXPECT_EQ(os->instance_num, 0);
  EXPECT_EQ(os->mask->data[3], 0);
}

// One parameter string serves all four containers, as it carries the size keys of each.
TEST_F(MemOsTest, EntryWithoutSegmentationResultAddsNothing) {
  for (const char* name : {"MemOS", "MemVPSA", "MemOSDIALREC", "MemYOLOSEG"}) {
    SCOPED_TRACE(name);
    qvpipe_output_os_t* os = Make(name, R"({"width": 2, "height": 2, "num_instances": 1,
                                            "max_instances_num": 1, "max_width": 2,
                                            "max_height": 2})");
    EXPECT_EQ(container_->GetResultFromItem(item_alg_t{}, os), 0);
    EXPECT_EQ(os->instance_num, 0);
    // MemOSDIALREC records have no common mask, so the pointer has to be tested first.
    if (os->mask != nullptr) {
      EXPECT_EQ(os->mask->width, 0);
    }
  }
}

// Adds what the fusion container needs beyond a record: a running SDK, a shared resource,
// detection objects that give the boxes, and a picture size.
class MemOsFusionTest : public MemOsTest {
 protected:
  void SetUp() override {
    MemOsTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);  // serves the matrices
    resource_ = std::make_shared<SharedResource>(nullptr);
    ASSERT_NE(resource_->GetAlgUtilHandle(), nullptr);
  }
  void TearDown() override {
    MemOsTest::TearDown();
    // Undoes SetUp in reverse. The container was handed resource_, so it goes before the resource,
    // and the SDK closes after its users.
    records_.clear();
    container_.reset();
    resource_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  qvpipe_output_os_t* MakeFusion() {
    auto* os =
        Make("MemOSXRAYFUSION", R"({"max_instances_num": 3, "max_width": 100, "max_height": 100})");
    // Has to happen before the first fill that resizes a mask; allocating the record does not need
    // it.
    container_->SetSharedResource(resource_);
    return os;
  }
  // A detection at (left, top, right, bottom) with a uniform 8 x 8 mask of
  // `value`, in a 100 x 50 picture.
  item_alg_t FusionEntry(int16_t left, int16_t top, int16_t right, int16_t bottom, uint8_t value) {
    // Held by unique_ptr so that an object keeps its address when the vector grows; entries and
    // source_info point to it.
    objects_.push_back(std::make_unique<qvpipe_od_object_t>());
    qvpipe_od_object_t& object = *objects_.back();
    object.rect = {left, top, right, bottom};
    item_.image.image_info.width = 100;
    item_.image.image_info.height = 50;
    item_.image.image_info.stride = 100;
    auto mask = OsMask(8, 8, 0);
    // A uniform mask keeps its value when resized, so the expected bytes do not depend on how the
    // resize interpolates.
    std::memset(mask->data.get(), value, 64);
    // The mask carries no box of its own: the container takes it from the detection behind
    // src_object.
    item_alg_t entry = OsEntry(mask, &object);
    entry.item = &item_;
    return entry;
  }

  std::shared_ptr<SharedResource> resource_;
  std::vector<std::unique_ptr<qvpipe_od_object_t>> objects_;
  // Shared by all entries of a test, which point to it, so it has to live as long as they are in
  // use.
  item_in_t item_;
};

TEST_F(MemOsFusionTest, MasksAreResizedToTheirBoxesAndAddedUp) {
  qvpipe_output_os_t* os = MakeFusion();
  // A single box may take half of max_width and max_height, here 50 x 50.
  EXPECT_EQ(os->instances[0].rect.right, 50);
  // 60 wide: over max_width / 2.
  ASSERT_EQ(container_->GetResultFromItem(FusionEntry(0, 0, 59, 9, 1), os), 0);
  EXPECT_EQ(os->instance_num, 0);
  // The message gives height before width: 10 rows and 60 columns.
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Info", "Obj [10, 60] length is over [50, 50] !\n"}}));

  // A stored mask is only required to return a value that is not negative, unlike the skipped
  // ones, which return exactly 0.
  ASSERT_GE(container_->GetResultFromItem(FusionEntry(10, 5, 29, 14, 200), os), 0);
  ASSERT_GE(container_->GetResultFromItem(FusionEntry(20, 10, 39, 19, 100), os), 0);
  ASSERT_EQ(os->instance_num, 2);
  const qvpipe_seg_instance_t& first = os->instances[0];
  // Inclusive ends again: y 5 to 14 is 10 rows and x 10 to 29 is 20 columns, so the mask has 200
  // bytes.
  EXPECT_EQ(first.mask_height, 10);
  EXPECT_EQ(first.mask_width, 20);
  EXPECT_EQ(first.rect.left, 10);
  EXPECT_EQ(first.rect.bottom, 14);
  // Index 1, because objects_[0] belongs to the refused 60 wide box.
  EXPECT_EQ(first.source_info, objects_[1].get());
  for (int b = 0; b < 200; ++b) ASSERT_EQ(first.mask[b], 200) << b;
  // The fused mask takes the size of the 100 x 50 picture, not the 100 x 100 the record has room
  // for.
  EXPECT_EQ(os->mask->width, 100);
  EXPECT_EQ(os->mask->height, 50);
  EXPECT_EQ(os->mask->stride, 100);
  // Pixel (x, y) is at y * 100 + x. The boxes overlap in x 20 to 29 and y 10 to 14, where the sums
  // meet.
  const uint8_t* fused = os->mask->data;
  EXPECT_EQ(fused[5 * 100 + 10], 200);   // first only
  EXPECT_EQ(fused[12 * 100 + 25], 44);   // both: 300 wraps to 44
  EXPECT_EQ(fused[19 * 100 + 39], 100);  // second only
  EXPECT_EQ(fused[4 * 100 + 10], 0);     // above both
  EXPECT_EQ(fused[5 * 100 + 9], 0);      // left of both
  EXPECT_TRUE(TakeLines().empty());

  // Outside the picture: skipped.
  ASSERT_EQ(container_->GetResultFromItem(FusionEntry(90, 45, 109, 54, 1), os), 0);
  // The box is 20 x 10 and so within the 50 limit; it is skipped because it runs past column 99
  // and row 49.
  EXPECT_EQ(os->instance_num, 2);
  EXPECT_EQ(TakeLines().size(), 1u);

  ASSERT_EQ(container_->ClearMem(os), 0);
  EXPECT_EQ(os->instance_num, 0);
  // The fused bytes have to go back to 0, as the next frame's masks are added onto what is there.
  EXPECT_EQ(os->mask->data[12 * 100 + 25], 0);
}

// Seeded random blocks of every width around the sixteen-byte step, into
// rows with padding: each byte is the wrapped byte sum, padding untouched.
TEST(FusedMaskAddTest, EveryByteIsTheWrappedSumAndPaddingStays) {
  // A fixed seed gives the same blocks on every run, so a failure can be repeated.
  std::mt19937 rng(360);
  // 15, 16 and 17 sit around one step and 31 and 33 around two, which exercises the leftover
  // columns. With 0 columns nothing may change.
  for (int32_t cols : {0, 1, 15, 16, 17, 31, 33, 100, 512}) {
    const int32_t rows = 1 + static_cast<int32_t>(rng() % 5);
    // Adds 0 to 19 padding bytes per row.
    const size_t stride = static_cast<size_t>(cols) + rng() % 20;
    std::vector<uint8_t> fused(stride * static_cast<size_t>(rows));
    std::vector<uint8_t> mask(static_cast<size_t>(cols) * static_cast<size_t>(rows));
    for (uint8_t& v : fused) v = static_cast<uint8_t>(rng());
    for (uint8_t& v : mask) v = static_cast<uint8_t>(rng());
    // The sum is written in place, so the old bytes are needed to work out the expected ones.
    const std::vector<uint8_t> before = fused;
    AddMaskInto(fused.data(), stride, mask.data(), rows, cols);
    for (int32_t r = 0; r < rows; ++r) {
      // Runs over the whole stride, so padding is checked too. The mask has no padding and is
      // indexed by cols instead.
      for (size_t c = 0; c < stride; ++c) {
        const size_t at = static_cast<size_t>(r) * stride + c;
        // The addition is done in int and the cast keeps the low eight bits: 200 + 100 = 300
        // becomes 44.
        const uint8_t want =
            c < static_cast<size_t>(cols)
                ? static_cast<uint8_t>(before[at] + mask[static_cast<size_t>(r) * cols + c])
                : before[at];
        ASSERT_EQ(fused[at], want) << "cols " << cols << " row " << r << " col " << c;
      }
    }
  }
}

}  // namespace
