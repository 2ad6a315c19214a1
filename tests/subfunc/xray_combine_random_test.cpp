// Seeded random history blocks, top-N lists and update files through the
// history, classification and impenetrable filters: nothing is read past
// what the counts may cover, and every result stays within the output.
#include <random>
#include <string>
#include <vector>

#include "qv_test/xray_filter_inputs.h"
#include "records/qvivs_control_payloads.h"
#include "subfunc_xray/xray_history_filter.h"
#include "subfunc_xray/xray_impenetrable.h"
#include "xray_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::HistoryBlock;
using qv_test::LoaderInput;

// Produces the test data from a seed. All draws come from one engine, so adding, removing or
// reordering a call changes everything after it. The distribution's algorithm and the evaluation
// order of function arguments are left to the implementation, so a seed repeats within one build
// but may give other data elsewhere.
class CombineRandom {
 public:
  explicit CombineRandom(uint32_t seed) : random_(seed) {}
  // Both ends are included, and low must not exceed high, which callers with a computed bound have
  // to ensure.
  int32_t Int(int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random_);
  }
  // The far edges may lie up to 5 before the near ones, so empty and inverted rectangles occur
  // too. Values stay within -25 and 140, well inside int16_t.
  qvpipe_rect_s16_t Rect() {
    const auto x = static_cast<int16_t>(Int(-20, 80));
    const auto y = static_cast<int16_t>(Int(-20, 80));
    return {x, y, static_cast<int16_t>(x + Int(-5, 60)), static_cast<int16_t>(y + Int(-5, 60))};
  }
  std::vector<qvpipe_od_object_t> Objects(int32_t most) {
    std::vector<qvpipe_od_object_t> objects;
    const int32_t count = Int(0, most);
    for (int32_t i = 0; i < count; ++i) {
      qvpipe_od_object_t object = qv_test::XrayObject(Rect(), Int(0, 3), Int(0, 100) / 100.f);
      // About one object in four already has a coarse type, which makes the positive
      // classification mode pass over it.
      object.coarse_type = Int(0, 3) == 0 ? Int(1, 5) : 0;
      objects.push_back(object);
    }
    return objects;
  }
  // Lists per entry stop at 16 because an entry has just that many list pointers. Entries without
  // lists and lists without records are part of the range.
  std::vector<HistoryBlock::Lists> History() {
    std::vector<HistoryBlock::Lists> entries(static_cast<size_t>(Int(0, 4)));
    for (auto& lists : entries) {
      lists.resize(static_cast<size_t>(Int(0, 16)));
      for (auto& records : lists) {
        const int32_t count = Int(0, 5);
        for (int32_t r = 0; r < count; ++r) {
          records.push_back(qv_test::HistoryRecord(Int(0, 3), Rect()));
        }
      }
    }
    return entries;
  }
  // Counts the host may get wrong downward or into the negative, and
  // pointers it may leave null.
  void Spoil(HistoryBlock* block, size_t entries) {
    for (size_t e = 0; e < entries; ++e) {
      XrayHistoryEntry& entry = block->entry(e);
      // Picks 4 and 5 change nothing, so roughly a third of the entries stay intact and the
      // ordinary path is still exercised.
      const int32_t pick = Int(0, 5);
      if (pick == 0) entry.list_num = Int(17, 1000);  // only 16 pointers exist
      if (pick == 1) entry.list_num = Int(-1000, -1);
      if (pick == 2) entry.lists[Int(0, 15)] = nullptr;
      // Shortens the list count to a value the entry can back. The test for > 0 keeps the range
      // given to Int() valid.
      if (pick == 3 && entry.list_num > 0) entry.list_num = Int(0, entry.list_num);
    }
    // The entry count is only ever made negative, not raised, since no entries exist beyond those
    // in the block.
    if (Int(0, 9) == 0) block->extension().entry_num = -Int(1, 5);
  }
  // Makes one spec per source, in the same order. The last entry argument runs from 0 to 4, so it
  // covers positive (2), negative (3) and values that are neither.
  std::vector<qv_test::TopNObjectSpec> TopN(const std::vector<qvpipe_od_object_t>& sources) {
    std::vector<qv_test::TopNObjectSpec> specs;
    for (const qvpipe_od_object_t& source : sources) {
      qv_test::TopNObjectSpec spec{source, {}};
      const int32_t count = Int(0, 6);
      for (int32_t i = 0; i < count; ++i) {
        spec.entries.push_back(
            qv_test::TopNEntry(Int(0, 100000), Int(0, 20), Int(0, 100), Int(0, 4)));
      }
      specs.push_back(spec);
    }
    return specs;
  }
  // Damages about half of the objects, one way each. The attribute and list pointers are followed
  // before the switch without a check, so the record must come straight from TopNRecord.
  void SpoilTopN(qvpipe_output_oc_t* record) {
    for (int32_t o = 0; o < record->obj_num; ++o) {
      qvpipe_oc_object_t& object = record->meta_attr[o];
      auto* attr = static_cast<qvpipe_attr_custom_t*>(object.attr_array[0]);
      auto* list = static_cast<qvpipe_topn_list_t*>(attr->payload);
      switch (Int(0, 9)) {
        case 0:
          object.attr_num = Int(-3, 3);
          break;
        case 1:
          attr->label = Int(130, 135);
          break;
        case 2:
          // The count may drop or turn negative but never exceeds the real one, because the filter
          // cannot tell how many entries were allocated.
          list->entry_num = Int(-5, list->entry_num);
          break;
        case 3:
          object.source_info = nullptr;
          break;
        case 4:
          list->entries = nullptr;
          break;
        default:
          break;
      }
    }
  }
  std::string UpdateText() {
    // The index drawn below is bounded by 14, so a new piece is used only if that bound is raised
    // too. The last piece is a Unicode escape cut short.
    const char* pieces[] = {"{",
                            "}",
                            "\"Hardware\"",
                            ":",
                            "\"MachineType\"",
                            "\"AB\"",
                            "\"AB12345x\"",
                            "[",
                            "]",
                            ",",
                            "7",
                            "null",
                            "{\"a\":1}",
                            "\"CD678\"",
                            "\\u00"};
    std::string text;
    // Zero pieces are allowed, which gives an empty update file.
    const int32_t count = Int(0, 12);
    for (int32_t i = 0; i < count; ++i) text += pieces[Int(0, 14)];
    return text;
  }

 private:
  std::mt19937 random_;
};

