// AlgVPSA against seeded random host input: database replies (counts,
// prompt types, subtypes, damaged buffers), control payloads (counts
// without arrays, null records) and local feature lists. Only the status
// codes are checked; the sanitizers check the memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algorithms/alg_vpsa.h"
#include "text_model_outputs.h"
#include "vpsa_fixture.h"

namespace alg_vpsa_robustness_test {

using qv_test::QbicFeature;
using qv_test::QbicReply;
using vpsa_test::CfgPayload;
using vpsa_test::DbPayload;
using vpsa_test::Picture;

// Each test builds a new algorithm per seed, draws its parameters and input from one generator
// seeded with that number, and compares the returned status with a short list of permitted ones.
// SCOPED_TRACE names the seed of a failure. The model runner and the scripted host come from the
// base fixture and serve all seeds of a test, so replies and outputs are set again before they are
// used.
class AlgVpsaRobustnessTest : public vpsa_test::VpsaTest {
 protected:
  // Both bounds are included. Every draw advances the generator, so adding or removing one changes
  // all later input of the same seed.
  static int32_t Pick(std::mt19937& rng, int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(rng);
  }
  QbicFeature RandomFeature(std::mt19937& rng) {
    QbicFeature feature;
    feature.prompt_type = Pick(rng, 0, 3);
    // One feature in four has object type 5 instead of 118, which the gathering only warns about.
    feature.label = Pick(rng, 0, 3) == 0 ? 5 : 118;
    feature.subtype = Pick(rng, 0, 4);
    feature.values.assign(static_cast<size_t>(Pick(rng, 0, 5)), 1.5f);
    // One feature in sixteen gets a size between -5 and 40 that need not agree with its values, so
    // negative and too small sizes both occur.
    if (Pick(rng, 0, 15) == 0) feature.data_size = Pick(rng, -5, 40);
    if (Pick(rng, 0, 15) == 0) feature.protocol = 2;
    if (Pick(rng, 0, 15) == 0) feature.version = 3;
    feature.null_buffer = Pick(rng, 0, 20) == 0;
    return feature;
  }
};

TEST_F(AlgVpsaRobustnessTest, RandomRepliesAndPayloadsGiveStatusesOnly) {
  // Besides 0 these are -2 for unusable databases or examples, -7002 for a null interface or
  // feature buffer, -11004 for a wrong protocol or feature version, -1041 for an unknown camera,
  // and -9, which the scripted host itself returns.
  const std::set<int32_t> allowed = {0, -2, -7002, -11004, -1041, -9};
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    // The new instance drops the camera tables of the seed before. The six rounds below share it
    // on purpose, so each gathering meets the state that earlier ones left, failed ones included.
    alg_ = std::make_unique<AlgVPSA>();
    alg_->SetSharedResource(resource_);
    alg_->SetModel(model_);
    // The model's shape is drawn apart from max_class_num, so semantic ids can pass either limit.
    // With a batch of 1 and two positive subtypes, the second has no place.
    SetPromptShape(Pick(rng, 1, 3), Pick(rng, 1, 3), Pick(rng, 1, 4));
    const int32_t entries = Pick(rng, 0, 5);
    // Whole floats only: 0, 4, 8, 12 or 16 bytes. Zero is included, as is a table of no entries.
    const int32_t feature_size = 4 * Pick(rng, 0, 4);
    ASSERT_EQ(
        Read(R"({"feature_size":)" + std::to_string(feature_size) + R"(,"max_obj_num_indb":)" +
             std::to_string(entries) + R"(,"max_prompt_num":)" + std::to_string(Pick(rng, -2, 8)) +
             R"(,"max_class_num":)" + std::to_string(Pick(rng, 1, 3)) +
             R"(,"enable_built_in_feat":0,"blob_height":2,"blob_width":2})"),
        0);
    host_.SetBufferBytes(static_cast<size_t>(feature_size) + 40);
    for (int round = 0; round < 6; ++round) {
      const int32_t camera = Pick(rng, 0, 2);
      std::vector<int32_t> ids;
      // The ids may repeat, and their number is drawn apart from that of the similarities, so the
      // two lists often differ in length.
      for (int32_t n = Pick(rng, 0, 4); n > 0; --n) ids.push_back(Pick(rng, 1, 5));
      std::vector<float> similarities;
      for (int32_t n = Pick(rng, 0, 4); n > 0; --n) {
        similarities.push_back(static_cast<float>(Pick(rng, -3, 3)) / 2.0f);
      }
      // Draws 3 and 4 reach the default branch and send no control, so the gathering then works on
      // the tables of earlier rounds.
      switch (Pick(rng, 0, 4)) {
        case 0: {
          prompt_test::QbicHandlePayload handle(Pick(rng, 0, 3) == 0 ? nullptr : host_.Interface(),
                                                camera);
          const int32_t ret = alg_->Control(1013, handle.bytes);
          EXPECT_TRUE(ret == 0 || ret == -7002) << ret;
          break;
        }
        case 1: {
          CfgPayload cfg(camera, {118, 0}, {Pick(rng, 0, 4), Pick(rng, 0, 4)}, ids);
          // The count is cut below the two entries the payload holds. The draws after it do the
          // opposite and give a count whose array is null.
          if (Pick(rng, 0, 3) == 0) cfg.info.obj_num = 1;
          if (Pick(rng, 0, 5) == 0) {
            cfg.info.obj_type = nullptr;
            cfg.info.obj_num = 7;
          }
          if (Pick(rng, 0, 5) == 0) {
            cfg.info.db_id = nullptr;
            cfg.info.db_num = 9;
          }
          EXPECT_EQ(alg_->Control(1014, Pick(rng, 0, 8) == 0 ? nullptr : &cfg.info), 0);
          break;
        }
        case 2: {
          DbPayload dbs(camera, ids, similarities);
          if (Pick(rng, 0, 5) == 0) {
            dbs.info.db = nullptr;
            dbs.info.db_num = 3;
          }
          EXPECT_EQ(alg_->Control(1012, Pick(rng, 0, 8) == 0 ? nullptr : &dbs.info), 0);
          break;
        }
        default:
          break;
      }
      // Ids 1 to 5 are all that the lists above can name, so no reply of the previous round
      // remains.
      for (int32_t id = 1; id <= 5; ++id) {
        QbicReply reply;
        for (int32_t n = Pick(rng, 0, 6); n > 0; --n) reply.features.push_back(RandomFeature(rng));
        // The claimed count can reach 100 while the reply holds at most 6 features and the table
        // at most 5 entries.
        if (Pick(rng, 0, 6) == 0) reply.count = Pick(rng, 0, 100);
        if (Pick(rng, 0, 12) == 0) reply.status = -9;
        host_.SetReply(id, reply);
      }
      const int32_t ret = alg_->gatherPromptFeature(Picture(camera));
      EXPECT_EQ(allowed.count(ret), 1u) << ret;
    }
    TakeLines();
  }
}

