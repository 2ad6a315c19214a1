/*
 * Checks how the detection containers turn a result entry into a fixed-capacity output record.
 * JSON parameters set the capacities, the container allocates a record from them, and
 * GetResultFromItem copies detections, outlines and feature maps out of a hand-built item_alg_t.
 * Counts in the record run on from one fill to the next until ClearMem, so the order of fills and
 * clears matters. TakeLines hands over the captured log and empties it, so a comparison covers
 * just the lines since the previous call.
 */
#include "containers/mem_od.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "container_test_doubles.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"
#include "util/record_capacity.h"

namespace {

using ox_test::LogLine;

// Derives the three ext values from the label so that a lost or swapped slot shows: label 42 gives
// 421, 422 and 423. A test that needs an outline sets point_num and points itself.
item_od_obj_t Detection(int16_t left, int16_t top, int16_t right, int16_t bottom, int32_t label,
                        float score) {
  item_od_obj_t found{};
  found.rect.ul.x = left;
  found.rect.ul.y = top;
  found.rect.lr.x = right;
  found.rect.lr.y = bottom;
  found.label = label;
  found.confidence = score;
  found.ext[0] = label * 10 + 1;
  found.ext[1] = label * 10 + 2;
  found.ext[2] = label * 10 + 3;
  return found;
}

item_feat_t Feature(int32_t c, int32_t h, int32_t w, float first) {
  item_feat_t feature;
  feature.c = c;
  feature.h = h;
  feature.w = w;
  const size_t count = static_cast<size_t>(c) * h * w;
  // A shared_ptr<float> would call plain delete, so memory from new[] needs the array deleter.
  feature.data = std::shared_ptr<float>(new float[count], std::default_delete<float[]>());
  // The ramp lets a value tell its position: Feature(1, 2, 3, 5.0f) holds 5 to 10.
  for (size_t i = 0; i < count; ++i) feature.data.get()[i] = first + static_cast<float>(i);
  return feature;
}

// A batch entry with a detection result, made from `source`.
item_alg_t OdEntry(std::vector<item_od_obj_t> objects, std::vector<item_feat_t> features,
                   void* source) {
  item_alg_t entry;
  // A plain address that the entry does not own; the tests expect the same pointer back as
  // source_info.
  entry.src_object = source;
  entry.od_result = std::make_shared<item_od_out_t>();
  entry.od_result->objs = std::move(objects);
  entry.od_result->feats = std::move(features);
  return entry;
}

class MemOdTest : public ox_test::ContainerTest {
 protected:
  qvpipe_output_od_t* Make(const char* name, const char* json) {
    return static_cast<qvpipe_output_od_t*>(MakeRecord(name, json));
  }
  // Runs on container_, so od has to be a record of the container made last.
  int32_t Fill(const item_alg_t& entry, qvpipe_output_od_t* od) {
    return container_->GetResultFromItem(entry, od);
  }

