#include "business_steps/biz_signal_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"
#include "rapidjson/document.h"
#include "records/qvivs_signal_1d.h"

namespace biz_signal_steps_test {

using Lines = std::vector<ox_test::LogLine>;

rapidjson::Document SignalJson(const char* text) {
  rapidjson::Document doc;
  doc.Parse(text);
  return doc;
}

// Owns the sample arrays the signal records of a test point at.
class SignalSource {
 public:
  // A record of `channel` with M = `per_freq` samples per frequency.
  item_in_t Record(int32_t channel, int32_t per_freq, std::vector<uint32_t> amps,
                   std::vector<uint32_t> phases) {
    amps_.push_back(std::make_shared<std::vector<uint32_t>>(std::move(amps)));
    phases_.push_back(std::make_shared<std::vector<uint32_t>>(std::move(phases)));
    auto signal = std::make_shared<qvivs_signal_1d_t>();
    std::memset(signal.get(), 0, sizeof(*signal));
    signal->size = QVIVS_SIGNAL_1D_SIZE;
    signal->signal_type = QVIVS_SIGNAL_1D_TYPE_RECORD;
    signal->channel_id = channel;
    signal->freq_samples = per_freq;
    signal->samples = amps_.back()->data();
    signal->phases = phases_.back()->data();
    item_in_t item;
    item.rect_id = channel;
    item.custom_data = signal;
    return item;
  }
  // A record whose amplitudes are all `peak` (M = 2, one frequency).
  item_in_t Flat(int32_t channel, uint32_t peak) {
    return Record(channel, 2, {peak, peak}, {0, 0});
  }

