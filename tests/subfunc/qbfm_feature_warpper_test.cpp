// Feature packaging: configuration, both output records, both packagings
// with their refusals, and the stream names.
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "business_fixture.h"
#include "platform_sim/sim_control.h"
#include "subfunc_fixture.h"
#include "subfunc_qbfm/subfunc_feature_warpper.h"

namespace subfunc_test {
namespace {

using subfunc_qbfm::SubfuncFeatureWarpper;

// Packages detections and their feature blobs through SubfuncFeatureWarpper and checks the two
// record layouts, the refusals and the log. WarpDetections builds the input, and the fixture
// configures the function, allocates its record and runs frames on it. Some tests go through the
// module instead, where creation reads the configuration and fills a pool of records that frames
// then draw on. Buffers reach Process through shared_ptrs with an empty deleter, so the test keeps
// ownership of them. A record serves several frames within a test, so labels changed in it are put
// back.
std::shared_ptr<void> WarpBorrow(void* p) {
  return std::shared_ptr<void>(p, [](void*) {});
}

// Detected objects with source records (coarse 10 + i, sub 20 + i) and one
// blob list per feature of dims (d0, 1, d2, d3).
struct WarpDetections {
  // Sizes the vectors first and takes addresses afterwards, since a later resize would move the
  // elements. The object points into itself through od, so it has to stay in place while in use.
  WarpDetections(int32_t count, int32_t d0, int32_t d2, int32_t d3, int32_t blobs_each = 1) {
    objects.resize(static_cast<size_t>(count));
    sources.resize(static_cast<size_t>(count));
    maps.resize(static_cast<size_t>(count));
    tensors.resize(static_cast<size_t>(count * blobs_each));
    const size_t n = static_cast<size_t>(d0 * d2 * d3);
    for (int32_t i = 0; i < count; ++i) {
      sources[i].struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
      sources[i].coarse_type = 10 + i;
      sources[i].sub_type = 20 + i;
      objects[i].struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
      objects[i].source_info = &sources[i];
      maps[i].tensor_num = blobs_each;
      // The tensors of all objects lie in one vector, and object i owns blobs_each of them from i
      // * blobs_each on.
      maps[i].tensors = &tensors[static_cast<size_t>(i * blobs_each)];
      for (int32_t b = 0; b < blobs_each; ++b) {
        values.emplace_back(n < 64 ? 64 : n);  // room for a lying dimension
        // Value k is (k + 1) * (b + 1 + i). Blob 0 of object 0 holds 1, 2, 3 and so on, and its
        // blob 1 twice that, so the source of a copied value can be recognised.
        for (size_t k = 0; k < n; ++k)
          values.back()[k] = static_cast<float>(k + 1) * static_cast<float>(b + 1 + i);
        qvpipe_tensor_t& t = tensors[static_cast<size_t>(i * blobs_each + b)];
        // The number of values is the product of the four dimensions: 3, 1, 2, 2 describe 12
        // floats.
        t.height = d0;
        t.width = 1;
        t.stride = d2;
        t.channels = d3;
        t.data = values.back().data();
      }
    }
    // Objects and features are counted separately, which lets a test make the two counts disagree.
    od.objects = objects.data();
    od.num = count;
    od.feat_list = maps.data();
    od.feat_count = count;
  }
  std::vector<qvpipe_od_object_t> objects;
  std::vector<qvpipe_od_object_t> sources;
  std::vector<qvpipe_feat_map_t> maps;
  std::vector<qvpipe_tensor_t> tensors;
  // One buffer per blob, in the order of tensors: blob b of object i is values[i * blobs_each +
  // b].
  std::deque<std::vector<float>> values;
  qvpipe_output_od_t od{};
};

class FeatureWarpperTest : public SubfuncTest {
 protected:
  void TearDown() override {
    // The release needs the function alive, so it comes before the reset.
    if (func_ != nullptr && record_ != nullptr) func_->ReleaseOutputMem(record_);
    func_.reset();
    SubfuncTest::TearDown();
  }
  // Takes the members of alg_params without braces. It demands a record, so modes without one are
  // tested through the module instead.
  void Make(const std::string& params) {
    func_ = std::make_unique<SubfuncFeatureWarpper>();
    ASSERT_EQ(func_->ReadConfig(R"({"alg_params": {)" + params + "}}"), 0);
    ASSERT_EQ(func_->SetCreateParams(&block_), 0);
    record_ = func_->AllocOutputMem();
    ASSERT_NE(record_, nullptr);
  }
  qvpipe_output_oc_t* Oc() const { return static_cast<qvpipe_output_oc_t*>(record_); }
  // Fits the record of mode 0, as Oc() fits that of mode 1. The cast does not check the mode.
  qvpipe_output_func_ocr_t* Func() const { return static_cast<qvpipe_output_func_ocr_t*>(record_); }
  // The feature sits in attribute 0, two pointers deep behind the payload. For mode 1 records.
  qvivs_alg_cbir_p_feat_t* Feat(int i) const {
    auto* attr = static_cast<qvpipe_attr_custom_t*>(Oc()->meta_attr[i].attr_array[0]);
    return static_cast<qvivs_alg_cbir_p_feat_output_t*>(attr->payload)->value;
  }
  // Use k from 1 on: attribute 0 is the custom one with the feature and has another type.
  const qvpipe_attr_multi_sint32_t& Multi(int i, int k) const {
    return *static_cast<qvpipe_attr_multi_sint32_t*>(Oc()->meta_attr[i].attr_array[k]);
  }
  // Mode 0 counterpart of Feat(): the payload is the feature block itself. It returns a mutable
  // reference into the record.
  qvpipe_feature_block_t& Block(int i) const {
    auto* attr = static_cast<qvpipe_attr_custom_t*>(Func()->objects[i].attr_array[0]);
    return *static_cast<qvpipe_feature_block_t*>(attr->payload);
  }
  // A null det leaves the input map empty, which stands for a frame without detections.
  int Run(WarpDetections* det, const char* out_name) {
    qvpipe::OperatorDataMap input;
    if (det != nullptr) input["det.od_out"] = WarpBorrow(&det->od);
    qvpipe::OperatorDataMap output;
    output[out_name] = WarpBorrow(record_);
    return func_->Process(input, output);
  }

