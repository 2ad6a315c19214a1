// The signal, feature and augmentation steps inside an engine operator,
// configured from the operator's configuration text: test models copy what
// reaches them into feature tensors, the feature container carries them to
// the output records, and the tests read the records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_base.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_engine.h"
#include "feat_scene_fixture.h"
#include "ox_od_engine_fixture.h"
#include "qv_test/loader_inputs.h"
#include "qvivs_imgpreproc.h"
#include "records/qvivs_signal_1d.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"

namespace biz_signal_feat_engine_test {

// Each record's prepared values become its feature (1 x 1 x n).
class AlgTESTSIGNALVALUES : public AlgBASE {
 public:
  // Items and results are walked in parallel by index, so items must be at least as long as
  // results. The feature width is the number of values received, which lets a test see how many
  // values the steps before the model produced.
  int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) override {
    for (size_t i = 0; i < results.size(); ++i) {
      const std::vector<float>& values = items[i].raw_data;
      // The buffer has one element more than the values need, so an empty record still gets a real
      // allocation; the extra element is not counted in the feature's size. The array deleter is
      // needed because a shared_ptr<float> would otherwise release the memory with plain delete.
      std::shared_ptr<float> data(new float[values.size() + 1], std::default_delete<float[]>());
      std::copy(values.begin(), values.end(), data.get());
      results[i].oc_result = std::make_shared<item_oc_out_t>();
      results[i].oc_result->feats.push_back(
          item_feat_t{1, 1, static_cast<int32_t>(values.size()), data});
    }
    return 0;
  }
  // Forward has already filled oc_result, so there is nothing left to convert here.
  int32_t PostProcess(std::vector<item_alg_t>&) override { return 0; }
};
// The operator configuration refers to this class as "TESTSIGNALVALUES", without the Alg prefix;
// the two must stay in step when either is renamed.
REGISTER_OPERATOR_CLASS(AlgBASE, AlgTESTSIGNALVALUES);

// A 2 x 1 x 2 map per record: channel 0 is [3, 4], channel 1 [4, 3].
class AlgTESTFEATMAP : public AlgBASE {
 public:
  int32_t Forward(std::vector<item_in_t>&, std::vector<item_alg_t>& results) override {
    for (item_alg_t& entry : results) {
      // Values lie channel after channel. Each position pairs a 3 with a 4 across the channels,
      // and each channel does so along its width, so a norm taken either way is 5 and gives
      // exactly 0.6 and 0.8.
      std::shared_ptr<float> data(new float[4]{3.0f, 4.0f, 4.0f, 3.0f},
                                  std::default_delete<float[]>());
      entry.oc_result = std::make_shared<item_oc_out_t>();
      entry.oc_result->feats.push_back(item_feat_t{2, 1, 2, data});
    }
    return 0;
  }
  int32_t PostProcess(std::vector<item_alg_t>&) override { return 0; }
};
REGISTER_OPERATOR_CLASS(AlgBASE, AlgTESTFEATMAP);

// 128 values of k + 1 for the k-th record of a call, with the record's
// picture size recorded.
class AlgTESTAUGFEATS : public AlgBASE {
 public:
  int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) override {
    for (size_t i = 0; i < results.size(); ++i) {
      std::shared_ptr<float> data(new float[128], std::default_delete<float[]>());
      // The fill value depends on the record's place in the call, so the order of the copies can
      // still be read from the output.
      for (int v = 0; v < 128; ++v) data.get()[v] = static_cast<float>(i + 1);
      results[i].oc_result = std::make_shared<item_oc_out_t>();
      results[i].oc_result->feats.push_back(item_feat_t{1, 1, 128, data});
      // Sizes are appended and not reset here, so they pile up over calls until a test clears the
      // list.
      sizes.emplace_back(items[i].image.image_info.width, items[i].image.image_info.height);
    }
    return 0;
  }
  int32_t PostProcess(std::vector<item_alg_t>&) override { return 0; }

  // Static because the engine creates the model from the configuration and the test holds no
  // pointer to that instance.
  static std::vector<std::pair<int32_t, int32_t>> sizes;
};
std::vector<std::pair<int32_t, int32_t>> AlgTESTAUGFEATS::sizes;
REGISTER_OPERATOR_CLASS(AlgBASE, AlgTESTAUGFEATS);

