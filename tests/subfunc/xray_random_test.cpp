// Seeded random records, counts and configuration texts through every X-ray
// result filter: no filter writes past its output or its attribute slots,
// and every result stays within the output's capacity.
#include <random>
#include <vector>

#include "xray_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::IntAttr;
using qv_test::LoaderInput;
using qv_test::XrayFrameInfoParam;
using qv_test::XrayObject;
using qv_test::XrayOcRecord;
using qv_test::XrayOdRecord;

// Drives the result filters with generated input that is partly malformed. One seeded engine feeds
// all the draws, so each helper call moves the sequence on and the order of calls decides what
// later rounds see. The test builds a filter from a random configuration text, then sends it three
// frames that share one output, checking the return code and, for accepted frames, the object
// count.
class XrayRandomInputs {
 public:
  explicit XrayRandomInputs(uint32_t seed) : random_(seed) {}

  int32_t Int(int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random_);
  }

  qvpipe_rect_s16_t Rect() {
    // The far corner is drawn relative to the near one, from -5 to +120, so empty and inverted
    // rectangles occur as well. The largest value is 300 + 120 = 420, well inside int16.
    const auto x = static_cast<int16_t>(Int(-20, 300));
    const auto y = static_cast<int16_t>(Int(-20, 300));
    return {x, y, static_cast<int16_t>(x + Int(-5, 120)), static_cast<int16_t>(y + Int(-5, 120))};
  }

  std::vector<qvpipe_od_object_t> Objects() {
    std::vector<qvpipe_od_object_t> objects;
    const int32_t count = Int(0, 48);
    for (int32_t i = 0; i < count; ++i) {
      const float confidence = static_cast<float>(Int(-10, 110)) / 100.f;
      objects.push_back(XrayObject(Rect(), Int(0, 6), confidence));
    }
    return objects;
  }

  std::string Types() {
    std::string text = "[";
    const int32_t count = Int(0, 3);
    for (int32_t i = 0; i < count; ++i) text += (i > 0 ? "," : "") + std::to_string(Int(0, 6));
    return text + "]";
  }

  std::string Config() {
    const std::string threshold = std::to_string(Int(0, 100) / 100.0);
    // Case 1 gives for instance nms_thr [[[1,2], 0.370000]] with the same threshold in cover_thr.
    // Case 3 is fixed text of mixed shapes, such as a plain number for nms_thr where case 1 has a
    // list.
    switch (Int(0, 4)) {
      case 0:
        return "{}";
      case 1:
        return R"({"max_obj_num": )" + std::to_string(Int(1, 40)) + R"(, "nms_thr": [[)" + Types() +
               ", " + threshold + R"(]], "cover_thr": [[)" + Types() + ", " + threshold + "]]}";
      case 2:
        return R"({"max_obj_num": )" + std::to_string(Int(1, 40)) + R"(, "joint_item": [[[)" +
               Types() + ", " + Types() + "], " + std::to_string(Int(1, 6)) + "]]}";
      case 3:
        return R"({"nms_thr": 4, "cover_thr": [[1], [[2], "x"]], "joint_item": [[[3], 1]]})";
      default:
        return R"({"max_obj_num": )" + std::to_string(Int(1, 40)) + "}";
    }
  }

  std::shared_ptr<qvpipe_output_oc_t> Classes(const std::vector<qvpipe_od_object_t>& objects) {
    std::vector<qv_test::XrayOcObjectSpec> specs;
    const int32_t count = Int(0, 6);
    for (int32_t i = 0; i < count; ++i) {
      qv_test::XrayOcObjectSpec spec;
      // The empty check must come first, or the index range would be 0 to -1. With objects
      // present, three draws in four reuse an object's rectangle, so exact overlaps are frequent.
      spec.rect =
          objects.empty() || Int(0, 3) == 0
              ? Rect()
              : objects[static_cast<size_t>(Int(0, static_cast<int32_t>(objects.size()) - 1))].rect;
      // Up to nine attributes, more than the four a merged object may carry at the end.
      const int32_t attrs = Int(0, 9);
      for (int32_t a = 0; a < attrs; ++a) {
        spec.attributes.push_back(IntAttr(Int(0, 3) == 0 ? 2 : 174, Int(-1, 3)));
      }
      specs.push_back(std::move(spec));
    }
    return XrayOcRecord(specs);
  }

 private:
  std::mt19937 random_;
};

TEST_F(XrayFilterTest, RandomFramesThroughEveryFilter) {
  const char* keys[] = {"SUBFUNC_XRAY_OBJ_NMS", "SUBFUNC_XRAY_OBJ_MERGE", "SUBFUNC_XRAY_OBJ_FILTER",
                        "SUBFUNC_XRAY_OBJ_TYPEMAP"};
  XrayRandomInputs random(179);
  for (int round = 0; round < 60; ++round) {
    for (const char* key : keys) {
      SCOPED_TRACE(testing::Message() << key << " round " << round);
      ASSERT_NE(Make(key, random.Config()), nullptr);
      qvpipe_output_od_t* out = NewOutput(random.Int(0, 1) * 0x33);
      if (random.Int(0, 1) == 1) {
        XrayFrameInfoParam param({{random.Int(0, 100), random.Int(0, 6)}});
        // Negative and zero counts are tried too, while the count never exceeds the single record
        // supplied.
        param.info.type_record_num = random.Int(-2, 1);
        func_->Control(4008, &param.info);
      }
      for (int frame = 0; frame < 3; ++frame) {
        std::vector<qvpipe_od_object_t> objects = random.Objects();
        LoaderInput input;
        // The second argument is drawn apart from the list, so it can be lower or higher than the
        // number of objects.
        input.Put("od_out", XrayOdRecord(objects, random.Int(0, 60)), "a");
        const bool merge = std::string(key) == "SUBFUNC_XRAY_OBJ_MERGE";
        // Only the merge reads several detection records.
        const bool second = random.Int(0, 1) == 1;
        if (second) input.Put("od_out", XrayOdRecord(random.Objects()), "b");
        if (merge) input.Put("oc_out", random.Classes(objects), "c");
        if (second && !merge) {
          ASSERT_EQ(Process(input), -2);
          continue;
        }
        ASSERT_EQ(Process(input), 0);
        ASSERT_GE(out->num, 0);
        ASSERT_LE(out->num, max_obj_num());
        // The key test in the loop condition limits these checks to the merge, whose objects must
        // be numbered from 0 without gaps.
        for (int32_t i = 0; i < out->num && std::string(key) == "SUBFUNC_XRAY_OBJ_MERGE"; ++i) {
          EXPECT_EQ(out->objects[i].detect_id, i);
          EXPECT_LE(out->objects[i].attr_num, 4);
        }
      }
    }
  }
}

}  // namespace
}  // namespace subfunc_test