  // Stays zero-filled: creation succeeds here without a base or a platform configuration.
  qvpipe_create_func_ocr_tag block_{};
  std::unique_ptr<SubfuncFeatureWarpper> func_;
  void* record_ = nullptr;
};

TEST_F(FeatureWarpperTest, ConfigDefaultsAndKeys) {
  SubfuncFeatureWarpper func;
  EXPECT_EQ(func.feat_version(), 24100);
  EXPECT_EQ(func.feat_size(), 256);
  EXPECT_EQ(func.package_stage(), 0);
  EXPECT_EQ(func.output_mode(), 1);
  EXPECT_EQ(func.ReadConfig(R"({"alg_params": {"feat_size": 12, "feat_version": 65537,
      "package_stage": 1, "output_mode": 0}})"),
            0);
  // The version is kept in 16 bits, so 65537 becomes 65537 - 65536 = 1 without a log line.
  EXPECT_EQ(func.feat_version(), 1);
  EXPECT_EQ(func.feat_size(), 12);
  EXPECT_EQ(func.package_stage(), 1);
  EXPECT_EQ(func.output_mode(), 0);
  EXPECT_EQ(func.ReadConfig("[1,"), -11);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", " parse json [1, error\n"}}));
}

// A feat_size whose record sizes wrap a 32-bit size_t would size small
// buffers that packaging then overruns: it is refused alone, the other keys
// are still read.
TEST_F(FeatureWarpperTest, FeatSizeOutsideItsRangeIsRefused) {
  // 65537 is the first value above the range. 1073741825 floats take 4294967300 bytes, which wraps
  // to 4 in 32 bits. 12.0 is refused although it is whole, because it is not written as an
  // integer.
  for (const char* size :
       {"0", "-1", "65537", "1073741825", "2147483647", "12.0", "\"12\"", "null"}) {
    SubfuncFeatureWarpper func;
    EXPECT_EQ(func.ReadConfig(std::string(R"({"alg_params": {"feat_size": )") + size +
                              R"(, "output_mode": 0, "package_stage": 1}})"),
              0)
        << size;
    EXPECT_EQ(
        Lines(),
        (std::vector<LogLine>{{"Error",
                               "[ReadConfig] feat_size must be an integer from 1 to 65536, keeping "
                               "256\n"}}))
        << size;
    // Without this the lines of earlier sizes would pile up and break the whole-log comparison, as
    // well as the check for an empty log at the end.
    log_.Clear();
    EXPECT_EQ(func.feat_size(), 256) << size;
    EXPECT_EQ(func.output_mode(), 0) << size;
    EXPECT_EQ(func.package_stage(), 1) << size;
  }
  SubfuncFeatureWarpper func;
  // Both ends of the range, 65536 and 1, are accepted.
  EXPECT_EQ(func.ReadConfig(R"({"alg_params": {"feat_size": 65536}})"), 0);
  EXPECT_EQ(func.feat_size(), 65536);
  EXPECT_EQ(func.ReadConfig(R"({"alg_params": {"feat_size": 1}})"), 0);
  EXPECT_EQ(func.feat_size(), 1);
  EXPECT_TRUE(Lines().empty());
}

// The three numbers are what the operator must hold after creation, so a refused member shows its
// default there.
struct WarpperModuleCase {
  const char* params;
  int32_t feat_size;
  int32_t output_mode;
  int32_t package_stage;
  std::vector<const char*> refused;  // the members refused, in reading order
};

// Through the module: whatever one member holds, the operator is created
// with the others as given and packages every frame with them.
TEST_F(FeatureWarpperTest, ModuleCreatesWithTheMembersItCouldRead) {
  // In the last case the JSON names output_mode before package_stage, but the refusals come the
  // other way round: the order is that of the reading code.
  const WarpperModuleCase cases[] = {
      {R"({"feat_size": 0})", 256, 1, 0, {"feat_size"}},
      {R"({"feat_size": 70000, "output_mode": 0})", 256, 0, 0, {"feat_size"}},
      {R"({"feat_size": -5, "output_mode": 1, "package_stage": 1})", 256, 1, 1, {"feat_size"}},
      {R"({"feat_size": "8", "output_mode": 0})", 256, 0, 0, {"feat_size"}},
      {R"({"feat_size": 8, "output_mode": 0})", 8, 0, 0, {}},
      {R"({"feat_size": 1, "output_mode": 1})", 1, 1, 0, {}},
      {R"({"output_mode": 0})", 256, 0, 0, {}},
      {R"({"feat_size": 8, "output_mode": "0", "package_stage": 1.5})",
       8,
       1,
       0,
       {"package_stage", "output_mode"}},
  };
  const std::map<std::string, std::string> refusal_lines = {
      {"feat_size", "[ReadConfig] feat_size must be an integer from 1 to 65536, keeping 256\n"},
      {"package_stage", "[ReadConfig] package_stage must be an integer, keeping 0\n"},
      {"output_mode", "[ReadConfig] output_mode must be an integer, keeping 1\n"},
  };
  // Four values per object. They fit in feat_size 8 and 256 and are cut for feat_size 1, yet all
  // three objects are still counted.
  WarpDetections det(3, 1, 2, 2);
  for (const WarpperModuleCase& c : cases) {
    SCOPED_TRACE(c.params);
    log_.Clear();
    void* handle = Create(2, BusinessConfig("SUBFUNC_FEATUREWARPPER", c.params));
    ASSERT_NE(handle, nullptr);
    // Destroyed on every way out: a pool left behind holds the memory
    // handle the later tests make again.
    const std::unique_ptr<void, int32_t (*)(void*)> destroy(handle, &ocr_func_destroy);
    // Refusals are logged while the configuration is read, so they precede the success line.
    std::vector<LogLine> lines;
    for (const char* member : c.refused) lines.push_back({"Error", refusal_lines.at(member)});
    lines.push_back({"Always", "ocr_func hndl created success.\n"});
    EXPECT_EQ(Lines(), lines);
    // Reaches through the pool to the operator that the module created, to compare the settings it
    // really uses.
    const auto* func = dynamic_cast<const SubfuncFeatureWarpper*>(
        static_cast<OcrFuncHandle*>(handle)->pool->func.get());
    ASSERT_NE(func, nullptr);
    EXPECT_EQ(func->feat_size(), c.feat_size);
    EXPECT_EQ(func->output_mode(), c.output_mode);
    EXPECT_EQ(func->package_stage(), c.package_stage);
    // More frames than the pool holds, each with the mode's output only.
    const char* out_name = c.output_mode == 0 ? "w.func_out" : "w.oc_out";
    // Three frames meet a pool of two. The output map dies at the end of each iteration and lets
    // go of its record, so a later frame can get one.
    for (int frame = 0; frame < 3; ++frame) {
      std::vector<qvpipe::OperatorDataMap> inputs(1);
      inputs[0]["det.od_out"] = WarpBorrow(&det.od);
      std::vector<qvpipe::OperatorDataMap> outputs(1);
      // The caller names the output and leaves it null; the module puts the record there.
      outputs[0][out_name] = nullptr;
      ASSERT_EQ(ocr_func_process(handle, &inputs, &outputs), 0) << frame;
      const void* record = outputs[0][out_name].get();
      // The modes have different record types, so the cast has to follow the mode before obj_num
      // can be read.
      const int32_t count = c.output_mode == 0
                                ? static_cast<const qvpipe_output_func_ocr_t*>(record)->obj_num
                                : static_cast<const qvpipe_output_oc_t*>(record)->obj_num;
      EXPECT_EQ(count, 3) << frame;
    }
  }
}

// A mode without a record still fails the creation, whatever else the
// configuration refused.
TEST_F(FeatureWarpperTest, ModeWithoutRecordFailsTheCreation) {
  // Writes the configuration and calls ocr_func_create directly, because the return code is
  // checked as well as the handle.
  dir_.Write(kConfigName,
             BusinessConfig("SUBFUNC_FEATUREWARPPER", R"({"feat_size": 0, "output_mode": 2})"));
  CreateBlock block(dir_.path(), kConfigName, 2);
  void* handle = nullptr;
  EXPECT_EQ(ocr_func_create(&handle, block.get()), -1);
  EXPECT_EQ(handle, nullptr);
  // Reached with a handle just when the expectation above has failed; freeing it keeps a pool from
  // leaking into later tests.
  if (handle != nullptr) ocr_func_destroy(handle);
  // The bad feat_size alone falls back to 256. Creation ends at the first record, number 0 of 2,
  // since mode 2 has none.
  EXPECT_EQ(
      Lines(),
      (std::vector<LogLine>{
          {"Error", "[ReadConfig] feat_size must be an integer from 1 to 65536, keeping 256\n"},
          {"Error", "alloc output mem 0 of 2 failed!\n"}}));
}

// The failed memory handle makes creation fail, and a later allocation returns null instead of
// using the missing handle.
TEST_F(FeatureWarpperTest, MemoryHandleFailureIsReturned) {
  SubfuncFeatureWarpper func;
  platform_sim::fail_next(platform_sim::Call::kSysInit, 0x4321);
  EXPECT_NE(func.SetCreateParams(&block_), 0);
  EXPECT_EQ(
      Lines(),
      (std::vector<LogLine>{{"Error", "[SetCreateParams] QVIVS_SDK_Utils_Mem_Create failed\n"}}));
  EXPECT_EQ(func.AllocOutputMem(), nullptr);
}

TEST_F(FeatureWarpperTest, ClassificationRecordLayout) {
  Make(R"("feat_size": 8)");
  EXPECT_EQ(Oc()->service_type, 15);
  // The first and the last of the 256 entries, to show that the whole array is laid out.
  for (int i : {0, 255}) {
    EXPECT_EQ(Oc()->meta_attr[i].attr_num, 1);
    auto* attr = static_cast<qvpipe_attr_custom_t*>(Oc()->meta_attr[i].attr_array[0]);
    EXPECT_EQ(attr->size, 32u);
    EXPECT_EQ(attr->struct_type, 6u);
    EXPECT_EQ(attr->label, 44);
    // A feature takes 40 bytes before its values and 4 per value: 40 + 8 * 4 = 72.
    EXPECT_EQ(Feat(i)->length, 72);
    const int labels[] = {135, 2, 0, 0};
    for (int k = 1; k < 5; ++k) {
      EXPECT_EQ(Multi(i, k).size, 64u);
      EXPECT_EQ(Multi(i, k).struct_type, 3u);
      EXPECT_EQ(Multi(i, k).length, 1);
      EXPECT_EQ(Multi(i, k).value_limit, labels[k - 1]);
    }
  }
  // More than ten blocks per entry on average, counted under the name the function allocates with.
  EXPECT_GT(LiveBlocksOf("qbfm_warpper"), 256 * 10);
}

TEST_F(FeatureWarpperTest, StageZeroPackagesClassesAndUnitFeature) {
  Make(R"("feat_size": 16, "feat_version": 321)");
  WarpDetections det(2, 3, 2, 2);
  EXPECT_EQ(Run(&det, "w.oc_out"), 0);
  EXPECT_EQ(Oc()->obj_num, 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The feature and the two classes. The allocated record has further attributes, which are not
    // counted here.
    EXPECT_EQ(Oc()->meta_attr[i].attr_num, 3);
    EXPECT_EQ(Oc()->meta_attr[i].source_info, &det.sources[i]);
    EXPECT_EQ(Multi(i, 1).values[0], 10 + i);
    EXPECT_EQ(Multi(i, 2).values[0], 20 + i);
    float confidence = 0;
    std::memcpy(&confidence, Multi(i, 2).confs, 4);
    EXPECT_EQ(confidence, 100.0f);
    // The length follows the blob, not feat_size: 12 values give 40 + 48 = 88, where 16 would give
    // 104.
    EXPECT_EQ(Feat(i)->length, 88);
    const auto* head = reinterpret_cast<const qvpipe_feat_block_head_t*>(Feat(i)->pfeat);
    EXPECT_EQ(head->length, 88u);
    EXPECT_EQ(head->kind, 1u);
    EXPECT_EQ(head->flag, 1);
    EXPECT_EQ(head->version, 321);
    EXPECT_EQ(head->value_bytes, 48u);
    // The values start right after the 40 bytes counted in the length.
    const auto* values = reinterpret_cast<const float*>(Feat(i)->pfeat + 40);
    float norm = 0;
    for (int k = 0; k < 12; ++k) norm += values[k] * values[k];
    EXPECT_NEAR(norm, 1.0f, 1e-5f);
    // Scaling to unit length keeps ratios, so 12 to 1 in the blob stays 12. This also holds for
    // the second object, whose values are doubled.
    EXPECT_FLOAT_EQ(values[11] / values[0], 12.0f);
  }
}

TEST_F(FeatureWarpperTest, StageOneUsesTheObjectAndOnlyTheFeature) {
  Make(R"("feat_size": 16, "package_stage": 1)");
  WarpDetections det(1, 3, 2, 2, 2);
  det.objects[0].source_info = nullptr;  // not needed in this stage
  EXPECT_EQ(Run(&det, "w.oc_out"), 0);
  EXPECT_EQ(Oc()->meta_attr[0].attr_num, 1);
  // This stage links the detected object itself, where stage 0 links the object's source record.
  EXPECT_EQ(Oc()->meta_attr[0].source_info, &det.objects[0]);
  // The second blob (values twice the first) ends in the output.
  const auto* values = reinterpret_cast<const float*>(Feat(0)->pfeat + 40);
  // The squares of 1 to 12 add up to 650. With doubled values the norm is 2 * sqrt(650), so the
  // first value becomes about 0.039.
  EXPECT_FLOAT_EQ(values[0], 2.0f / (2.0f * std::sqrt(650.0f)));
}

TEST_F(FeatureWarpperTest, MissingPartsStopThePackagingButNotTheFrame) {
  Make(R"("feat_size": 16)");
  WarpDetections det(3, 1, 2, 2);
  // Breaks the middle object, so the test can tell what came before the stop from what comes after
  // it.
  det.sources[1].struct_type = 7;
  EXPECT_EQ(Run(&det, "w.oc_out"), 0);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "[PackageOCout] Source Pointer is NULL"}}));
  EXPECT_EQ(Oc()->obj_num, 3);
  // Object 0 was packaged with 4 values: 40 + 16 = 56. Object 2 still has the length set at
  // allocation, 40 + 16 * 4 = 104.
  EXPECT_EQ(Feat(0)->length, 56);
  EXPECT_EQ(Feat(2)->length, 104);  // never reached
  log_.Clear();
  det.sources[1].struct_type = 6;
  // Now the input is whole again and the fault is in the output record.
  static_cast<qvpipe_attr_custom_t*>(Oc()->meta_attr[1].attr_array[0])->label = 45;
  EXPECT_EQ(Run(&det, "w.oc_out"), 0);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Error", "[PackageOCout] Custom Attr Pointer is NULL"}}));
  // Put back before TearDown() hands the record to ReleaseOutputMem().
  static_cast<qvpipe_attr_custom_t*>(Oc()->meta_attr[1].attr_array[0])->label = 44;
}

