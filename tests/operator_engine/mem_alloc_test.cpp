// Records as the containers allocate them, one table over the containers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "containers/mem_base.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"
#include "records/qvpipe_output_records.h"

namespace {

// One row per container: the parameters to read and the record expected from them. The objects
// field is the number of slots to inspect, which need not match the number in the parameters: the
// MemOCSCTEXT row passes 3 and inspects 100.
struct AllocCase {
  const char* name;
  const char* params;
  uint32_t record_type;  // 2 detection, 1 classification
  int32_t service_type;
  int32_t objects;
  uint32_t object_size;         // also the object's type word: 0 when unstamped
  uint32_t attr_type;           // 0: no attributes
  // Either empty, when each integer label must be 0, or at least as long as the attribute count,
  // because it is indexed by attribute.
  std::vector<int32_t> labels;  // one per attribute (integer attributes)
  int32_t attributes;
};

// The two leading words shared by the attribute records. Reading them first lets the check confirm
// the type before it casts the untyped pointer to a concrete attribute.
struct AttrHeader {
  uint32_t size;
  uint32_t struct_type;
};

// The expected value of the header's size word. Attributes with several integers have no case of
// their own and take the default of 64.
uint32_t AttrSize(uint32_t type) {
  switch (type) {
    case QVPIPE_ATTR_TYPE_SINT32:
      return 32;
    case QVPIPE_ATTR_TYPE_STRING:
      return 64;
    default:
      return 64;
  }
}

// Checks one object's attribute array against the row.
void CheckAttributes(const AllocCase& c, void* const* array, int32_t attr_num) {
  // A container without attributes must leave the array pointer null, not point it at an empty
  // array.
  if (c.attr_type == 0) {
    EXPECT_EQ(array, nullptr);
    return;
  }
  // A failed ASSERT here leaves just this helper; the calling test carries on with its next
  // object.
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(attr_num, c.attributes);
  for (int32_t a = 0; a < c.attributes; ++a) {
    const auto* header = static_cast<const AttrHeader*>(array[a]);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->size, AttrSize(c.attr_type));
    EXPECT_EQ(header->struct_type, c.attr_type);
    if (c.attr_type == QVPIPE_ATTR_TYPE_SINT32) {
      const auto* attribute = static_cast<const qvpipe_attr_sint32_t*>(array[a]);
      EXPECT_EQ(attribute->label, c.labels.empty() ? 0 : c.labels[a]);
      EXPECT_EQ(attribute->value, 0);
    } else if (c.attr_type == QVPIPE_ATTR_TYPE_MULTI_SINT32) {
      const auto* attribute = static_cast<const qvpipe_attr_multi_sint32_t*>(array[a]);
      EXPECT_EQ(attribute->value_limit, 64);
      EXPECT_EQ(attribute->length, 0);
      ASSERT_NE(attribute->values, nullptr);
      ASSERT_NE(attribute->confs, nullptr);
      EXPECT_EQ(attribute->values[9], 0);  // room for ten
      EXPECT_EQ(attribute->confs[9], 0u);
    } else {
      const auto* attribute = static_cast<const qvpipe_attr_string_t*>(array[a]);
      ASSERT_NE(attribute->text, nullptr);
      EXPECT_EQ(attribute->text[0], '\0');
    }
  }
}

class MemAllocTest : public ox_test::OxLogTest {};

