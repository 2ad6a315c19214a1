/*
 * Checks BizSCENEFILTER, which removes records whose frame's scene does not suit the one set in
 * their control panel. The wanted scene is stored in the panel as kind 5, and a record brings its
 * own through a pointer inside its frame info bytes. SceneRecords lays out those bytes and owns
 * the scenes they point to, so it must live as long as its records are in use. The tests compare
 * the ids of the records left and, in the table, the exact log.
 */
#include "business_steps/biz_scene_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "control_actions/control_action_manager.h"
#include "ox_test_fixture.h"
#include "records/qvpipe_per_frame_info.h"
#include "records/qvpipe_scene_block.h"

namespace biz_scene_filter_test {

using Lines = std::vector<ox_test::LogLine>;
using Ids = std::vector<int32_t>;

// A frame's scene as the host attaches it; absent: no scene record.
struct FrameScene {
  // False gives the record a null scene pointer, which is not the same as a scene of 0.
  bool present;
  int32_t scene;
  int32_t sub_scene;
};
constexpr FrameScene kNoScene = {false, 0, 0};
FrameScene Scene(int32_t scene, int32_t sub_scene) { return {true, scene, sub_scene}; }

// Work records of one call, record i carrying id i and frames[i]'s scene,
// all on one control panel.
class SceneRecords {
 public:
  // scenes_ gets its full size before the loop because the records keep the addresses of its
  // elements, and growing it later would move them.
  SceneRecords(ControlActionManager* panel, const std::vector<FrameScene>& frames)
      : scenes_(frames.size()) {
    for (size_t i = 0; i < frames.size(); ++i) {
      scenes_[i] = qvivs_extra_scene_tag{};
      scenes_[i].scene_type = frames[i].scene;
      scenes_[i].scene_sub_type = frames[i].sub_scene;
      // Value-initialised: the upper half of the pointer slot is zero on
      // 32-bit builds too.
      qvpipe_per_frame_info_t info = qvpipe_per_frame_info_t();
      // Fills the bytes before the scene pointer with a non-zero pattern, so a step that read the
      // pointer from there would not find a null by luck. It stops at the slot, which keeps the
      // zeros set above.
      std::memset(&info, 0x5a, offsetof(qvpipe_per_frame_info_t, pSceneType_slot));
      info.pSceneType = frames[i].present ? &scenes_[i] : nullptr;
      item_in_t item;
      item.control_panel = panel;
      item.rect_id = static_cast<int32_t>(i);
      // Only the pointer travels in these bytes; the scene itself stays in scenes_.
      std::memcpy(item.frame_info.bytes, &info, sizeof(info));
      items.push_back(std::move(item));
    }
  }
  Ids Left() const {
    Ids ids;
    for (const item_in_t& item : items) ids.push_back(item.rect_id);
    return ids;
  }

  std::vector<item_in_t> items;

