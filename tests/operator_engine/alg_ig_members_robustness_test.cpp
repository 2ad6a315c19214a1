// Seeded shapes for the image-enhancement members, made to reach past
// buffers under the sanitizers: parameter values of every JSON type and
// nesting, regions partly or wholly outside their pictures, mask records
// with and without their own geometry, models of every plane count, and
// outputs holding NaN and infinities. Every buffer is sized exactly, so a
// read or write past it is reported.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algorithms/alg_ig_outputs.h"
#include "algorithms/alg_ip.h"
#include "algorithms/alg_pnp.h"
#include "ig_member_fixture.h"
#include "ox_test_fixture.h"
#include "qvivs_sdk.h"

namespace alg_ig_members_robustness_test {
namespace {

using ig_member_test::IgModel;
using ig_member_test::Tensor;

// One seeded stream of draws feeds a whole test, which is why it is passed by reference. An added
// or removed draw changes every shape after it. The standard fixes the engine's numbers but not
// those of the distribution, so another library may give other shapes for the same seed.
class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  // Both ends are included, and low must not be above high.
  int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
  bool Chance(int percent) { return Int(0, 99) < percent; }
  // Half the draws are ordinary values from -0.2 to 1.2, a little past both ends of 0 to 1. The
  // other half are split evenly between NaN, an infinity and whole multiples of 1e9.
  float Value() {
    switch (Int(0, 5)) {
      case 0:
        return std::numeric_limits<float>::quiet_NaN();
      case 1:
        return Chance(50) ? std::numeric_limits<float>::infinity()
                          : -std::numeric_limits<float>::infinity();
      case 2:
        // 3e9 is finite but outside a signed 32-bit integer, so a conversion without a range check
        // would be caught.
        return static_cast<float>(Int(-3, 3)) * 1e9f;
      default:
        return static_cast<float>(Int(-200, 1200)) / 1000.0f;
    }
  }
  // A JSON value of any type, arrays nested up to `depth`.
  void Json(rapidjson::Value* value, rapidjson::Document::AllocatorType& allocator, int depth) {
    // At depth 0 only the cases 0 to 4 can be drawn, none of which holds other values, so the
    // recursion ends. Above that, 6 and 7 both fall to the default, making arrays twice as likely
    // as any other kind.
    switch (Int(0, depth > 0 ? 7 : 4)) {
      case 0:
        value->SetInt(Int(-5, 700));
        break;
      case 1:
        value->SetDouble(static_cast<double>(Int(-100, 1100)) / 1000.0);
        break;
      case 2:
        // Both are valid doubles beyond the range of a float, whose largest value is about 3.4e38.
        value->SetDouble(Chance(50) ? 1e300 : -1e39);
        break;
      case 3:
        value->SetString("x", allocator);
        break;
      case 4:
        value->SetNull();
        break;
      case 5:
        value->SetObject();
        break;
      default: {
        value->SetArray();
        // A count of 0 gives an empty array, and each element draws its own type, so arrays are
        // usually mixed.
        const int count = Int(0, 5);
        for (int i = 0; i < count; ++i) {
          rapidjson::Value element;
          Json(&element, allocator, depth - 1);
          value->PushBack(element, allocator);
        }
      }
    }
  }