TEST_F(MemAllocTest, RecordsAreStampedWithEveryNestedArray) {
  const AllocCase cases[] = {
      {"MemOD", R"({"obj_num": 3})", 2, 0, 3, 256, 0, {}, 0},
      {"MemODATTRSINT", R"({"obj_num": 2, "attr_num": 2})", 2, 0, 2, 256, 2, {0, 0}, 2},
      {"MemODATTRSTRING", R"({"obj_num": 2, "attr_num": 3})", 2, 0, 2, 256, 1, {}, 3},
      {"MemOC", R"({"meta_num": 3})", 1, 0, 3, 128, 2, {1, 2}, 2},
      {"MemXRAYLIQUID", R"({"meta_num": 2})", 1, 0, 2, 128, 2, {1, 2, 174}, 3},
      {"MemSALMON", R"({"obj_num": 2})", 1, 0, 2, 0, 2, {85}, 1},
      {"MemOCATTRSINT", R"({"obj_num": 2, "attr_num": 3})", 1, 0, 2, 128, 2, {}, 3},
      {"MemOCATTRSTRING",
       R"({"obj_num": 2, "attr_num": 2, "str_len": 5, "conf_len": 3})",
       1,
       0,
       2,
       128,
       1,
       {},
       2},
      {"MemOCMULTIATTR", R"({"max_obj_num": 2, "attr_num": 4})", 1, 0, 2, 128, 2, {}, 4},
      {"MemOCSC", R"({"meta_num": 3})", 1, 0, 3, 128, 3, {}, 1},
      {"MemOCSCTEXT", R"({"meta_num": 3})", 1, 32, 100, 128, 1, {}, 1},
  };
  for (const AllocCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto container = CreateOperatorInstance<MemBASE>(c.name, nullptr);
    ASSERT_NE(container, nullptr);
    rapidjson::Document params;
    params.Parse(c.params);
    // The parameters have to be read before AllocMem, since they set how many objects and nested
    // entries the record gets.
    ASSERT_EQ(container->ReadParams(params), 0);
    void* record = container->AllocMem();
    ASSERT_NE(record, nullptr);
    if (c.record_type == QVPIPE_STRUCT_TYPE_OD) {
      const auto* od = static_cast<const qvpipe_output_od_t*>(record);
      EXPECT_EQ(od->size, 128u);
      EXPECT_EQ(od->struct_type, 2u);
      // The count starts at 0 although the slots already exist: it tells how many are filled,
      // while the capacity is what the loop below walks through.
      EXPECT_EQ(od->num, 0);
      EXPECT_EQ(od->service_type, c.service_type);
      EXPECT_EQ(od->feat_list, nullptr);
      for (int32_t o = 0; o < c.objects; ++o) {
        EXPECT_EQ(od->objects[o].size, c.object_size);
        // Size and type word go together: 256 and 6 for a stamped detection object, both 0 for an
        // unstamped one. Classification objects below use 7 as their type word.
        EXPECT_EQ(od->objects[o].struct_type, c.object_size == 0 ? 0u : 6u);
        // No row sets polygon_pts_number, so there must be no point array; the next test sets it
        // and expects one.
        EXPECT_EQ(od->objects[o].points, nullptr);
        CheckAttributes(c, od->objects[o].attr_array, od->objects[o].attr_num);
      }
    } else {
      const auto* oc = static_cast<const qvpipe_output_oc_t*>(record);
      EXPECT_EQ(oc->size, 128u);
      EXPECT_EQ(oc->struct_type, 1u);
      EXPECT_EQ(oc->obj_num, 0);
      EXPECT_EQ(oc->service_type, c.service_type);
      for (int32_t o = 0; o < c.objects; ++o) {
        EXPECT_EQ(oc->meta_attr[o].size, c.object_size);
        EXPECT_EQ(oc->meta_attr[o].struct_type, c.object_size == 0 ? 0u : 7u);
        CheckAttributes(c, oc->meta_attr[o].attr_array, oc->meta_attr[o].attr_num);
      }
    }
    // The record goes back to the container that allocated it, once for each row, after the last
    // look at its nested arrays.
    EXPECT_EQ(container->FreeMem(record), 0);
  }
}