 private:
  std::vector<qvivs_extra_scene_tag> scenes_;
};

class BizSceneFilterTest : public ox_test::OxLogTest {};

TEST_F(BizSceneFilterTest, RecordsOfOtherScenesAreRemoved) {
  // Configured scene: kNone sets no payload at all; a null panel has none
  // either.
  constexpr int32_t kNone = -1;
  struct Case {
    const char* what;
    int32_t scene;
    int32_t sub_scene;
    bool panel;
    std::vector<FrameScene> frames;
    Ids left;
    std::vector<std::string> middle;  // lines between the two size lines
  };
  const std::string none = "[PreProcess] There is no pSceneType in per_frame_info.\n";
  const std::string unset = "[PreProcess] No scene parameters need to be filtered! \n";
  auto filtered = [](int s, int ss, int fs, int fss) {
    return "[PreProcess] Scene filtered: alg_scene_info[scene:" + std::to_string(s) +
           ", sub_scene:" + std::to_string(ss) + "],per_frame_info[scene:" + std::to_string(fs) +
           ", sub_scene:" + std::to_string(fss) + "].\n";
  };
  // The frame's scene pointer is looked at first: on a panel without a scene, a frame without one
  // logs none and not unset. Sub-scene 0 stands for any, so 3/0 keeps 3/7 and removes 4/0. With
  // 3/2 configured, 3/1 goes but 4/1 stays. Scene 0 keeps everything, whatever the sub-scene.
  const Case cases[] = {
      {"scene 3, any sub-scene",
       3,
       0,
       true,
       {Scene(3, 7), Scene(4, 0)},
       {0},
       {filtered(3, 0, 4, 0)}},
      {"scene 3, sub-scene 2",
       3,
       2,
       true,
       {Scene(3, 2), Scene(3, 1), Scene(4, 1)},
       {0, 2},
       {filtered(3, 2, 3, 1)}},
      {"scene 0 filters nothing", 0, 2, true, {Scene(4, 1), Scene(3, 1)}, {0, 1}, {unset, unset}},
      {"no scene record stays", 3, 0, true, {kNoScene, Scene(3, 0)}, {0, 1}, {none}},
      {"adjacent removals",
       3,
       0,
       true,
       {Scene(4, 0), Scene(5, 0), Scene(3, 0), Scene(6, 1)},
       {2},
       {filtered(3, 0, 4, 0), filtered(3, 0, 5, 0), filtered(3, 0, 6, 1)}},
      {"a panel without a scene", kNone, 0, true, {Scene(4, 1), kNoScene}, {0, 1}, {unset, none}},
      {"no panel", kNone, 0, false, {Scene(4, 1)}, {0}, {unset}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlActionManager panel;
    if (c.scene != kNone) {
      qvpipe_scene_block_t block{};
      block.size = QVPIPE_SCENE_BLOCK_SIZE;
      block.scene = c.scene;
      block.sub_scene = c.sub_scene;
      block.sub_func = 99;  // the word before the sub-scene is not read
      ASSERT_EQ(panel.Set(5, &block), 0);
    }
    SceneRecords records(c.panel ? &panel : nullptr, c.frames);
    // Drops the lines logged while the panel was set up, so that the comparison below holds the
    // step's own.
    TakeLines();
    BizSCENEFILTER step;
    EXPECT_EQ(step.PreProcess(records.items), 0);
    EXPECT_EQ(records.Left(), c.left);
    Lines expected = {
        {"Debug", "[PreProcess] Input size:" + std::to_string(c.frames.size()) + ".\n"}};
    for (const std::string& line : c.middle) {
      // Only removals are logged as Info. The colon matters: the unset line also contains the word
      // filtered, but with an exclamation mark after it, and is a Debug line.
      expected.emplace_back(line.find("filtered:") == std::string::npos ? "Debug" : "Info", line);
    }
    expected.emplace_back("Debug",
                          "[PreProcess] Output size:" + std::to_string(c.left.size()) + ".\n");
    EXPECT_EQ(TakeLines(), expected);
  }
}

TEST_F(BizSceneFilterTest, EachRecordAnswersToItsOwnPanel) {
  ControlActionManager scene3;
  ControlActionManager scene4;
  qvpipe_scene_block_t block{};
  block.scene = 3;
  ASSERT_EQ(scene3.Set(5, &block), 0);
  // The same block is changed and stored again, so the test relies on Set having copied it: if
  // scene3 saw the 4, record 0 would stay.
  block.scene = 4;
  ASSERT_EQ(scene4.Set(5, &block), 0);
  // Both frames show scene 4. Record 0 is held against scene 3 and goes; record 1 gets the other
  // panel below and stays.
  SceneRecords records(&scene3, {Scene(4, 0), Scene(4, 0)});
  records.items[1].control_panel = &scene4;
  BizSCENEFILTER step;
  SetLevel(ALG_LOG_SILENT);
  ASSERT_EQ(step.PreProcess(records.items), 0);
  EXPECT_EQ(records.Left(), Ids{1});
}

TEST_F(BizSceneFilterTest, TheSceneRecordSitsInItsOwnSlot) {
  qvivs_extra_scene_tag scene{};
  qvpipe_per_frame_info_t info = qvpipe_per_frame_info_t();
  EXPECT_EQ(qvpipe_per_frame_scene(&info), nullptr);
  EXPECT_EQ(qvpipe_per_frame_scene(nullptr), nullptr);
  info.pSceneType = &scene;
  EXPECT_EQ(qvpipe_per_frame_scene(&info), &scene);
  // The pointer is the host's word 18 of the record; the text chain is
  // not disturbed by it.
  const void* at72 = nullptr;
  // Reads the pointer by its byte offset, 18 words of 4 bytes, and not by its name, so a change in
  // the layout before it fails here.
  std::memcpy(&at72, reinterpret_cast<const uint8_t*>(&info) + 72, sizeof(at72));
  EXPECT_EQ(at72, &scene);
  EXPECT_EQ(qvpipe_per_frame_text(&info), nullptr);
}

}  // namespace biz_scene_filter_test