// Follows the object's first attribute to its custom payload and on to the feature. The casts are
// unchecked, so the object must carry at least one attribute of this kind. The reference points to
// data reached through the record, so keep the record while using it.
const qvivs_alg_cbir_p_feat_t& FeatureOfChainObject(const qvpipe_oc_object_t& object) {
  const auto* attribute = static_cast<const qvpipe_attr_custom_t*>(object.attr_array[0]);
  return *static_cast<const qvivs_alg_cbir_p_feat_output_t*>(attribute->payload)->value;
}

// The float values after the head of each object's feature.
std::vector<std::vector<float>> ChainFeatures(const qvpipe_output_oc_t& record) {
  std::vector<std::vector<float>> features;
  for (int32_t i = 0; i < record.obj_num; ++i) {
    const qvivs_alg_cbir_p_feat_t& feature = FeatureOfChainObject(record.meta_attr[i]);
    // The stored length is in bytes and includes the head. For the augmented blob below, (40 +
    // 2048 - 40) / 4 gives 512 values.
    const size_t count = (feature.length - QVPIPE_FEAT_BLOCK_HEAD_SIZE) / sizeof(float);
    std::vector<float> values(count);
    // The values are copied out bytewise, so the result needs no float alignment in the blob and
    // stays valid after the record is released.
    std::memcpy(values.data(), feature.pfeat + QVPIPE_FEAT_BLOCK_HEAD_SIZE, count * sizeof(float));
    features.push_back(values);
  }
  return features;
}

class BizSignalFeatEngineTest : public ox_test::OxOdEngineTest {
 protected:
  // Runs the inputs, one output record each; the records (null when
  // missing, with a failure).
  std::vector<std::shared_ptr<void>> Run(std::vector<qvpipe::OperatorDataMap> inputs) {
    std::vector<qvpipe::OperatorDataMap> outputs(inputs.size());
    // The null entry names the wanted output; process puts the record in its place.
    for (qvpipe::OperatorDataMap& output : outputs) output["oc_out"] = nullptr;
    // EXPECT is used because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(ops_.process(handle_, &inputs, &outputs), 0);
    std::vector<std::shared_ptr<void>> records;
    for (qvpipe::OperatorDataMap& output : outputs) {
      EXPECT_NE(output.begin()->second, nullptr);
      records.push_back(output.begin()->second);
    }
    return records;
  }
  // The returned reference does not keep the record alive; the caller must hold the shared pointer
  // for as long as it reads.
  static const qvpipe_output_oc_t& Oc(const std::shared_ptr<void>& record) {
    return *static_cast<const qvpipe_output_oc_t*>(record.get());
  }
};

// One sensor channel's record: three amplitudes and three phases.
struct ChainChannelSignal {
  // The record stores raw pointers into the two vectors, so they must not be resized and this
  // object must outlive every use of the record. A copy of the object would share the record,
  // still pointing into the first object's vectors.
  ChainChannelSignal(int32_t channel, std::vector<uint32_t> a, std::vector<uint32_t> p)
      : amps(std::move(a)), phases(std::move(p)), record(std::make_shared<qvivs_signal_1d_t>()) {
    std::memset(record.get(), 0, sizeof(qvivs_signal_1d_t));
    record->size = QVIVS_SIGNAL_1D_SIZE;
    record->signal_type = QVIVS_SIGNAL_1D_TYPE_RECORD;
    record->channel_id = channel;
    // The sample count comes from the amplitudes alone, so the phases must have at least as many
    // entries.
    record->freq_samples = static_cast<int32_t>(amps.size());
    record->samples = amps.data();
    record->phases = phases.data();
  }
  qvpipe::OperatorDataMap Input() const {
    qvpipe::OperatorDataMap input;
    input["distribute.frame_signal"] = record;
    return input;
  }
  std::vector<uint32_t> amps;
  std::vector<uint32_t> phases;
  std::shared_ptr<qvivs_signal_1d_t> record;
};