  // Only the addresses matter: they tell which entry an object came from.
  int sources_[4] = {};
};

// Three detections meet room for two. The third is refused with one error and ends the entry, yet
// the call still returns 0.
TEST_F(MemOdTest, ObjectsPastTheCapacityEndTheEntryWithoutItsFeatures) {
  // There is room for two maps of 1 x 2 x 2, so the feat_count of 0 below comes from the object
  // overflow and not from a lack of feature room.
  qvpipe_output_od_t* od = Make("MemOD", R"({"obj_num": 2, "feats_shape": [2, 1, 2, 2]})");
  item_alg_t entry = OdEntry({Detection(1, 2, 30, 40, 5, 0.5f), Detection(3, 4, 50, 60, 6, 0.25f),
                              Detection(5, 6, 70, 80, 7, 0.75f)},
                             {Feature(1, 2, 2, 1.0f)}, &sources_[0]);
  ASSERT_EQ(Fill(entry, od), 0);
  EXPECT_EQ(od->num, 2);
  EXPECT_EQ(od->objects[0].detect_id, 1);
  EXPECT_EQ(od->objects[1].detect_id, 2);
  EXPECT_EQ(od->objects[1].coarse_type, 6);
  EXPECT_EQ(od->feat_count, 0);
  EXPECT_EQ(od->feat_list[0].tensor_num, 0);
  // Stored objects log Debug lines too, so only the errors are picked out for the comparison.
  std::vector<LogLine> errors;
  for (const LogLine& line : TakeLines())
    if (line.first == "Error") errors.push_back(line);
  EXPECT_EQ(errors, (std::vector<LogLine>{
                        {"Error", "[commonox_mem_od] od detect num is over than max 2 !!!\n"}}));
}

TEST_F(MemOdTest, AnObjectCopiesTheDetectionAndItsSource) {
  qvpipe_output_od_t* od = Make("MemOD", R"({"obj_num": 4, "polygon_pts_number": 8})");
  item_od_obj_t found = Detection(-5, 12, 300, 200, 42, 0.875f);
  found.point_num = 3;
  // Negative coordinates, and 300, which needs more than eight bits, show that packing and
  // unpacking keep the sign and the full value of x and y.
  found.points[0] = PackOdPoint(-1, 2);
  found.points[1] = PackOdPoint(300, -40);
  found.points[2] = PackOdPoint(7, 8);
  ASSERT_EQ(Fill(OdEntry({found}, {}, &sources_[1]), od), 0);
  const qvpipe_od_object_t& object = od->objects[0];
  EXPECT_EQ(object.rect.left, -5);
  EXPECT_EQ(object.rect.top, 12);
  EXPECT_EQ(object.rect.right, 300);
  EXPECT_EQ(object.rect.bottom, 200);
  EXPECT_EQ(object.coarse_type, 42);
  EXPECT_EQ(object.sub_type, 42);
  EXPECT_FLOAT_EQ(object.confidence, 0.875f);
  EXPECT_EQ(object.ext_values[0], 421);
  EXPECT_EQ(object.ext_values[1], 422);
  EXPECT_EQ(object.ext_values[2], 423);
  EXPECT_EQ(object.source_info, &sources_[1]);
  EXPECT_EQ(object.detect_id, 1);
  ASSERT_EQ(object.point_num, 3);
  EXPECT_EQ(object.points[0].x, -1);
  EXPECT_EQ(object.points[0].y, 2);
  EXPECT_EQ(object.points[1].x, 300);
  EXPECT_EQ(object.points[1].y, -40);
  EXPECT_EQ(object.points[2].x, 7);
  // The whole log is compared, so an added or reordered debug line in the container fails here.
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Debug", "obj 0:\n"},
                                               {"Debug", "  rect: -5 12 300 200\n"},
                                               {"Debug", "  coarse_type: 42\n"},
                                               {"Debug", "  sub_type: 42\n"},
                                               {"Debug", "  confidence: 0.875000\n"}}));
}

// Ids go on counting across entries: the first fill gives 1 and 2, the second gives 3. Object 1
// must still point to its own source after the later fill.
TEST_F(MemOdTest, LaterEntriesAppendAfterEarlierOnes) {
  qvpipe_output_od_t* od = Make("MemOD", R"({"obj_num": 5})");
  ASSERT_EQ(Fill(OdEntry({Detection(0, 0, 9, 9, 1, 0.1f), Detection(0, 0, 9, 9, 2, 0.2f)}, {},
                         &sources_[0]),
                 od),
            0);
  ASSERT_EQ(Fill(OdEntry({Detection(0, 0, 9, 9, 3, 0.3f)}, {}, &sources_[2]), od), 0);
  ASSERT_EQ(od->num, 3);
  EXPECT_EQ(od->objects[2].coarse_type, 3);
  EXPECT_EQ(od->objects[2].detect_id, 3);
  EXPECT_EQ(od->objects[2].source_info, &sources_[2]);
  EXPECT_EQ(od->objects[1].source_info, &sources_[0]);
}