class XrayCombineRandomTest : public XrayFilterTest {};

TEST_F(XrayCombineRandomTest, HistoryBlocks) {
  SetLevel(ALG_LOG_SILENT);
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    CombineRandom random(seed);
    // A new filter for each seed, with an output limit of 1 to 20. Up to 30 detections go in, so
    // the limit is often reached.
    ASSERT_NE(Make("SUBFUNC_XRAY_HISTORY_OBJ_FILTER",
                   R"({"max_obj_num": )" + std::to_string(random.Int(1, 20)) + "}"),
              nullptr);
    qvpipe_output_od_t* out = NewOutput();
    const std::vector<HistoryBlock::Lists> entries = random.History();
    HistoryBlock block(entries, random.Int(0, 3) == 0 ? 7 : 8);
    // The true number of entries is passed in because Spoil may overwrite the count held by the
    // block itself.
    random.Spoil(&block, entries.size());
    auto picture = qv_test::LoaderPicture(64, 64, 0);
    // The picture holds only a pointer into block, so block has to stay alive until Process
    // returns.
    picture->extension = &block.extension();
    LoaderInput input;
    input.Put("frame", picture);
    input.Put("od_out", qv_test::XrayOdRecord(random.Objects(30), 54));
    // Damaged history is tolerated: the call must succeed in every round, unlike the top-N lists
    // below, which may be refused.
    EXPECT_EQ(Process(input), 0);
    EXPECT_LE(out->num, max_obj_num());
  }
}

TEST_F(XrayCombineRandomTest, TopNLists) {
  SetLevel(ALG_LOG_SILENT);
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    CombineRandom random(seed);
    ASSERT_NE(Make("SUBFUNC_XRAY_FC_RES_FILTER",
                   R"({"max_obj_num": )" + std::to_string(random.Int(1, 20)) +
                       R"(, "is_neg_res": )" + std::to_string(random.Int(0, 1)) + "}"),
              nullptr);
    qvpipe_output_od_t* out = NewOutput();
    const std::vector<qvpipe_od_object_t> detections = random.Objects(30);
    auto classes = qv_test::TopNRecord(random.TopN(random.Objects(12)));
    random.SpoilTopN(classes.get());
    LoaderInput input;
    input.Put("oc_out", classes);
    // Detections are supplied in both modes, so -2 for a missing input cannot occur and the check
    // below admits only 0 and -1.
    input.Put("od_out", qv_test::XrayOdRecord(detections, 54));
    const int result = Process(input);
    EXPECT_TRUE(result == 0 || result == -1) << result;
    // Checked after failures as well, since a refused record may leave part of the result written.
    EXPECT_GE(out->num, 0);
    EXPECT_LE(out->num, max_obj_num());
  }
}

TEST_F(XrayCombineRandomTest, UpdateFiles) {
  SetLevel(ALG_LOG_SILENT);
  // One object serves all 300 files, so each update is applied on top of whatever state the
  // previous ones left.
  auto* func = dynamic_cast<subfunc_xray::SubfuncXrayImpenetrable*>(
      Make("SUBFUNC_XRAY_IMPENETRABLE",
           R"({"machine_type_prefix_a": "AB12345", "machine_type_prefix_b": "CD678"})"));
  ASSERT_NE(func, nullptr);
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    CombineRandom random(seed);
    const std::string path = dir_.Write("update.json", random.UpdateText());
    std::vector<char> chars(path.begin(), path.end());
    // The path goes over as a bare pointer without a length, so it needs its closing zero, and
    // chars must outlive the Control call.
    chars.push_back('\0');
    qvivs_xray_text_t param{};
    param.text = chars.data();
    const int result = func->Control(4009, &param);
    EXPECT_TRUE(result == 0 || result == -1) << result;
    const int32_t threshold = func->dark_threshold();
    // Holds whether the update was accepted or refused: no file content may leave a threshold
    // outside these three values.
    EXPECT_TRUE(threshold == 10 || threshold == 47 || threshold == 72) << threshold;
  }
}

}  // namespace
}  // namespace subfunc_test