 private:
  std::mt19937 engine_;
};

// A picture of exactly stride x height samples per plane (three planes for
// planar RGB), a region with corners anywhere around it, and perhaps a
// mask record whose plane is exactly as large as its geometry says.
struct RandomItem {
  RandomItem(Random& random, int32_t colour) {
    const int32_t width = random.Int(1, 20);
    const int32_t height = random.Int(1, 12);
    const int32_t stride = width + random.Int(0, 3);
    const bool wide = IgIs16Bit(colour);
    // Only planar RGB gets three planes. NV12 is given a single plane and no second address.
    const int planes = colour == QVIVS_COLORSPACE_RGB24P ? 3 : 1;
    const size_t count = static_cast<size_t>(stride) * height;
    if (wide) {
      samples16.resize(count);
      for (uint16_t& s : samples16) s = static_cast<uint16_t>(random.Int(0, 65535));
    } else {
      samples8.resize(count * planes);
      for (uint8_t& s : samples8) s = static_cast<uint8_t>(random.Int(0, 255));
    }
    item.image.image_info.width = width;
    item.image.image_info.height = height;
    // The stride is in bytes while `count` is in samples: a 16-bit picture with 10 samples a row
    // has a stride of 20.
    item.image.image_info.stride = stride * (wide ? 2 : 1);
    item.image.image_info.color_space = colour;
    if (wide) {
      item.image.buffer_addr1.addr1 = samples16.data();
    } else {
      item.image.buffer_addr1.addr1 = samples8.data();
      if (planes == 3) {
        item.image.buffer_addr1.addr2 = samples8.data() + count;
        item.image.buffer_addr1.addr3 = samples8.data() + 2 * count;
      }
    }
    // The corners are drawn independently, so a region can be reversed as well as partly or wholly
    // outside. For a width of 20 the left edge runs from -4 to 22 and the right from -4 to 26.
    item.rect.ul.x = static_cast<int16_t>(random.Int(-4, width + 2));
    item.rect.ul.y = static_cast<int16_t>(random.Int(-4, height + 2));
    item.rect.lr.x = static_cast<int16_t>(random.Int(-4, width + 6));
    item.rect.lr.y = static_cast<int16_t>(random.Int(-4, height + 6));
    if (random.Chance(50)) {
      // Half of the masks carry their own geometry. Its stride is drawn apart from its width and
      // may be smaller: width 10, stride 3 and height 4 give a plane of 12 bytes.
      if (random.Chance(50)) {
        mask.record.width = random.Int(1, width + 4);
        mask.record.height = random.Int(1, height + 4);
        mask.record.stride = random.Int(1, width + 4);
        mask.plane.resize(static_cast<size_t>(mask.record.stride) * mask.record.height);
      } else {
        // The record's width, height and stride stay 0 here, and the plane has one byte for each
        // sample of the picture's stride x height.
        mask.plane.resize(count);  // the picture's geometry
      }
      for (uint8_t& m : mask.plane) m = static_cast<uint8_t>(random.Int(0, 1));
      mask.record.data = mask.plane.data();
      // The deleter does nothing because the record is a member of this object. The pointer keeps
      // nothing alive.
      item.custom_data =
          std::shared_ptr<qvpipe_seg_mask_t>(&mask.record, [](qvpipe_seg_mask_t*) {});
    }
    const wchar_t* labels[3] = {L"high", L"low", L""};
    item.text = labels[random.Int(0, 2)];
  }
  // Holds plain pointers into the vectors and the mask below. A copy of the item still points
  // here, so this object must stay where it was made and outlive those copies.
  item_in_t item;
  std::vector<uint16_t> samples16;
  std::vector<uint8_t> samples8;
  struct {
    std::vector<uint8_t> plane;
    qvpipe_seg_mask_t record{};
  } mask;
};

// The tests share one scripted model with the input "x" and the output "y". They set its tensors
// themselves before calling a member, then accept success or -1: what counts is that no access
// leaves a buffer.
class IgMembersRobustnessTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    SetLevel(ALG_LOG_SILENT);  // thousands of expected error lines
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    model->input_names = {"x"};
    model->output_names = {"y"};
  }
  void TearDown() override {
    // The model is dropped before the SDK is shut down.
    model.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  // A batch of up to four items of random colour codes.
  std::vector<std::unique_ptr<RandomItem>> Batch(Random& random) {
    const int32_t colours[5] = {kIgColourU16, kIgColourU16C2P, QVIVS_COLORSPACE_RGB24P,
                                QVIVS_COLORSPACE_GRAY, QVIVS_COLORSPACE_NV12};
    std::vector<std::unique_ptr<RandomItem>> made;
    // The count may be 0, so empty batches are tried as well.
    const int count = random.Int(0, 4);
    for (int i = 0; i < count; ++i) {
      // Each item is allocated on its own, so its address does not change when the vector grows.
      made.push_back(std::make_unique<RandomItem>(random, colours[random.Int(0, 4)]));
    }
    return made;
  }
  // Copies only the item records; the samples and masks stay in `made`, which must live as long as
  // the returned items are used.
  static std::vector<item_in_t> Items(const std::vector<std::unique_ptr<RandomItem>>& made) {
    std::vector<item_in_t> items;
    for (const auto& m : made) items.push_back(m->item);
    return items;
  }
  // Every result is an object; one with samples owns them and holds all
  // rows x cols x pixel bytes of them (copied here, so a shorter array is
  // reported by the sanitizer).
  static void CheckResults(const std::vector<item_alg_t>& results) {
    for (const item_alg_t& entry : results) {
      ASSERT_TRUE(entry.ig_result);
      const item_ig_out_t& r = *entry.ig_result;
      // A result without samples is accepted, and its other fields are not looked at.
      if (r.data == nullptr) continue;
      ASSERT_EQ(r.data, static_cast<void*>(r.data_owner.get()));
      ASSERT_GT(r.rows, 0);
      ASSERT_GT(r.cols, 0);
      ASSERT_TRUE(r.elem_bytes >= 1 && r.elem_bytes <= 3) << r.elem_bytes;
      std::vector<uint8_t> copy(static_cast<size_t>(r.rows) * r.cols * r.elem_bytes);
      std::memcpy(copy.data(), r.data, copy.size());
    }
  }

  std::shared_ptr<IgModel> model = std::make_shared<IgModel>();
};