TEST_F(BizSignalFeatEngineTest, SignalChannelsArePreparedFilteredAndCentred) {
  dir_.Write("op.json", R"({"param": {"model_type": "TESTOX", "dataloader_type": "RAWDATA",
    "alg": {"type": "TESTSIGNALVALUES", "param": {}},
    "mem_que": {"type": "REID", "meta_num": 2, "feature_size": 64},
    "biz": [{"type": "SIGNALPREPROCESS",
             "param": {"length": 3, "amp_thresh": 300, "phase_offset": 100}},
            {"type": "SIGNALAMPFILTER", "param": {"thresh": 300}},
            {"type": "SIGNALCENTRALIZE"}]},
    "general": {"models": ["a.nnx"]}})");
  base_.max_frame_depth = 3;  // one pooled record per channel of the call
  ASSERT_EQ(ops_.create(&handle_, &tag_), 0);
  // This channel also holds an amplitude of 200, so a single value under 300 does not drop a
  // record while the peak, 800, is above it.
  const ChainChannelSignal kept(3, {400, 800, 200}, {100, 200, 600});
  const ChainChannelSignal quiet(4, {250, 100, 50}, {100, 200, 600});     // peak under 300
  // Only the first phase differs from the kept channel, so the phases alone decide that this one
  // is dropped.
  const ChainChannelSignal spread(5, {400, 800, 200}, {1000, 200, 600});  // phase 900 in the spread
  const auto records = Run({kept.Input(), quiet.Input(), spread.Input()});
  ASSERT_EQ(records.size(), 3u);
  const std::vector<std::vector<float>> features = ChainFeatures(Oc(records[0]));
  ASSERT_EQ(features.size(), 1u);
  // Amplitudes / 800 and phases - 100, less their mean (the resampling
  // steps a hair short of each sample: within 0.01).
  const std::vector<float> prepared = {0.5f, 1.0f, 0.25f, 0.0f, 100.0f, 500.0f};
  // One mean is taken over amplitudes and phases together: 601.75 / 6 is about 100.29, so the
  // first value is expected near -99.79 and the last near 399.71.
  const float mean = (0.5f + 1.0f + 0.25f + 0.0f + 100.0f + 500.0f) / 6.0f;
  ASSERT_EQ(features[0].size(), prepared.size());
  for (size_t i = 0; i < prepared.size(); ++i) {
    EXPECT_NEAR(features[0][i], prepared[i] - mean, 0.01f) << i;
  }
  // A dropped channel still yields its output record, only without objects, so records keep the
  // positions of their inputs.
  EXPECT_EQ(Oc(records[1]).obj_num, 0);
  EXPECT_EQ(Oc(records[2]).obj_num, 0);
}

// A frame whose picture extension announces scenes (type, sub type).
class ChainSceneFrame {
 public:
  explicit ChainSceneFrame(const std::vector<std::pair<int32_t, int32_t>>& scenes)
      : frame_(qv_test::LoaderPicture(64, 64, 0)), scenes_(2, scenes) {
    // The scenes are a member beside the frame so that what the extension refers to lives as long
    // as this object.
    frame_->extension = scenes_.Extension();
  }
  qvpipe::OperatorDataMap Input() const {
    qvpipe::OperatorDataMap input;
    input["distribute.frame"] = frame_;
    return input;
  }