TEST_F(MemAllocTest, CapacitiesFromTheParametersSizeTheNestedArrays) {
  auto od = CreateOperatorInstance<MemBASE>("MemOD", nullptr);
  rapidjson::Document params;
  // The shape reads as map count, channels, height and width: three maps, each with a tensor of 2
  // channels, 4 rows and 6 columns.
  params.Parse(R"({"obj_num": 2, "polygon_pts_number": 5, "feats_shape": [3, 2, 4, 6]})");
  ASSERT_EQ(od->ReadParams(params), 0);
  auto* record = static_cast<qvpipe_output_od_t*>(od->AllocMem());
  for (int o = 0; o < 2; ++o) {
    ASSERT_NE(record->objects[o].points, nullptr);
    record->objects[o].points[4].x = 1;  // room for five (asan)
  }
  for (int f = 0; f < 3; ++f) {
    const qvpipe_feat_map_t& map = record->feat_list[f];
    EXPECT_EQ(map.size, 128u);
    // The tensor is allocated and described, but it is not counted until a result fills it.
    EXPECT_EQ(map.tensor_num, 0);
    ASSERT_NE(map.tensors, nullptr);
    EXPECT_EQ(map.tensors->size, 128u);
    EXPECT_EQ(map.tensors->channels, 2);
    EXPECT_EQ(map.tensors->height, 4);
    EXPECT_EQ(map.tensors->width, 6);
    EXPECT_EQ(map.tensors->stride, 6);
    // The last of 2 x 4 x 6 = 48 values has index 47; reading it touches the end of the buffer.
    EXPECT_EQ(map.tensors->data[2 * 4 * 6 - 1], 0.0f);  // room for all (asan)
  }
  EXPECT_EQ(od->FreeMem(record), 0);

  auto text = CreateOperatorInstance<MemBASE>("MemOCATTRSTRING", nullptr);
  // Parsing again replaces the previous contents of the document, so nothing of the detection
  // parameters reaches this container.
  params.Parse(R"({"obj_num": 1, "attr_num": 1, "str_len": 5, "conf_len": 3})");
  // Whatever reading these parameters prints to standard output is captured and dropped; the test
  // makes no claim about it.
  testing::internal::CaptureStdout();
  ASSERT_EQ(text->ReadParams(params), 0);
  testing::internal::GetCapturedStdout();
  auto* oc = static_cast<qvpipe_output_oc_t*>(text->AllocMem());
  const auto* attribute = static_cast<const qvpipe_attr_string_t*>(oc->meta_attr[0].attr_array[0]);
  EXPECT_EQ(attribute->length, 5);
  EXPECT_EQ(attribute->conf_num, 3);
  // The last of the five characters and, below, the last of the three confidences: both arrays
  // must be zeroed up to their configured ends.
  EXPECT_EQ(attribute->text[4], '\0');
  EXPECT_EQ(attribute->confs[2], 0u);
  EXPECT_EQ(text->FreeMem(oc), 0);
}

TEST_F(MemAllocTest, NegativeCapacitiesHoldNothing) {
  auto od = CreateOperatorInstance<MemBASE>("MemOD", nullptr);
  rapidjson::Document params;
  // Negative sizes are accepted when read, and allocation must still give a usable record, because
  // its count is read further down.
  params.Parse(R"({"obj_num": -2, "polygon_pts_number": -1, "feats_shape": [-1, 1, 1, 1]})");
  ASSERT_EQ(od->ReadParams(params), 0);
  void* record = od->AllocMem();
  item_alg_t entry;
  entry.od_result = std::make_shared<item_od_out_t>();
  entry.od_result->objs.resize(1);
  // Discards the lines logged so far, so the comparison below sees just those from storing the
  // object.
  TakeLines();
  ASSERT_EQ(od->GetResultFromItem(entry, record), 0);
  // With a capacity of -2 even the first object is one too many. It is dropped, the call still
  // returns 0, and the Error line shows the configured -2 rather than a value clamped to 0.
  EXPECT_EQ(static_cast<qvpipe_output_od_t*>(record)->num, 0);
  EXPECT_EQ(TakeLines(),
            (std::vector<ox_test::LogLine>{
                {"Error", "[commonox_mem_od] od detect num is over than max -2 !!!\n"}}));
  EXPECT_EQ(od->FreeMem(record), 0);
}

}  // namespace