TEST_F(IgMembersRobustnessTest, NoiseMapParametersOfAnyShape) {
  Random random(150);
  for (int round = 0; round < 400; ++round) {
    AlgPNP alg;
    // The same object reads three sets of parameters, so the second and third meet whatever the
    // earlier ones left in it.
    for (int reading = 0; reading < 3; ++reading) {
      rapidjson::Document params;
      params.SetObject();
      for (const char* key : {"intensity", "mapping", "mode", "noise_mode"}) {
        // Each key is left out about one time in five, so missing keys are mixed with badly typed
        // ones.
        if (!random.Chance(80)) continue;
        rapidjson::Value value;
        random.Json(&value, params.GetAllocator(), 3);
        // StringRef does not copy the key, which is fine for these literals. The value is built
        // with the document's own allocator, as rapidjson requires.
        params.AddMember(rapidjson::StringRef(key), value, params.GetAllocator());
      }
      // Reading succeeds whatever the values are, and the intensity count must still come out as 1
      // or 2.
      ASSERT_EQ(alg.ReadParams(params), 0);
      const float count = alg.intensity_count_value();
      ASSERT_TRUE(count == 1.0f || count == 2.0f) << count;
    }
  }
}

TEST_F(IgMembersRobustnessTest, InpaintingColumnsOfAnyShape) {
  Random random(1500);
  for (int round = 0; round < 300; ++round) {
    AlgIP alg;
    alg.SetModel(model);
    rapidjson::Document params;
    params.SetObject();
    rapidjson::Value value;
    random.Json(&value, params.GetAllocator(), 2);
    params.AddMember("line_index", value, params.GetAllocator());
    ASSERT_EQ(alg.ReadParams(params), 0);
    const int h = random.Int(1, 8);
    const int w = random.Int(1, 8);
    Tensor input(2, 2, h, w);
    // The tensor lives for one round only, so the model's pointer is set anew in each round before
    // Forward uses it.
    model->input = input.get();
    std::vector<std::unique_ptr<RandomItem>> made = Batch(random);
    std::vector<item_in_t> items = Items(made);
    std::vector<item_alg_t> results(items.size());
    for (size_t k = 0; k < items.size(); ++k) results[k].item = &items[k];
    Tensor output(2, random.Int(1, 3), h, w);
    for (float& v : output.values()) v = random.Value();
    // One of the two rows is active, the first or the second, while the batch holds from 0 to 4
    // items.
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, random.Int(0, 1), 1), 0);
    model->outputs["y"] = ModelOutput{output.get(), 0};
    const int32_t ret = alg.Forward(items, results);
    EXPECT_TRUE(ret == 0 || ret == -1) << ret;
    CheckResults(results);
    // Whatever was read as columns, NaN and infinities in the output included, the mask holds
    // nothing but 0 and 1.
    for (float v : alg.line_mask_value()) ASSERT_TRUE(v == 0.0f || v == 1.0f);
  }
}