TEST_F(FeatureWarpperTest, LongBlobIsCutAndZeroFeatureStaysZero) {
  Make(R"("feat_size": 4)");
  WarpDetections det(1, 3, 2, 2);
  std::fill(det.values[0].begin(), det.values[0].end(), 0.0f);
  // 1e-60 is far below the smallest float, so the norm comes out as 0 and dividing by it would
  // give no finite value.
  det.values[0][1] = 1e-30f;  // its square underflows
  SetLevel(ALG_LOG_WARNING);
  EXPECT_EQ(Run(&det, "w.oc_out"), 0);
  EXPECT_EQ(
      Lines(),
      (std::vector<LogLine>{{"Warning", "[Package] blob values 12 > feat_size 4, copying 4\n"}}));
  EXPECT_EQ(Feat(0)->length, 56);
  const auto* values = reinterpret_cast<const float*>(Feat(0)->pfeat + 40);
  // This includes value 1, which was 1e-30 in the blob.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(values[k], 0.0f);
}

TEST_F(FeatureWarpperTest, FeatureBlocksOfModeZero) {
  Make(R"("feat_size": 16, "output_mode": 0)");
  EXPECT_EQ(Func()->service_type, 24);
  EXPECT_EQ(Block(255).size, 128u);
  // Room for 16 floats, 64 bytes. Blocks of this mode count just the values, without the 40 bytes
  // in front.
  EXPECT_EQ(Block(255).length, 64);
  WarpDetections det(2, 3, 2, 2, 2);
  EXPECT_EQ(Run(&det, "w.func_out"), 0);
  EXPECT_EQ(Func()->obj_num, 2);
  EXPECT_EQ(Func()->objects[1].coarse_type, 11);
  EXPECT_EQ(Func()->objects[1].sub_type, 21);
  EXPECT_EQ(Block(1).length, 48);
  EXPECT_EQ(Block(1).kind, 1);
  EXPECT_EQ(Block(1).layout, 0);
  // values[3] is the second blob of object 1 (1 * 2 + 1). It arrives unscaled, unlike the unit
  // features of mode 1.
  EXPECT_EQ(std::vector<float>(Block(1).data, Block(1).data + 12),
            std::vector<float>(det.values[3].begin(), det.values[3].begin() + 12));
  det.objects[0].source_info = nullptr;
  EXPECT_EQ(Run(&det, "w.func_out"), 0);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "[PackageFuncout] Source Pointer is NULL"}}));
  log_.Clear();
  det.objects[0].source_info = &det.sources[0];
  // The label in the record is checked on each frame, so it has to be 125 again for later use.
  static_cast<qvpipe_attr_custom_t*>(Func()->objects[0].attr_array[0])->label = 1;
  EXPECT_EQ(Run(&det, "w.func_out"), 0);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "[PackageFuncout] Attr Pointer is NULL"}}));
  static_cast<qvpipe_attr_custom_t*>(Func()->objects[0].attr_array[0])->label = 125;
}