 private:
  std::shared_ptr<qvvis_pic_v2_t> frame_;
  feat_scene_test::SceneFrame scenes_;
};

TEST_F(BizSignalFeatEngineTest, AnnouncedFramesGiveNormalisedFeatures) {
  struct Case {
    const char* what;
    // Spliced into the configuration as the second step, after the scene filter.
    const char* norm_step;
    std::vector<float> feature;
  };
  // Across channels, position 0 holds (3, 4) and position 1 holds (4, 3), which become (0.6, 0.8)
  // and (0.8, 0.6), listed channel by channel. The split keeps only channel 0, [3, 4] / 5, hence
  // two values instead of four.
  const Case cases[] = {
      {"per position across channels", R"({"type": "L2NORM"})", {0.6f, 0.8f, 0.8f, 0.6f}},
      {"first plane at unit length",
       R"({"type": "CLIPGLFEATSPLIT", "param": {"need_split_feat": 1}})",
       {0.6f, 0.8f}},
  };
  // Two entries of the wanted scene (40, 3): two copies of the frame.
  const ChainSceneFrame frame({{40, 3}, {41, 3}, {40, 2}, {40, 3}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own configuration, so the operator of the previous case is destroyed and a
    // new one created after the file is rewritten.
    if (handle_ != nullptr) ops_.destroy(handle_);
    handle_ = nullptr;
    dir_.Write("op.json", std::string(R"({"param": {"model_type": "TESTOX",
      "dataloader_type": "COMMON", "alg": {"type": "TESTFEATMAP", "param": {}},
      "mem_que": {"type": "REID", "meta_num": 4, "feature_size": 64},
      "biz": [{"type": "AISCFEFILTER", "param": {"clip_image_feat_type": 3}}, )") +
                              c.norm_step + R"(]}, "general": {"models": ["a.nnx"]}})");
    ASSERT_EQ(ops_.create(&handle_, &tag_), 0);
    const auto records = Run({frame.Input()});
    ASSERT_EQ(records.size(), 1u);
    const std::vector<std::vector<float>> features = ChainFeatures(Oc(records[0]));
    // Entries (41, 3) and (40, 2) each miss the wanted scene in one part and add nothing; the
    // first and last entries give one feature each.
    ASSERT_EQ(features.size(), 2u);
    for (const std::vector<float>& feature : features) {
      ASSERT_EQ(feature.size(), c.feature.size());
      for (size_t i = 0; i < feature.size(); ++i) EXPECT_NEAR(feature[i], c.feature[i], 1e-6f);
    }
  }
}

// A 640 x 360 nv12 picture of the SDK and the frame record over it.
class ChainAugFrame {
 public:
  ChainAugFrame() {
    QVIVS_ImageCreateEmpty(&picture_, 640, 360, QVIVS_COLORSPACE_NV12, QVIVS_IMAGE_MEM_FLAG_DEVICE);
    const qvivs_pic_img_info_t& info = picture_.image_info;
    auto* y = static_cast<uint8_t*>(picture_.buffer_addr1.addr1);
    for (int32_t r = 0; r < info.height; ++r) {
      // Rows are addressed by stride, which may be larger than the width. The gradient wraps at
      // 256: row 100, column 100 gives 300 & 0xff = 44.
      for (int32_t c = 0; c < info.width; ++c) y[r * info.stride + c] = (r + 2 * c) & 0xff;
    }
    auto* uv = static_cast<uint8_t*>(picture_.buffer_addr1.addr2);
    // NV12 keeps interleaved chroma at half height, with as many bytes per row as the picture is
    // wide; 128 is neutral colour.
    for (int32_t r = 0; r < info.height / 2; ++r) {
      for (int32_t c = 0; c < info.width; ++c) uv[r * info.uv_stride + c] = 128;
    }
    frame_ = std::make_shared<qvvis_pic_v2_t>();
    std::memset(frame_.get(), 0, sizeof(qvvis_pic_v2_t));
    frame_->size = QVVIS_PIC_V2_SIZE;
    frame_->width = info.width;
    frame_->height = info.height;
    frame_->stride = info.stride;
    frame_->uv_stride = info.uv_stride;
    frame_->color_space = info.color_space;
    // The frame borrows the picture's planes and owns none of them, so it must not be used after
    // this object is destroyed.
    frame_->buffer_addr1.addr1 = picture_.buffer_addr1.addr1;
    frame_->buffer_addr1.addr2 = picture_.buffer_addr1.addr2;
    frame_->buffer_addr2.addr1 = picture_.buffer_addr2.addr1;
    frame_->buffer_addr2.addr2 = picture_.buffer_addr2.addr2;
  }
  ~ChainAugFrame() { QVIVS_ImageDestroy(&picture_); }
  // A copy would hold the same picture, and both destructors would destroy it.
  ChainAugFrame(const ChainAugFrame&) = delete;
  ChainAugFrame& operator=(const ChainAugFrame&) = delete;
  qvpipe::OperatorDataMap Input() const {
    qvpipe::OperatorDataMap input;
    input["distribute.frame"] = frame_;
    return input;
  }

 private:
  qvivs_pic_img_t picture_ = qvivs_pic_img_t();
  std::shared_ptr<qvvis_pic_v2_t> frame_;
};

// Four flipped copies reach the model; their features leave as one blob in
// the first object, through pooled records used again and again (the blob
// of one call is released with the record: asan sees any leak).
TEST_F(BizSignalFeatEngineTest, AugmentedCopiesLeaveAsOneBlobThroughThePool) {
  // A feature_size of 512 is the byte size of one copy's feature, 128 floats of 4 bytes; the blob
  // holds four of them.
  dir_.Write("op.json", R"({"param": {"model_type": "TESTOX", "dataloader_type": "COMMON",
    "alg": {"type": "TESTAUGFEATS", "param": {}},
    "mem_que": {"type": "REID", "meta_num": 4, "feature_size": 512, "feature_version": 7},
    "biz": [{"type": "IMGAUG", "param": {"need_data_aug": 1, "data_aug_iters": 4}}]},
    "general": {"models": ["a.nnx"]}})");
  ASSERT_EQ(ops_.create(&handle_, &tag_), 0);
  const ChainAugFrame frame;
  // The same operator serves all rounds, so later rounds run on records that have been used
  // before.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Without this, the second round would find eight sizes instead of four.
    AlgTESTAUGFEATS::sizes.clear();
    const auto records = Run({frame.Input()});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(AlgTESTAUGFEATS::sizes, (std::vector<std::pair<int32_t, int32_t>>(4, {640, 360})));
    const qvpipe_output_oc_t& oc = Oc(records[0]);
    ASSERT_EQ(oc.obj_num, 1);
    const qvivs_alg_cbir_p_feat_t& blob = FeatureOfChainObject(oc.meta_attr[0]);
    ASSERT_EQ(blob.length, 40 + 4 * 512);
    qvpipe_feat_block_head_t head;
    std::memcpy(&head, blob.pfeat, sizeof(head));
    EXPECT_EQ(head.length, 40u + 4 * 512);
    EXPECT_EQ(head.flag, 4);
    EXPECT_EQ(head.version, 24001);
    EXPECT_EQ(head.value_bytes, 4u * 512);
    const std::vector<std::vector<float>> features = ChainFeatures(oc);
    ASSERT_EQ(features[0].size(), 4u * 128);
    // Values 0 to 127 must be 1, 128 to 255 must be 2, and so on up to 4, which shows that the
    // copies are joined whole and in the order the model saw them.
    for (size_t i = 0; i < features[0].size(); ++i) {
      ASSERT_EQ(features[0][i], static_cast<float>(i / 128 + 1)) << i;
    }
  }
}

}  // namespace biz_signal_feat_engine_test