TEST_F(IgMembersRobustnessTest, NoiseMapTilesOfAnyShape) {
  Random random(15);
  for (int round = 0; round < 400; ++round) {
    AlgPNP alg;
    alg.SetModel(model);
    rapidjson::Document params;
    // Either two intensities with a mapping each, or a single number with one mapping.
    params.Parse(
        random.Chance(50)
            ? R"({"intensity": [0.5, 2.0], "mapping": [[[0.0, 1.0, 1.0, 0.0]], [[0.0, 0.5, 2.0, 0.1]]]})"
            : R"({"intensity": 3.0, "mapping": [[[0.0, 0.7, 1.0, 0.0]]]})");
    alg.ReadParams(params);
    const int n = random.Int(1, 3);
    Tensor input(n, random.Int(1, 5), random.Int(1, 16), random.Int(1, 16));
    model->input = input.get();
    std::vector<std::unique_ptr<RandomItem>> made = Batch(random);
    std::vector<item_in_t> items = Items(made);
    ASSERT_EQ(alg.PreProcess(items), 0);
    // Outputs of any plane count and size, some of them NaN.
    for (int pass = 0; pass < 2; ++pass) {
      Tensor output(random.Int(1, 4), random.Int(1, 4), random.Int(1, 16), random.Int(1, 16));
      for (float& v : output.values()) v = random.Value();
      const int rows = QVOP_Matrix_Size(output.get(), 0);
      const int start = random.Int(0, rows - 1);
      // The count is at most rows - start, which keeps the range inside the matrix, and it may be
      // 0. With 3 rows and a start of 2 it is 0 or 1.
      ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, start, random.Int(0, rows - start)), 0);
      model->outputs["y"] = ModelOutput{output.get(), 0};
      // There can be up to two more results than items, and none of them is tied to an item.
      std::vector<item_alg_t> results(items.size() + random.Int(0, 2));
      const int32_t ret = alg.PostProcess(results);
      EXPECT_TRUE(ret == 0 || ret == -1) << ret;
      CheckResults(results);
    }
  }
}

TEST_F(IgMembersRobustnessTest, OutputMembersOnOutputsOfAnyShape) {
  Random random(1550);
  for (int round = 0; round < 400; ++round) {
    Tensor output(random.Int(1, 5), random.Int(1, 3), random.Int(1, 6), random.Int(1, 6));
    // The factor of 300 stretches -0.2 to 1.2 into -60 to 360, past both ends of the 8-bit range.
    // It is drawn per value, so both scales occur in one output.
    for (float& v : output.values()) v = random.Value() * (random.Chance(50) ? 300.0f : 1.0f);
    const int rows = QVOP_Matrix_Size(output.get(), 0);
    const int start = random.Chance(70) ? 0 : random.Int(0, rows - 1);
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, start, random.Int(0, rows - start)), 0);
    model->outputs["y"] = ModelOutput{output.get(), 0};
    // The items are left as constructed, with no picture. There are up to 6 of them against 1 to 5
    // output rows, so some batches have more items than the output has rows.
    std::vector<item_in_t> items(random.Int(0, 6));
    std::vector<item_alg_t> results(items.size());
    for (size_t k = 0; k < items.size(); ++k) results[k].item = &items[k];
    AlgOBJLAYER layer;
    layer.SetModel(model);
    const int32_t layer_ret = layer.PostProcess(results);
    EXPECT_TRUE(layer_ret == 0 || layer_ret == -1);
    CheckResults(results);
    AlgREALESRGAN sr;
    sr.SetModel(model);
    // Runs on the results the layer member has just filled, so entries that already own samples
    // are met too.
    const int32_t sr_ret = sr.PostProcess(results);
    EXPECT_TRUE(sr_ret == 0 || sr_ret == -1);
    CheckResults(results);
  }
}

}  // namespace
}  // namespace alg_ig_members_robustness_test