TEST_F(FeatureWarpperTest, StreamsAndMissingRecords) {
  Make(R"("feat_size": 16)");
  WarpDetections det(1, 1, 2, 2);
  // Other tests have det.od_out and w.oc_out accepted, so the refusal comes from x.frame.
  qvpipe::OperatorDataMap input{{"det.od_out", WarpBorrow(&det.od)}, {"x.frame", nullptr}};
  qvpipe::OperatorDataMap output{{"w.oc_out", WarpBorrow(record_)}};
  EXPECT_EQ(func_->Process(input, output), -2);
  qvpipe::OperatorDataMap good{{"det.od_out", WarpBorrow(&det.od)}, {"frame", nullptr}};
  qvpipe::OperatorDataMap bad_out{{"w.os_out", WarpBorrow(record_)}};
  EXPECT_EQ(func_->Process(good, bad_out), -2);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "input_type_name not supported\n"},
                                           {"Error", "input_type_name not supported\n"}}));
  log_.Clear();
  EXPECT_EQ(Run(nullptr, "w.oc_out"), -2);
  // func_out is a known name, but mode 1 needs oc_out. That gives the same line as a missing
  // input.
  EXPECT_EQ(Run(&det, "w.func_out"), -2);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{
                         {"Error", "[Process] od_out or the output of out_mode 1 is NULL !!!\n"},
                         {"Error", "[Process] od_out or the output of out_mode 1 is NULL !!!\n"}}));
}