TEST_F(AlgVpsaRobustnessTest, RandomLocalListsGiveStatusesOnly) {
  ASSERT_EQ(::mkdir((dir_.path() + "/feat_data").c_str(), 0755), 0);
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::string list;
    for (int32_t n = Pick(rng, 0, 6); n > 0; --n) {
      const int32_t kind = Pick(rng, 0, 3);
      // Kind 0 names a file that does not exist, kind 1 writes up to three zero bytes as a name,
      // and kinds 2 and 3 name a file of random bytes whose length need not be a multiple of four.
      if (kind == 0) {
        list += "missing" + std::to_string(n);
      } else if (kind == 1) {
        list += std::string(static_cast<size_t>(Pick(rng, 0, 3)), '\0');
      } else {
        const std::string name = "f" + std::to_string(n);
        std::string bytes(static_cast<size_t>(Pick(rng, 0, 40)), '\0');
        for (char& c : bytes) c = static_cast<char>(Pick(rng, 0, 255));
        dir_.Write("feat_data/" + name, bytes);
        list += name;
      }
      // One entry in six has no newline, so it runs into the next name or ends the list
      // unterminated.
      if (Pick(rng, 0, 5) != 0) list += "\n";
    }
    dir_.Write("feat_data/feat.list", list);
    alg_ = std::make_unique<AlgVPSA>();
    alg_->SetSharedResource(resource_);
    alg_->SetModel(model_);
    SetPromptShape(Pick(rng, 1, 3), Pick(rng, 1, 3), Pick(rng, 1, 4));
    ASSERT_EQ(Read(R"({"enable_built_in_feat":0,"enable_local_debug":1,"max_class_num":2,)"
                   R"("blob_height":2,"blob_width":2})",
                   {dir_.path() + "/m.nnx"}),
              0);
    EXPECT_EQ(alg_->gatherPromptFeature(Picture(Pick(rng, 0, 3))), 0);
    // At most three categories, the largest batch drawn above, plus the background entry.
    EXPECT_LE(alg_->SemObjSubtypes().at(0).size(), 4u);
    TakeLines();
  }
}