// The stored count is the smallest of the given count, the configured capacity and 30, and a
// negative count becomes 0. So 6 points with room for 4 store 4, and 40 points with room for 64
// store 30.
TEST_F(MemOdTest, OutlinesAreCutToThePointCapacityAndToThirtyPoints) {
  struct Case {
    const char* params;
    int32_t given;
    int32_t stored;
  };
  const Case cases[] = {
      {R"({"obj_num": 1, "polygon_pts_number": 4})", 6, 4},
      {R"({"obj_num": 1, "polygon_pts_number": 64})", 40, 30},
      {R"({"obj_num": 1, "polygon_pts_number": 64})", -3, 0},
      {R"({"obj_num": 1, "polygon_pts_number": 0})", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.params) + " given " + std::to_string(c.given));
    qvpipe_output_od_t* od = Make("MemOD", c.params);
    item_od_obj_t found = Detection(0, 0, 9, 9, 1, 0.5f);
    found.point_num = c.given;
    // Point p is (p, p + 100), so the last of 4 stored points has index 3, x 3 and y 103, which is
    // c.stored + 99.
    for (int16_t p = 0; p < 30; ++p)
      found.points[p] = PackOdPoint(p, static_cast<int16_t>(p + 100));
    ASSERT_EQ(Fill(OdEntry({found}, {}, nullptr), od), 0);
    EXPECT_EQ(od->objects[0].point_num, c.stored);
    if (c.stored > 0) {
      EXPECT_EQ(od->objects[0].points[c.stored - 1].x, c.stored - 1);
      EXPECT_EQ(od->objects[0].points[c.stored - 1].y, c.stored + 99);
    }
  }
}

// Without point memory the pointers are null, so point_num has to stay 0 even for a detection with
// 4 points. Otherwise a reader going by the count would follow a null pointer.
TEST_F(MemOdTest, WithoutAPointCapacityObjectsHaveNoOutline) {
  qvpipe_output_od_t* od = Make("MemOD", R"({"obj_num": 2, "polygon_pts_number": 0})");
  EXPECT_EQ(od->objects[0].points, nullptr);
  EXPECT_EQ(od->objects[1].points, nullptr);
  item_od_obj_t found = Detection(0, 0, 9, 9, 1, 0.5f);
  found.point_num = 4;
  ASSERT_EQ(Fill(OdEntry({found}, {}, nullptr), od), 0);
  EXPECT_EQ(od->objects[0].point_num, 0);
}

TEST_F(MemOdTest, AReusedObjectDoesNotKeepAnEarlierOutline) {
  qvpipe_output_od_t* od = Make("MemOD", R"({"obj_num": 1, "polygon_pts_number": 4})");
  item_od_obj_t outlined = Detection(0, 0, 9, 9, 1, 0.5f);
  outlined.point_num = 4;
  ASSERT_EQ(Fill(OdEntry({outlined}, {}, nullptr), od), 0);
  ASSERT_EQ(container_->ClearMem(od), 0);
  // This detection has no outline. A fill that skipped point_num in that case, after a clear that
  // kept it, would leave the 4 of the earlier frame.
  ASSERT_EQ(Fill(OdEntry({Detection(0, 0, 9, 9, 2, 0.5f)}, {}, nullptr), od), 0);
  EXPECT_EQ(od->objects[0].point_num, 0);
}

// The shape gives 2 maps of 1 x 4 x 4, so each has room for 16 floats. The third feature finds
// both maps taken and is dropped without a log line, unlike a surplus detection.
TEST_F(MemOdTest, FeatureMapsFillTheirEntriesUpToTheCapacity) {
  qvpipe_output_od_t* od = Make("MemOD", R"({"obj_num": 1, "feats_shape": [2, 1, 4, 4]})");
  ASSERT_NE(od->feat_list, nullptr);
  EXPECT_EQ(od->feat_list[1].tensors->height, 4);
  for (int e = 0; e < 3; ++e) {
    ASSERT_EQ(Fill(OdEntry({}, {Feature(1, 4, 4, 100.0f * e)}, nullptr), od), 0);
  }
  EXPECT_TRUE(TakeLines().empty());
  ASSERT_EQ(od->feat_count, 2);
  for (int e = 0; e < 2; ++e) {
    const qvpipe_feat_map_t& map = od->feat_list[e];
    EXPECT_EQ(map.size, 128u);
    EXPECT_EQ(map.tensor_num, 1);
    EXPECT_EQ(map.tensors->channels, 1);
    EXPECT_EQ(map.tensors->height, 4);
    EXPECT_EQ(map.tensors->width, 4);
    // The stride counts values, not bytes: a row of 4 floats gives 4.
    EXPECT_EQ(map.tensors->stride, 4);
    EXPECT_EQ(map.tensors->data[0], 100.0f * e);
    EXPECT_EQ(map.tensors->data[15], 100.0f * e + 15.0f);
  }
  // Clearing leaves tensor_num.
  ASSERT_EQ(container_->ClearMem(od), 0);
  // After a clear, readers have to go by feat_count, because tensor_num still says 1.
  EXPECT_EQ(od->feat_count, 0);
  EXPECT_EQ(od->feat_list[0].tensor_num, 1);
}