TEST_F(FeatureWarpperTest, MoreThanCapacityFeaturesAreCut) {
  Make(R"("feat_size": 4)");
  WarpDetections det(300, 1, 1, 1);
  // The surplus 44 features are dropped, and the frame still returns 0.
  EXPECT_EQ(Run(&det, "w.oc_out"), 0);
  EXPECT_EQ(Oc()->obj_num, 256);
}

TEST_F(FeatureWarpperTest, RegisteredUnderItsKey) {
  ASSERT_NE(FindSubfuncFactory("SUBFUNC_FEATUREWARPPER"), nullptr);
  std::unique_ptr<FuncBase> func(FindSubfuncFactory("SUBFUNC_FEATUREWARPPER")());
  EXPECT_NE(dynamic_cast<SubfuncFeatureWarpper*>(func.get()), nullptr);
  // The module fills its pool through the handle and frees it again.
  void* handle = Create(2, R"({"alg_name": "SUBFUNC_FEATUREWARPPER",
      "alg_params": {"feat_size": 4}})");
  ASSERT_NE(handle, nullptr);
  // Both records wait in the queue right after creation, before a frame has taken one.
  EXPECT_EQ(QueueCount(handle), 2);
  EXPECT_EQ(ocr_func_destroy(handle), 0);
}

// Seeded dims (0 to huge) and counts: nothing outside the buffers (asan).
TEST_F(FeatureWarpperTest, SeededBlobsStayInside) {
  const unsigned seed = 1189;
  std::mt19937 rng(seed);
  SCOPED_TRACE(seed);
  Make(R"("feat_size": 8)");
  for (int round = 0; round < 100; ++round) {
    // No to four objects with one or two blobs each, so frames without objects occur too.
    WarpDetections det(static_cast<int32_t>(rng() % 5), 1, 2, 2,
                       1 + static_cast<int32_t>(rng() % 2));
    for (qvpipe_tensor_t& t : det.tensors) {
      // The cast yields huge and negative channel counts. Copies are cut to feat_size, 8 floats
      // here, and the blob buffers hold 64, so even a false count must not lead outside them.
      if (rng() % 3 == 0) t.channels = static_cast<int32_t>(rng());
      if (rng() % 5 == 0) t.height = 0;
    }
    // Drops the object count and leaves the feature count, so the two disagree.
    if (rng() % 4 == 0) det.od.num = 0;
    EXPECT_EQ(Run(&det, "w.oc_out"), 0);
  }
}

}  // namespace
}  // namespace subfunc_test