 private:
  std::vector<std::shared_ptr<std::vector<uint32_t>>> amps_;
  std::vector<std::shared_ptr<std::vector<uint32_t>>> phases_;
};

std::vector<int32_t> SignalChannels(const std::vector<item_in_t>& items) {
  std::vector<int32_t> ids;
  for (const item_in_t& item : items) ids.push_back(item.rect_id);
  return ids;
}

class BizSignalStepsTest : public ox_test::OxLogTest {};

TEST_F(BizSignalStepsTest, ParamsAreReadAndLoggedInOrder) {
  BizSIGNALPREPROCESS step;
  const auto params = SignalJson(R"({"length": 3, "use_freq_num": 2, "amp_thresh": "x"})");
  EXPECT_EQ(0, step.ReadParams(params));
  EXPECT_EQ((Lines{{"Info", "param length : 3\n"},
                   {"Info", "param use_freq_num : 2\n"},
                   {"Error", "node name amp_thresh is not a int!\n"},
                   {"Warning", "node name if_local_max not found!\n"},
                   {"Warning", "node name phase_offset not found!\n"}}),
            TakeLines());
}

TEST_F(BizSignalStepsTest, LengthOrFrequenciesBelowOneFailReading) {
  for (const char* text : {R"({"length": 0})", R"({"use_freq_num": -1})"}) {
    BizSIGNALPREPROCESS step;
    EXPECT_EQ(-1, step.ReadParams(SignalJson(text))) << text;
    const Lines lines = TakeLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("Error", lines.back().first) << text;
  }
}

// 2 x length x use_freq_num floats per record: a product past the bound is
// refused while reading, before it can wrap size_t on a 32-bit target.
TEST_F(BizSignalStepsTest, PreparedValueCountIsBoundedWhenRead) {
  struct Case {
    const char* text;
    int32_t result;
    const char* error;
  };
  const Case cases[] = {
      {R"({"length": 268435456, "use_freq_num": 8})", -1,
       "length 268435456 with use_freq_num 8 makes more than 16777216 values\n"},
      {R"({"length": 2147483647, "use_freq_num": 2147483647})", -1,
       "length 2147483647 with use_freq_num 2147483647 makes more than 16777216 values\n"},
      {R"({"length": 8388609})", -1,
       "length 8388609 with use_freq_num 1 makes more than 16777216 values\n"},
      {R"({"length": 8388608})", 0, nullptr},
      {R"({"length": 1200, "use_freq_num": 8})", 0, nullptr},
  };
  for (const Case& c : cases) {
    BizSIGNALPREPROCESS step;
    EXPECT_EQ(c.result, step.ReadParams(SignalJson(c.text))) << c.text;
    const Lines lines = TakeLines();
    ASSERT_FALSE(lines.empty());
    if (c.error != nullptr) {
      EXPECT_EQ(lines.back(), (std::pair<std::string, std::string>{"Error", c.error})) << c.text;
    } else {
      EXPECT_NE("Error", lines.back().first) << c.text;
    }
  }
}

TEST_F(BizSignalStepsTest, PeakMustExceedThreshold) {
  BizSIGNALPREPROCESS step;
  ASSERT_EQ(0, step.ReadParams(SignalJson(R"({"length": 2})")));
  TakeLines();
  SignalSource source;
  std::vector<item_in_t> items;
  items.push_back(source.Record(1, 3, {7, 300, 2}, {0, 0, 0}));
  items.push_back(source.Record(2, 3, {301, 7, 2}, {0, 0, 0}));
  ASSERT_EQ(0, step.PreProcess(items));
  EXPECT_EQ((std::vector<int32_t>{2}), SignalChannels(items));
  EXPECT_EQ((Lines{{"Debug", "channel id: 1, max amp: 300\n"},
                   {"Debug", "channel id: 2, max amp: 301\n"}}),
            TakeLines());
}

TEST_F(BizSignalStepsTest, PeakSpansAllFrequenciesOnlyWhenSeveralAreUsed) {
  // M = 2; the larger sample sits in the second frequency.
  for (int32_t freqs : {1, 2}) {
    BizSIGNALPREPROCESS step;
    const std::string text = "{\"length\": 2, \"use_freq_num\": " + std::to_string(freqs) + "}";
    ASSERT_EQ(0, step.ReadParams(SignalJson(text.c_str())));
    TakeLines();
    SignalSource source;
    std::vector<item_in_t> items;
    items.push_back(source.Record(0, 2, {400, 400, 900, 900}, {0, 0, 0, 0}));
    ASSERT_EQ(0, step.PreProcess(items));
    const std::string peak = freqs == 1 ? "400" : "900";
    EXPECT_EQ((Lines{{"Debug", "channel id: 0, max amp: " + peak + "\n"}}), TakeLines());
  }
}

TEST_F(BizSignalStepsTest, ResamplesNormalisesAndShiftsEachFrequencyBlock) {
  BizSIGNALPREPROCESS step;
  ASSERT_EQ(0, step.ReadParams(SignalJson(
                   R"({"length": 3, "use_freq_num": 2, "amp_thresh": 0, "phase_offset": 10})")));
  SignalSource source;
  std::vector<item_in_t> items;
  // M = 5 per frequency: step 4 / 2.00001, the third value almost sample 4.
  items.push_back(source.Record(6, 5, {0, 100, 200, 300, 1000, 500, 500, 500, 500, 500},
                                {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  ASSERT_EQ(0, step.PreProcess(items));
  ASSERT_EQ(1u, items.size());
  const std::vector<float>& v = items[0].raw_data;
  ASSERT_EQ(12u, v.size());
  const float step_f = static_cast<float>(4.0 / 2.00001);
  const float w = std::ceil(2 * step_f) - 2 * step_f;  // weight of sample 3
  ASSERT_GT(w, 0.0f);
  // Block 0: amplitudes / 1000, then phases - 10.
  EXPECT_FLOAT_EQ(0.0f, v[0]);
  EXPECT_NEAR(200.0f / 1000, v[1], 1e-4);
  EXPECT_FLOAT_EQ((300 * w + 1000 * (1 - w)) / 1000, v[2]);
  EXPECT_GT(v[2], 0.9999f);
  EXPECT_FLOAT_EQ(0.0f, v[3]);
  EXPECT_NEAR(20.0f, v[4], 1e-3);
  EXPECT_FLOAT_EQ(40 * w + 50 * (1 - w) - 10, v[5]);
  // Block 1 reads the second frequency's samples.
  for (int i = 6; i < 9; ++i) EXPECT_FLOAT_EQ(0.5f, v[i]) << i;
  EXPECT_FLOAT_EQ(50.0f, v[9]);
  EXPECT_NEAR(70.0f, v[10], 1e-3);
  EXPECT_FLOAT_EQ(90 * w + 100 * (1 - w) - 10, v[11]);
}

TEST_F(BizSignalStepsTest, ResamplingStaysInsideTheSamples) {
  // Robustness: random M and L; asan catches a read past the last sample.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const int32_t m = 1 + static_cast<int32_t>(rng() % 1300);
    const int32_t l = 1 + static_cast<int32_t>(rng() % 1300);
    BizSIGNALPREPROCESS step;
    const std::string text = "{\"length\": " + std::to_string(l) + ", \"amp_thresh\": -1}";
    ASSERT_EQ(0, step.ReadParams(SignalJson(text.c_str())));
    SignalSource source;
    std::vector<uint32_t> amps(static_cast<size_t>(m));
    for (uint32_t& a : amps) a = rng() % 5000;
    std::vector<item_in_t> items;
    items.push_back(source.Record(0, m, amps, amps));
    ASSERT_EQ(0, step.PreProcess(items));
    ASSERT_EQ(1u, items.size());
    ASSERT_EQ(static_cast<size_t>(2 * l), items[0].raw_data.size());
  }
  TakeLines();
}

TEST_F(BizSignalStepsTest, SilentChannelKeepsItsAmplitudes) {
  BizSIGNALPREPROCESS step;
  ASSERT_EQ(0, step.ReadParams(SignalJson(R"({"length": 2, "amp_thresh": -1})")));
  SignalSource source;
  std::vector<item_in_t> items;
  items.push_back(source.Record(0, 2, {0, 0}, {3, 3}));
  ASSERT_EQ(0, step.PreProcess(items));
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ((std::vector<float>{0, 0, 3, 3}), items[0].raw_data);
}

TEST_F(BizSignalStepsTest, RecordsWithoutUsableSignalAreDropped) {
  BizSIGNALPREPROCESS step;
  ASSERT_EQ(0, step.ReadParams(SignalJson(R"({"length": 2, "amp_thresh": 0})")));
  TakeLines();
  SignalSource source;
  std::vector<item_in_t> items;
  items.emplace_back();  // no custom data
  items.push_back(source.Record(3, 0, {1}, {1}));
  items.push_back(source.Flat(4, 9));
  ASSERT_EQ(0, step.PreProcess(items));
  EXPECT_EQ((std::vector<int32_t>{4}), SignalChannels(items));
  EXPECT_EQ((Lines{{"Warning", "signal record without samples, dropped\n"},
                   {"Warning", "channel 3 has 0 samples per frequency, dropped\n"},
                   {"Debug", "channel id: 4, max amp: 9\n"}}),
            TakeLines());
}

TEST_F(BizSignalStepsTest, LocalMaximaKeepTheirEntries) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, uint32_t>> earlier;  // an earlier call's channels
    std::vector<std::pair<int32_t, uint32_t>> now;
    std::vector<int32_t> left;
  };
  const std::vector<Case> cases = {
      {"middle", {}, {{3, 10}, {4, 20}, {5, 15}}, {4}},
      {"right neighbour missing", {}, {{8, 50}}, {}},
      {"row ends",
       {},
       {{0, 9}, {1, 5}, {6, 5}, {7, 9}, {8, 9}, {9, 5}, {14, 5}, {15, 9}},
       {0, 7, 8, 15}},
      {"rows do not join", {}, {{7, 9}, {8, 9}}, {}},
      {"equal peaks", {}, {{2, 9}, {3, 9}, {4, 1}}, {}},
      {"earlier calls count", {{10, 99}, {12, 1}}, {{11, 50}}, {}},
      {"earlier calls complete", {{10, 1}, {12, 1}}, {{11, 50}}, {11}},
  };
  for (const Case& c : cases) {
    BizSIGNALPREPROCESS step;
    ASSERT_EQ(0,
              step.ReadParams(SignalJson(R"({"length": 2, "amp_thresh": 0, "if_local_max": 1})")));
    SignalSource source;
    std::vector<item_in_t> first;
    for (const auto& channel : c.earlier)
      first.push_back(source.Flat(channel.first, channel.second));
    ASSERT_EQ(0, step.PreProcess(first));
    std::vector<item_in_t> items;
    for (const auto& channel : c.now) items.push_back(source.Flat(channel.first, channel.second));
    ASSERT_EQ(0, step.PreProcess(items));
    std::vector<item_alg_t> batch(items.size());
    for (size_t i = 0; i < items.size(); ++i) batch[i].item = &items[i];
    ASSERT_EQ(0, step.PostProcess(batch));
    std::vector<int32_t> left;
    for (const item_alg_t& entry : batch) left.push_back(entry.item->rect_id);
    EXPECT_EQ(c.left, left) << c.what;
  }
  TakeLines();
}

TEST_F(BizSignalStepsTest, LocalMaximumFilterIsOffByDefault) {
  BizSIGNALPREPROCESS step;
  SignalSource source;
  std::vector<item_in_t> items;
  items.push_back(source.Flat(3, 400));
  items.push_back(source.Flat(4, 500));
  ASSERT_EQ(0, step.PreProcess(items));
  std::vector<item_alg_t> batch(2);
  batch[0].item = &items[0];
  batch[1].item = &items[1];
  ASSERT_EQ(0, step.PostProcess(batch));
  EXPECT_EQ(2u, batch.size());
  TakeLines();
}

TEST_F(BizSignalStepsTest, AmpFilterExaminesHalfThePlusOneValues) {
  struct Case {
    std::vector<float> values;
    bool kept;
  };
  const std::vector<Case> cases = {
      {{0, 400, 5, 5}, false},  {{0, 100, 5, 500}, true}, {{0, 301}, false},
      {{0, 300}, true},         {{1000}, true},           {{}, true},
      {{0, NAN, 900, 0}, true}, {{NAN, 900, 0, 0}, true},
  };
  BizSIGNALAMPFILTER step;
  ASSERT_EQ(0, step.ReadParams(SignalJson(R"({"thresh": 300})")));
  EXPECT_EQ((Lines{{"Info", "param thresh : 300\n"}}), TakeLines());
  std::vector<item_in_t> items(cases.size());
  std::vector<int32_t> expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    items[i].rect_id = static_cast<int32_t>(i);
    items[i].raw_data = cases[i].values;
    if (cases[i].kept) expected.push_back(static_cast<int32_t>(i));
  }
  ASSERT_EQ(0, step.PreProcess(items));
  EXPECT_EQ(expected, SignalChannels(items));
}

TEST_F(BizSignalStepsTest, CentralizeSubtractsTheMean) {
  // Made by name without configuration, as the engine does.
  const std::shared_ptr<BizBASE> step =
      CreateOperatorInstance<BizBASE>("BizSIGNALCENTRALIZE", nullptr);
  ASSERT_NE(nullptr, dynamic_cast<BizSIGNALCENTRALIZE*>(step.get()));
  std::vector<item_in_t> items(3);
  items[0].raw_data = {1, 2, 3};
  items[2].raw_data = {5};
  ASSERT_EQ(0, step->PreProcess(items));
  EXPECT_EQ((std::vector<float>{-1, 0, 1}), items[0].raw_data);
  EXPECT_TRUE(items[1].raw_data.empty());
  EXPECT_EQ((std::vector<float>{0}), items[2].raw_data);
}

}  // namespace biz_signal_steps_test