TEST_F(AlgVpsaRobustnessTest, RandomOutputsGiveStatusesOnly) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    const int32_t categories = Pick(rng, 1, 3);
    const int32_t side = 4 * Pick(rng, 1, 2);
    alg_ = std::make_unique<AlgVPSA>();
    alg_->SetSharedResource(resource_);
    alg_->SetModel(model_);
    SetPromptShape(3, 1, 2);
    ASSERT_EQ(Read(R"({"feature_size":8,"max_obj_num_indb":2,"enable_built_in_feat":0,)"
                   R"("enable_filter_score":)" +
                   std::to_string(Pick(rng, 0, 1)) + R"(,"resize_longest_side":)" +
                   std::to_string(Pick(rng, 0, 1)) + R"(,"max_class_num":)" +
                   std::to_string(Pick(rng, 1, 3)) + R"(,"blob_height":)" + std::to_string(side) +
                   R"(,"blob_width":)" + std::to_string(side) + "}"),
              0);
    std::vector<int32_t> ids;
    std::vector<float> similarities;
    for (int32_t k = 0; k < categories; ++k) {
      ids.push_back(k + 1);
      similarities.push_back(static_cast<float>(Pick(rng, 0, 4)) / 2.0f);
      // Every database has a subtype of its own, so each needs a category. When max_class_num is
      // smaller than their number, the gathering returns -2.
      host_.SetReply(k + 1, vpsa_test::Examples({vpsa_test::Example(1, 10 + k, {1, 2})}));
    }
    Configure(1, {118}, {0}, ids, similarities);
    const int32_t gathered = alg_->gatherPromptFeature(Picture(1));
    EXPECT_TRUE(gathered == 0 || gathered == -2) << gathered;
    // The planes and scores are drawn apart from the number of categories, so the model may give
    // fewer or more than were gathered. A quarter of the heights and widths is half the blob's.
    const int planes = Pick(rng, 1, 4);
    const int h = Pick(rng, 0, 3) == 0 ? side / 2 : side;
    const int w = Pick(rng, 0, 3) == 0 ? side / 2 : side;
    text_test::FloatTensor masks({1, planes, h, w});
    for (int k = 0; k < planes; ++k) {
      for (int i = 0; i < h * w; ++i) masks.At(0, k, i / w, i % w) = Pick(rng, -1, 1);
    }
    const int score_count = Pick(rng, 1, 4);
    text_test::FloatTensor scores({1, score_count, 1, 1});
    for (int k = 0; k < score_count; ++k) scores.At(0, k, 0, 0) = Pick(rng, 0, 10) / 10.0f;
    model_->outputs["maskout"] = ModelOutput{masks.get(), Pick(rng, 0, 8) == 0 ? 1 : 0};
    model_->outputs["score"] = ModelOutput{scores.get(), 0};
    item_alg_t entry;
    const int32_t ret = alg_->gatherOutput(
        Picture(1, Pick(rng, 0, 6) == 0 ? 0 : Pick(rng, 1, 2000), Pick(rng, 1, 2000)), &entry);
    EXPECT_TRUE(ret == 0 || ret == -1 || ret == -2) << ret;
    // The result record must be there even when gatherOutput fails. Only its mask depends on
    // success.
    ASSERT_NE(entry.os_result, nullptr);
    if (ret == 0) {
      const item_os_out_t& out = *entry.os_result;
      ASSERT_NE(out.data, nullptr);
      // The highest class is 3, since max_class_num is at most 3 and 0 is the background.
      for (int i = 0; i < out.width * out.height; ++i) EXPECT_LE(out.data.get()[i], 3);
    }
    // The two tensors end with this pass while model_ lives on, so their handles are taken out
    // first.
    model_->outputs.clear();
    TakeLines();
  }
}

}  // namespace alg_vpsa_robustness_test