// 2 x 4 x 4 is 32 values and the room is 16, so the first feature is refused. The entry goes on,
// and the 1 x 2 x 3 feature lands in map 0, so a refusal leaves no gap.
TEST_F(MemOdTest, AFeatureMapLargerThanItsRoomIsNotStored) {
  qvpipe_output_od_t* od = Make("MemOD", R"({"obj_num": 1, "feats_shape": [2, 1, 4, 4]})");
  ASSERT_EQ(Fill(OdEntry({}, {Feature(2, 4, 4, 1.0f), Feature(1, 2, 3, 5.0f)}, nullptr), od), 0);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Error", "feature 2 x 4 x 4 does not fit 16 values!\n"}}));
  ASSERT_EQ(od->feat_count, 1);
  // The tensor takes the shape of the stored feature, not the allocated 1 x 4 x 4. Its last value
  // is data[5] = 5 + 5 = 10.
  EXPECT_EQ(od->feat_list[0].tensors->channels, 1);
  EXPECT_EQ(od->feat_list[0].tensors->height, 2);
  EXPECT_EQ(od->feat_list[0].tensors->width, 3);
  EXPECT_EQ(od->feat_list[0].tensors->stride, 3);
  EXPECT_EQ(od->feat_list[0].tensors->data[5], 10.0f);
  EXPECT_EQ(od->feat_list[1].tensor_num, 0);
}

// Too few elements, a string among the integers and a plain number all end the same way: one
// warning, a ReadParams that still returns 0, and a record without a feature list.
TEST_F(MemOdTest, AFeatureShapeOtherThanFourIntegersIsRefused) {
  for (const char* params : {R"({"obj_num": 1, "feats_shape": [2, 1, 4]})",
                             R"({"obj_num": 1, "feats_shape": [2, 1, 4, "4"]})",
                             R"({"obj_num": 1, "feats_shape": 8})"}) {
    SCOPED_TRACE(params);
    // Built step by step instead of through Make, so that the lines of ReadParams can be read
    // before a record is allocated.
    container_ = CreateOperatorInstance<MemBASE>("MemOD", nullptr);
    rapidjson::Document document;
    document.Parse(params);
    TakeLines();
    EXPECT_EQ(container_->ReadParams(document), 0);
    EXPECT_EQ(TakeLines(),
              (std::vector<LogLine>{{"Warning", "params feats_shape not a 4dims array.\n"}}));
    records_.emplace_back(container_, container_->AllocMem());
    auto* od = static_cast<qvpipe_output_od_t*>(records_.back().second);
    EXPECT_EQ(od->feat_list, nullptr);
    ASSERT_EQ(Fill(OdEntry({}, {Feature(1, 1, 1, 1.0f)}, nullptr), od), 0);
    EXPECT_EQ(od->feat_count, 0);
  }
}

// A null od_result counts as nothing to add, not as a failure.
TEST_F(MemOdTest, AnEntryWithoutADetectionResultAddsNothing) {
  qvpipe_output_od_t* od = Make("MemOD", R"({"obj_num": 2})");
  item_alg_t entry;
  entry.src_object = &sources_[0];
  ASSERT_EQ(Fill(entry, od), 0);
  EXPECT_EQ(od->num, 0);
  EXPECT_TRUE(TakeLines().empty());
}

