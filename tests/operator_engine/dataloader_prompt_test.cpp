/*
 * Covers two loaders that prepare prompts for models. The first attaches pointers to prompt
 * objects or feature entries to a whole-picture item, chosen by the detection record's service
 * number. The second walks the scene entries attached to a picture and turns the per-frame
 * question into text-only items, logging as it goes. The fixture's store_ holds the hand-built
 * records that the inputs point to, and the expected log lines show how far each load got.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dataloader_fixture.h"
#include "dataloaders/dataloader_text.h"
#include "dataloaders/dataloader_visual_prompt.h"

namespace {

using loader_test::ExpectRectIs;
using loader_test::LoaderFixture;
using loader_test::PictureFieldsZero;
using qv_test::LoaderInput;
using LogLines = std::vector<ox_test::LogLine>;

// ---- DataloaderVISUALPROMPT ----

class VisualPromptLoaderTest : public LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    Make("DataloaderVISUALPROMPT");
  }
  // The feature entries are zeroed, as only their number and addresses matter to the tests.
  std::shared_ptr<qvpipe_output_od_t> Prompts(int32_t service_type, size_t objects,
                                              size_t features) {
    std::vector<qvpipe_feat_map_t> entries(features);
    auto od = loader_test::OdWithFeatures(store_, loader_test::Detections(objects), entries);
    od->service_type = service_type;
    return od;
  }
  // Null when the loader attached nothing, which differs from attached data with empty lists.
  static const VisualPromptData* DataOf(const item_in_t& record) {
    return record.custom_data.Get<VisualPromptData>();
  }
  std::shared_ptr<qvvis_pic_v2_t> picture_ = qv_test::LoaderPicture(320, 180, 2);
};

TEST_F(VisualPromptLoaderTest, OneWholePictureRecordWithThePrompts) {
  struct Case {
    const char* what;
    int32_t service_type;
    size_t objects;
    size_t features;
    bool has_data;
    size_t obj_info;
    size_t feat_info;
  };
  // Service 18 selects the objects and 60 the feature entries; any other number still attaches
  // data, but with both lists empty. A service type of -1 means that no detection record is put
  // in, and then no data is attached.
  const Case cases[] = {
      {"no detection record", -1, 0, 0, false, 0, 0},
      {"service 18: the objects", 18, 3, 2, true, 3, 0},
      {"service 18 without objects", 18, 0, 2, true, 0, 0},
      {"service 60: the feature entries", 60, 3, 2, true, 0, 2},
      {"another service", 7, 3, 2, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoaderInput input;
    input.Put("frame_improc", picture_);
    // Declared outside the branch because the pointer checks below compare against its arrays.
    std::shared_ptr<qvpipe_output_od_t> od;
    if (c.service_type >= 0) {
      od = Prompts(c.service_type, c.objects, c.features);
      input.Put("od_out", od);
    }
    const auto records = Load(input);
    ASSERT_EQ(records.size(), 1u);
    ExpectRectIs(records[0], 0, 0, 319, 179);
    EXPECT_EQ(std::memcmp(&records[0].frame, picture_.get(), sizeof(qvvis_pic_v2_t)), 0);
    EXPECT_EQ(records[0].image.image_info.width, 320);
    const VisualPromptData* data = DataOf(records[0]);
    ASSERT_EQ(data != nullptr, c.has_data);
    if (data == nullptr) continue;
    ASSERT_EQ(data->obj_info.size(), c.obj_info);
    ASSERT_EQ(data->feat_info.size(), c.feat_info);
    // The entries point into the detection record itself rather than at copies: three objects lie
    // at byte offsets 0, 256 and 512.
    for (size_t i = 0; i < c.obj_info; ++i) {
      EXPECT_EQ(static_cast<const uint8_t*>(data->obj_info[i]) -
                    reinterpret_cast<const uint8_t*>(od->objects),
                static_cast<std::ptrdiff_t>(256 * i));
    }
    // The same check for the feature entries, which are 128 bytes apart.
    for (size_t i = 0; i < c.feat_info; ++i) {
      EXPECT_EQ(static_cast<const uint8_t*>(data->feat_info[i]) -
                    reinterpret_cast<const uint8_t*>(od->feat_list),
                static_cast<std::ptrdiff_t>(128 * i));
    }
  }
  EXPECT_TRUE(TakeLines().empty());
}

// Prompts alone are not enough: without a picture there is no item. Per-frame information, when
// present, must arrive unchanged over its 128 bytes.
TEST_F(VisualPromptLoaderTest, NoPictureNoRecordAndPerFrameInformationIsCopied) {
  EXPECT_TRUE(Load(LoaderInput().Put("od_out", Prompts(18, 2, 0))).empty());
  EXPECT_EQ(TakeLines(), (LogLines{{"Warning", "no image input!\n"}}));
  auto info = qv_test::PerFrameInfoRecord(11);
  const auto records = Load(LoaderInput().Put("frame", picture_).Put("per_frame_info", info));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(std::memcmp(&records[0].frame_info, info.get(), 128), 0);
}

// ---- DataloaderVLMTEXT ----

class VlmTextLoaderTest : public LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    Make("DataloaderVLMTEXT");
  }
  struct Scene {
    int32_t kind;
    int32_t type;
    int32_t sub_type;
  };
  // A picture whose extension of `version` lists the scene entries (kind
  // -1: a null entry).
  std::shared_ptr<qvvis_pic_v2_t> Picture(const std::vector<Scene>& scenes, int32_t version = 2) {
    auto picture = qv_test::LoaderPicture(64, 32, 0);
    std::vector<const qvivs_extra_data_tag*> pointers;
    for (const Scene& scene : scenes) {
      if (scene.kind < 0) {
        pointers.push_back(nullptr);
        continue;
      }
      qvivs_extra_scene_tag entry{};
      entry.kind = scene.kind;
      entry.scene_type = scene.type;
      entry.scene_sub_type = scene.sub_type;
      // The local entry ends with each pass, so the pointer has to refer to the copy kept in
      // store_.
      pointers.push_back(reinterpret_cast<const qvivs_extra_data_tag*>(store_->Keep(entry)));
    }
    qvivs_pic_ext_tag ext{};
    ext.version = version;
    // Null entries are counted too, and the count is taken before the vector is moved.
    ext.extra_num = static_cast<int32_t>(pointers.size());
    ext.extra_data = store_->KeepArray(std::move(pointers));
    picture->extension = store_->Keep(ext);
    return picture;
  }
  static std::string SceneLine(int type, int sub_type) {
    return "scene_type: " + std::to_string(type) + " scene_sub_type: " + std::to_string(sub_type) +
           " \n";
  }
};

TEST_F(VlmTextLoaderTest, EachMultimodalSceneGivesTheQuestionAsNote) {
  // The text has no zero end: only its length counts.
  auto info = loader_test::PerFrameText(store_, "what is shown?XXXX");
  // "what is shown?" has 14 characters, so the four X after it must not reach the note. The cast
  // is needed because the chain is reached through pointers to const.
  const_cast<qvivs_extra_text_tag*>(info->ext->vlm->text)->length = 14;
  const auto records =
      Load(LoaderInput()
               .Put("frame", Picture({{3, 40, 1}, {7, 40, 1}, {-1, 0, 0}, {3, 40, 2}, {3, 40, 1}}))
               .Put("per_frame_info", info));
  EXPECT_EQ(TakeLines(),
            (LogLines{{"Debug", SceneLine(40, 1)},
                      {"Debug", "the pVlmPerFrame->text->value is what is shown?!!\n "},
                      {"Debug", SceneLine(40, 2)},
                      {"Debug", SceneLine(40, 1)},
                      {"Debug", "the pVlmPerFrame->text->value is what is shown?!!\n "}}));
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_EQ(record.note, "what is shown?");
    // The items carry the question alone; nothing of the picture is copied, although it supplied
    // the scenes.
    EXPECT_TRUE(PictureFieldsZero(record));
    EXPECT_EQ(record.custom_data, nullptr);
    EXPECT_TRUE(record.text.empty());
    EXPECT_TRUE(record.raw_data.empty());
  }
}

TEST_F(VlmTextLoaderTest, InputsWithoutAQuestion) {
  struct Case {
    const char* what;
    LoaderInput input;
    LogLines lines;
  };
  auto question = loader_test::PerFrameText(store_, "q");
  auto no_extension = qv_test::LoaderPicture(8, 8, 0);
  // The scene line comes before the question is looked up, so a missing or broken per-frame record
  // still leaves that line. The other cases stop earlier and log nothing.
  const Case cases[] = {
      {"no extension",
       LoaderInput().Put("frame", no_extension).Put("per_frame_info", question),
       {}},
      {"extension version 1",
       LoaderInput().Put("frame", Picture({{3, 40, 1}}, 1)).Put("per_frame_info", question),
       {}},
      {"no entries", LoaderInput().Put("frame", Picture({})).Put("per_frame_info", question), {}},
      {"no per-frame record",
       LoaderInput().Put("frame", Picture({{3, 40, 1}})),
       {{"Debug", SceneLine(40, 1)}}},
      {"a broken chain",
       LoaderInput()
           .Put("frame", Picture({{3, 40, 1}}))
           .Put("per_frame_info", loader_test::PerFrameText(store_, "q", 3)),
       {{"Debug", SceneLine(40, 1)}}},
      {"no picture", LoaderInput().Put("per_frame_info", question), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Load(c.input).empty());
    EXPECT_EQ(TakeLines(), c.lines);
  }
}

TEST_F(VlmTextLoaderTest, TheLocaleComesFromTheEnvironmentAtConstruction) {
  // Copied into a string because later setlocale calls may overwrite the returned text.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const char* saved = std::getenv("LC_ALL");
  // Copied before setenv can invalidate the pointer; the pointer itself is used later only to tell
  // unset from empty.
  const std::string saved_value = saved != nullptr ? saved : "";
  // Starts from "C" so that a change made during construction is visible.
  std::setlocale(LC_ALL, "C");
  setenv("LC_ALL", "C.UTF-8", 1);
  auto made = CreateOperatorInstance<DataloaderBASE>("DataloaderVLMTEXT", nullptr);
  const std::string after = std::setlocale(LC_ALL, nullptr);
  // Environment and locale are restored before the assertions, since a failing ASSERT leaves the
  // test at once and later tests would inherit the changed state.
  if (saved != nullptr) {
    setenv("LC_ALL", saved_value.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  std::setlocale(LC_ALL, before.c_str());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(after, "C.UTF-8");
}

}  // namespace