// A fresh record reports attr_num at its full capacity of 3, and the first clear sets it to 0.
TEST_F(MemOdTest, IntegerAttributesAreCountedFullAndComeBackEmpty) {
  qvpipe_output_od_t* od = Make("MemODATTRSINT", R"({"obj_num": 2, "attr_num": 3})");
  for (int o = 0; o < 2; ++o) {
    EXPECT_EQ(od->objects[o].attr_num, 3);
    ASSERT_NE(od->objects[o].attr_array, nullptr);
    auto* last = static_cast<qvpipe_attr_sint32_t*>(od->objects[o].attr_array[2]);
    EXPECT_EQ(last->size, 32u);
    // struct_type tells the attribute kinds apart: 2 here, 1 for the string attributes in the next
    // test.
    EXPECT_EQ(last->struct_type, 2u);
  }
  ASSERT_EQ(Fill(OdEntry({Detection(0, 0, 9, 9, 1, 0.5f)}, {}, nullptr), od), 0);
  EXPECT_EQ(od->objects[0].attr_num, 3);  // filling leaves the attributes to later steps
  ASSERT_EQ(container_->ClearMem(od), 0);
  // Object 1 was never filled, so clearing has to reach objects past num as well.
  EXPECT_EQ(od->objects[0].attr_num, 0);
  EXPECT_EQ(od->objects[1].attr_num, 0);
}

// Reads parameters twice into one container. Missing keys warn and fall back to 0, 10 and 0; the
// second read replaces all three.
TEST_F(MemOdTest, StringAttributesReadTheirCapacitiesReported) {
  container_ = CreateOperatorInstance<MemBASE>("MemODATTRSTRING", nullptr);
  rapidjson::Document params;
  params.Parse(R"({"obj_num": 1})");
  TakeLines();
  ASSERT_EQ(container_->ReadParams(params), 0);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{
                {"Warning", "node name attr_num not found!\n"},
                {"Warning", "node name value_len not found!\n"},
                {"Warning", "node name conf_length not found!\n"},
                {"Debug", "[MemODATTRSTRING] attr_num:0, value_len:10, conf_length:0!\n"}}));
  params.Parse(R"({"obj_num": 2, "attr_num": 2, "value_len": 6, "conf_length": 3})");
  ASSERT_EQ(container_->ReadParams(params), 0);
  EXPECT_EQ(TakeLines().back(),
            (LogLine{"Debug", "[MemODATTRSTRING] attr_num:2, value_len:6, conf_length:3!\n"}));
  records_.emplace_back(container_, container_->AllocMem());
  auto* od = static_cast<qvpipe_output_od_t*>(records_.back().second);
  ASSERT_EQ(od->objects[1].attr_num, 2);
  // Takes the last attribute of the last object, where an allocation that stops short would show.
  auto* attribute = static_cast<qvpipe_attr_string_t*>(od->objects[1].attr_array[1]);
  EXPECT_EQ(attribute->size, 64u);
  EXPECT_EQ(attribute->struct_type, 1u);
  // length starts at 0, while conf_num already shows the capacity of 3.
  EXPECT_EQ(attribute->length, 0);
  EXPECT_EQ(attribute->conf_num, 3);
  ASSERT_NE(attribute->text, nullptr);
  ASSERT_NE(attribute->confs, nullptr);
  // The explicit length compares all six bytes; a plain C string would end at the first zero.
  EXPECT_EQ(std::string(attribute->text, 6), std::string(6, '\0'));
  EXPECT_EQ(attribute->confs[2], 0u);
  OutputRecordCapacity capacity;
  ASSERT_TRUE(LookupRecordCapacity(od, &capacity));
  EXPECT_EQ(capacity.attributes, 2);
  EXPECT_EQ(capacity.text_length, 6);
  EXPECT_EQ(capacity.scores, 3);
  ASSERT_EQ(container_->ClearMem(od), 0);
  EXPECT_EQ(od->objects[0].attr_num, 0);
}

}  // namespace
