// Marker-sequence assessment: records, configuration, commands, frame
// handling, the progress along the marker chain, the upright judgement and
// the reading of marker strings.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gesea_fixture.h"

namespace subfunc_test {
namespace {

using subfunc_gesea::MarkerInfo;
using subfunc_gesea::SubfuncGESEA;

// The record is one allocation tree: the info block, its current item, the next items and the done
// items, each with its own text buffer. Writing index 29 of the next and done texts proves that at
// least 30 bytes belong to each, which a sanitiser build would check.
TEST_F(GeseaTest, OutputRecordHoldsItsItemsAndRefusesAForeignType) {
  SubfuncGESEA func;
  auto* record = static_cast<qvpipe_output_medical_teaching_t*>(func.AllocOutputMem());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->type, 80);
  ASSERT_NE(record->info, nullptr);
  ASSERT_NE(record->info->cur_item, nullptr);
  for (int i = 0; i < QVPIPE_MEDICAL_TEACHING_NEXT_ITEMS; ++i) {
    ASSERT_NE(record->info->next_items[i].text, nullptr);
    record->info->next_items[i].text[29] = 'x';  // the whole buffer is ours
  }
  for (int i = 0; i < QVPIPE_MEDICAL_TEACHING_DONE_ITEMS; ++i) {
    ASSERT_NE(record->mt_outputs_done[i].text, nullptr);
    record->mt_outputs_done[i].text[29] = 'x';
  }
  EXPECT_EQ(record->done_num, 0);
  EXPECT_EQ(record->opt_infos, nullptr);

  // The type field is the guard for release. With 81 in it the call must return -2 before freeing
  // anything, so the test can restore 80, read an old byte back and then release the record
  // properly.
  record->type = 81;
  EXPECT_EQ(func.ReleaseOutputMem(record), -2);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Error", "[SubfuncGESEA] output type [81] is not [80]\n"}}));
  // Nothing was freed: the record is still whole (the sanitiser sees a
  // second free otherwise).
  record->type = 80;
  EXPECT_EQ(record->mt_outputs_done[14].text[29], 'x');
  EXPECT_EQ(func.ReleaseOutputMem(record), 0);
}

TEST_F(GeseaTest, ReadConfigTakesItsKeys) {
  SetLevel(ALG_LOG_INFO);
  GeseaProbe func;
  EXPECT_EQ(func.ReadConfig(R"({"alg_name":"SUBFUNC_GESEA","alg_params":{
      "task_type":"board1","angle_thres":15,"angle_td_list":["a","ab",""],
      "circle_iou_thres":0.25}})"),
            0);
  EXPECT_EQ(func.task_type, "board1");
  EXPECT_EQ(func.angle_thres_, 15);
  // An entry contributes its first character: "ab" is stored as 'a' after a warning, so the list
  // holds a duplicate 'a' rather than dropping the entry.
  EXPECT_EQ(func.angle_td_list, (std::vector<char>{'a', 'a', '\0'}));
  EXPECT_FLOAT_EQ(func.circle_iou_thres, 0.25f);
  const std::vector<LogLine> expected = {
      {"Info", "[ReadConfig] start\n"},
      {"Info", "[SubfuncGESEA] ReadConfig task_type:board1\n"},
      {"Info", "[SubfuncGESEA] ReadConfig angle_thres:15\n"},
      {"Info", "[SubfuncGESEA] angle_td:a\n"},
      {"Warning", "[SubfuncGESEA] the [1] angle_td:ab len > 1!\n"},
      {"Info", "[SubfuncGESEA] angle_td:a\n"},
      {"Info", std::string("[SubfuncGESEA] angle_td:") + '\0' + "\n"},
      {"Info", "[SubfuncGESEA] ReadConfig circle_iou_thres:0.250000\n"},
      {"Info", "[ReadConfig] end\n"},
  };
  // The NUL character ends the formatted text early: compare up to it.
  std::vector<LogLine> lines = Lines();
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    // Entry 6 is compared over its first 24 characters, exactly the length of "[SubfuncGESEA]
    // angle_td:", because the character after that prefix is the NUL.
    if (i == 6) {
      EXPECT_EQ(lines[i].message.substr(0, 24), expected[i].message.substr(0, 24));
      continue;
    }
    EXPECT_EQ(lines[i], expected[i]) << i;
  }

  // The angle threshold is taken only while unset; the list accumulates.
  EXPECT_EQ(func.ReadConfig(R"({"alg_params":{"angle_thres":30,"angle_td_list":["k"]}})"), 0);
  // The second configuration asks for 30 but 15 is already set, so 15 stays. A command behaves
  // differently and overwrites a threshold that is already set. The list gains 'k' at its end, so
  // loading a configuration twice also doubles its entries.
  EXPECT_EQ(func.angle_thres_, 15);
  EXPECT_EQ(func.angle_td_list, (std::vector<char>{'a', 'a', '\0', 'k'}));
}

TEST_F(GeseaTest, ReadConfigWithoutParamsOrJson) {
  SetLevel(ALG_LOG_DEBUG);
  GeseaProbe func;
  // A missing alg_params block counts as success and leaves the defaults in place, whereas text
  // that does not parse returns -12003 and stops before the closing "end" line. The defaults
  // checked below are -1 for the angle threshold, meaning unset, and 0.1 for the overlap
  // threshold.
  EXPECT_EQ(func.ReadConfig(R"({"alg_name":"SUBFUNC_GESEA"})"), 0);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Info", "[ReadConfig] start\n"},
                                           {"Debug", " Do not have alg_params\n"},
                                           {"Info", "[ReadConfig] end\n"}}));
  log_.Clear();
  EXPECT_EQ(func.ReadConfig("{not json"), -12003);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Info", "[ReadConfig] start\n"},
                                           {"Error", " parse json {not json error\n"}}));
  EXPECT_EQ(func.angle_thres_, -1);
  EXPECT_FLOAT_EQ(func.circle_iou_thres, 0.1f);
}

TEST_F(GeseaTest, ReadConfigKeepsTheIouForNumbersPastFloat) {
  // These values are valid as double but lie outside the range of float, whose largest finite
  // value is about 3.4e38. Converting them would be undefined behaviour, so the setting keeps its
  // default of 0.1 while the load itself still returns 0.
  for (const char* value : {"1e300", "-1e39", "3.5e38"}) {
    GeseaProbe func;
    EXPECT_EQ(
        func.ReadConfig(std::string(R"({"alg_params": {"circle_iou_thres": )") + value + "}}"), 0);
    EXPECT_FLOAT_EQ(func.circle_iou_thres, 0.1f) << value;
  }
}

TEST_F(GeseaTest, CommandSetsCircleAndSettings) {
  SetLevel(ALG_LOG_DEBUG);
  GeseaProbe func;
  // The arguments are centre x, centre y, radius, stay time, object ratio and angle threshold, in
  // that order.
  MedicalTeachingParam param = GeseaParam(100, 120, 40, 3, 60, 20);
  EXPECT_EQ(func.Control(QVPIPE_CMD_SET_MEDICAL_TEACHING_INFO, &param), 0);
  // Radius 0 leaves the circle, the other positive values are taken.
  param = GeseaParam(300, 300, 0, 5, 70, 25);
  EXPECT_EQ(func.Control(QVPIPE_CMD_SET_MEDICAL_TEACHING_INFO, &param), 0);
  // The radius decides for the circle as a whole: with radius 0 the centre of 300, 300 is dropped
  // too, so a new centre is not combined with the old radius.
  EXPECT_EQ(func.center_x, 100);
  EXPECT_EQ(func.center_y, 120);
  EXPECT_EQ(func.radius, 40);
  EXPECT_EQ(func.camera_stay_time, 5);
  EXPECT_EQ(func.obj_ratio, 70);
  EXPECT_EQ(func.angle_thres_, 25);
  const std::vector<LogLine> lines = Lines();
  // A command writes three debug lines, so indices 3 to 5 belong to the second one: first the
  // values as requested, then the values in force afterwards, then the angle threshold.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], (LogLine{"Debug",
                               "[SubfuncGESEA] CMD SET_MEDICAL_TEACHING_INFO, center_x:300, "
                               "center_y:300, radius:0, camera_stay_time:5, obj_ratio:70\n"}));
  EXPECT_EQ(lines[4], (LogLine{"Debug",
                               "[SubfuncGESEA] alg SET_MEDICAL_TEACHING_INFO, center_x:100, "
                               "center_y:120, radius:40, camera_stay_time:5, obj_ratio:70\n"}));
  EXPECT_EQ(lines[5], (LogLine{"Debug", "[SubfuncGESEA] angle_thres:25, angle_thres_:25\n"}));

  // Non-positive values change nothing; other commands and a missing
  // record are ignored.
  param = GeseaParam(0, 0, 0, 0, -1, 0);
  EXPECT_EQ(func.Control(QVPIPE_CMD_SET_MEDICAL_TEACHING_INFO, &param), 0);
  EXPECT_EQ(func.camera_stay_time, 5);
  EXPECT_EQ(func.obj_ratio, 70);
  EXPECT_EQ(func.angle_thres_, 25);
  log_.Clear();
  EXPECT_EQ(func.Control(QVPIPE_CMD_SET_MEDICAL_TEACHING_INFO, nullptr), 0);
  // The record is valid here, so it is the unknown command number 9 that causes the call to be
  // ignored. It still returns 0, as does the missing record before it.
  EXPECT_EQ(func.Control(9, &param), 0);
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(func.radius, 40);
}

TEST_F(GeseaTest, FlushResetsTheProgress) {
  GeseaProbe func;
  SetCircle(&func);
  GeseaOutput out(&func);
  Hold(&func, &out, '1', 'a', 2);
  ASSERT_EQ(out->done_num, 1);
  SetLevel(ALG_LOG_WARNING);
  // Command 4 is the flush and needs no parameter record. It clears the progress inside the object
  // but has no output to write to, which is why a frame has to follow before the result can be
  // seen.
  EXPECT_EQ(func.Control(4, nullptr), 0);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Warning", "[SubfuncGESEA] QVPIPE_CMD_COMM_FLUSH\n"}}));
  EXPECT_EQ(func.last_char, ' ');
  EXPECT_EQ(func.str_done_times_, 0);
  // The reset state reaches the next published frame (a last frame only
  // republishes).
  GeseaInputs last;
  // A normal frame would evaluate its markers and could change the state again. A last frame
  // publishes the state as it stands, so the values below are those left by the flush.
  last.info = GeseaFrameInfo(QVIVS_VDS_FRAME_TYPE_LAST);
  ASSERT_EQ(RunFrame(&func, &out, last), 0);
  EXPECT_EQ(out.NextText(), "1a");
  EXPECT_EQ(out->info->cur_item->len, 0);
  EXPECT_EQ(out->info->cur_item->times, 0);
  EXPECT_EQ(out->info->stay_state, 2);
  EXPECT_EQ(out->info->next_num, 1);
  EXPECT_EQ(out->done_num, 0);
  EXPECT_EQ(out->mt_outputs_done_state, 2);
}

TEST_F(GeseaTest, FrameWithoutCircleIsRefusedAndOutputUntouched) {
  SubfuncGESEA func;
  GeseaOutput out(&func);
  // The 9 and the 7 are marks that a normal publish would overwrite. Finding them unchanged
  // afterwards proves that the frame was refused before anything was written to the record.
  out->done_num = 9;
  out->info->stay_state = 7;
  GeseaBoard board;
  EXPECT_EQ(RunFrame(&func, &out, MarkerFrame(&board, '1', 'a', true)), -2);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Error",
                                   "[SubfuncGESEA] cicle region error! center_x:0, center_y:0, "
                                   "radius:0!\n"}}));
  EXPECT_EQ(out->done_num, 9);
  EXPECT_EQ(out->info->stay_state, 7);
}

TEST_F(GeseaTest, RefusedStreams) {
  SubfuncGESEA func;
  SetCircle(&func);
  GeseaOutput out(&func);
  GeseaBoard board;
  GeseaInputs inputs = MarkerFrame(&board, '1', 'a', true);
  out->info->stay_state = 7;

  GeseaInputs many = inputs;
  // Eleven classifiers, each its own record (names carrying one record are
  // one stream).
  many.ocs.clear();
  // Eleven is one past the limit of 10 in the error text. Cutting the same list back to ten below
  // must succeed, which fixes the boundary: 10 is accepted and 11 is refused.
  for (int i = 0; i < 11; ++i) many.ocs.push_back(GeseaVerdict(84, {1}));
  EXPECT_EQ(RunFrame(&func, &out, many), -2);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Error", "[SubfuncGESEA] oc operator num [11] > [10]!\n"}}));
  EXPECT_EQ(out->info->stay_state, 7);
  many.ocs.resize(10);
  EXPECT_EQ(RunFrame(&func, &out, many), 0);

  log_.Clear();
  // This name has the expected two parts around the dot, but its second part is not a known
  // output, so the call fails with an error rather than skipping the stream.
  qvpipe::OperatorDataMap wrong = out.Map("node.func_out");
  EXPECT_EQ(func.Process(inputs.Map(), wrong), -2);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{
                {"Error", "[SubfuncGESEA] output_type_name [node.func_out] not supported\n"}}));

  // Without the progress stream there is nowhere to publish.
  log_.Clear();
  // Without a prefix and dot the name cannot be split. That alone gives a warning; the -2 comes
  // afterwards, when no usable progress stream has been found.
  qvpipe::OperatorDataMap nameless = out.Map("medical_teaching_out");
  SetLevel(ALG_LOG_WARNING);
  EXPECT_EQ(func.Process(inputs.Map(), nameless), -2);
  EXPECT_EQ(
      Lines(),
      (std::vector<LogLine>{
          {"Warning", "[SubfuncGESEA] output_type_name [medical_teaching_out] format wrong.\n"},
          {"Error", "[SubfuncGESEA] no medical_teaching_out output!\n"}}));
}

TEST_F(GeseaTest, FirstFrameResetsAndLastFrameRepublishes) {
  GeseaProbe func;
  SetCircle(&func);
  GeseaOutput out(&func);
  Hold(&func, &out, '1', 'a', 2);
  ASSERT_EQ(out.NextText(), "A7");

  // Type last: published unchanged and not evaluated (the marker in the
  // circle would otherwise count).
  GeseaOutput second(&func);
  // A second record that has not been written to before shows that the published progress is kept
  // in the object and not read back from the previous output.
  GeseaBoard board;
  GeseaInputs last = MarkerFrame(&board, 'A', '7', true);
  last.info = GeseaFrameInfo(QVIVS_VDS_FRAME_TYPE_LAST);
  ASSERT_EQ(RunFrame(&func, &second, last), 0);
  EXPECT_EQ(second.NextText(), "A7");
  EXPECT_EQ(second->done_num, 1);
  EXPECT_EQ(second.DoneText(0), "1a");
  EXPECT_EQ(second->info->stay_state, 2);
  // The count is still the 2 reached while holding "1a". Had the "A7" marker in the circle been
  // evaluated, the count would have moved on.
  EXPECT_EQ(func.str_done_times_, 2);

  GeseaBoard board2;
  GeseaInputs first = MarkerFrame(&board2, 'A', '7', true);
  first.info = GeseaFrameInfo(QVIVS_VDS_FRAME_TYPE_FIRST);
  ASSERT_EQ(RunFrame(&func, &second, first), 0);
  EXPECT_EQ(second.NextText(), "1a");
  EXPECT_EQ(second->done_num, 0);
  EXPECT_EQ(second->mt_outputs_done_state, 2);
  EXPECT_EQ(func.str_done_times_, 0);
  // The blank shows that the first frame clears the state and stops there: its own "A7" marker is
  // in the circle but is not looked up.
  EXPECT_EQ(func.char_in_circle, ' ');
}

TEST_F(GeseaTest, HeldMarkerCompletesItsStep) {
  GeseaProbe func;
  SetCircle(&func);
  GeseaOutput out(&func);
  // One held frame starts the step: the state turns to 1 and the current item shows one count. The
  // second held frame completes it, moves "1a" to the done list with times 2, and makes "A7" the
  // next target.
  Hold(&func, &out, '1', 'a', 1);
  EXPECT_EQ(out->done_num, 0);
  EXPECT_EQ(out->info->stay_state, 1);
  EXPECT_EQ(out.CurText(), "1a");
  EXPECT_EQ(out->info->cur_item->times, 1);
  Hold(&func, &out, '1', 'a', 1);
  ASSERT_EQ(out->done_num, 1);
  const MedicalTeachingItem& done = out->mt_outputs_done[0];
  EXPECT_EQ(GeseaOutput::Text(done), "1a");
  EXPECT_EQ(done.times, 2);
  EXPECT_EQ(done.obj_type, 175);
  EXPECT_EQ(done.obj_sub_type, 1);
  EXPECT_EQ(out.NextText(), "A7");
  EXPECT_EQ(out->info->next_items[0].times, 0);
  EXPECT_EQ(out->info->next_num, 1);
  EXPECT_EQ(out->mt_outputs_done_state, 2);
  // The small character just completed is remembered because it leads to the next step: 'a' in
  // upper case is the key 'A', whose dictionary value is '7'.
  EXPECT_EQ(func.last_char, 'a');
}

TEST_F(GeseaTest, WholeChainEndsWithTheEndMarker) {
  SubfuncGESEA func;
  SetCircle(&func);
  GeseaOutput out(&func);
  const std::string chain = "1aA7766kKcCqQ22fFsS44mMtTnN@";
  for (size_t i = 0; i < chain.size(); i += 2) {
    // Just the first character is compared, because the last target "N@" is published as "NEnd"
    // and a two-character comparison would fail there.
    if (i > 0) {
      ASSERT_EQ(out.NextText().substr(0, 1), std::string(1, chain[i])) << i;
    }
    Hold(&func, &out, chain[i], chain[i + 1], 2);
  }
  ASSERT_EQ(out->done_num, 14);
  // The 28 characters make 14 steps. The first 13 appear as written, so step i is the pair
  // starting at index 2 * i; the end marker has its own check below.
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(out.DoneText(i), chain.substr(static_cast<size_t>(2 * i), 2)) << i;
  }
  EXPECT_EQ(out.DoneText(13), "NEnd");
  EXPECT_EQ(out->mt_outputs_done[13].len, 4);
  EXPECT_EQ(out->mt_outputs_done_state, 1);
  EXPECT_EQ(out->info->next_num, 0);
  // The current item in the circle shows the end marker in its end form.
  EXPECT_EQ(out.CurText(), "NEnd");
  // Holding the end marker after the chain is complete must not add a fifteenth entry or take the
  // done state back from 1.
  Hold(&func, &out, 'N', '@', 4);
  EXPECT_EQ(out->done_num, 14);
  EXPECT_EQ(out->mt_outputs_done_state, 1);
}

TEST_F(GeseaTest, ShortDropOutIsBridged) {
  GeseaProbe func;
  SetCircle(&func);
  // The stay time is raised so that the two held frames do not finish the step. The count can then
  // run on, and the first drop-out frame continues it to 3 instead of starting a new item.
  func.camera_stay_time = 10;
  GeseaOutput out(&func);
  Hold(&func, &out, '1', 'a', 2);
  // Not eligible (not complete) while 'a' stays in the circle.
  GeseaBoard b1;
  ASSERT_EQ(RunFrame(&func, &out, MarkerFrame(&b1, '1', 'a', true, 0)), 0);
  EXPECT_EQ(out->info->stay_state, 1);
  EXPECT_EQ(out->info->cur_item->times, 3);
  GeseaBoard b2;
  // The second drop-out in a row is no longer bridged: the state falls to 2 and the count returns
  // to 0, so the marker has to be held again from the start.
  ASSERT_EQ(RunFrame(&func, &out, MarkerFrame(&b2, '1', 'a', true, 0)), 0);
  EXPECT_EQ(out->info->stay_state, 2);
  EXPECT_EQ(out->info->cur_item->times, 0);
}

TEST_F(GeseaTest, UprightVerdictIsSmoothed) {
  GeseaProbe func;
  MarkerInfo marker;
  marker.small_char = 'a';
  marker.big_char = '1';
  // GeseaEligible looks the character up in this map, so the entry is placed by hand. No angle
  // list is set, which sends 'a' down the classifier path, where the verdicts are smoothed.
  func.marker_map['a'] = marker;
  const std::vector<int> verdicts = {1, 1, 1, 1, 0, 0, 0};
  // After four upright verdicts the first two zeros are still answered with 1. The third zero in a
  // row ends the run: the upright counter drops from 4 to 0, the other one stands at 3, and the
  // answer becomes 0. It is the length of the new run that decides, not a majority.
  const std::vector<int> expected = {1, 1, 1, 1, 1, 1, 0};
  for (size_t i = 0; i < verdicts.size(); ++i) {
    EXPECT_EQ(func.GeseaEligible('a', verdicts[i]), expected[i]) << i;
  }
  // The run ended: its counter starts again.
  EXPECT_EQ(func.eligible_counts[true], 0);
  EXPECT_EQ(func.eligible_counts[false], 3);
  // An unknown character leaves the counters alone.
  EXPECT_EQ(func.GeseaEligible('z', 1), 0);
  EXPECT_EQ(func.GeseaEligible(' ', 1), 0);
  EXPECT_EQ(func.eligible_counts[false], 3);
}

TEST_F(GeseaTest, MarkerWithoutBigCharacterUsesTheClassifier) {
  GeseaProbe func;
  SetCircle(&func);
  func.angle_td_list = {'a'};
  func.angle_thres_ = 10;
  GeseaOutput out(&func);
  // 'a' is on the angle list and a threshold is set, yet without a big character there is no
  // direction to measure, so the verdict decides. The 0 comes first so that no earlier upright
  // frame can carry over into it through the smoothing.
  for (int upright : {0, 1}) {
    GeseaBoard board;
    ASSERT_EQ(RunFrame(&func, &out, MarkerFrame(&board, ' ', 'a', true, 1, upright)), 0);
    EXPECT_EQ(func.marker_map.at('a').big_char, ' ');
    EXPECT_EQ(out->info->stay_state, upright == 1 ? 1 : 2) << upright;
  }
}

TEST_F(GeseaTest, FirstOfDuplicateSmallCharactersCounts) {
  GeseaProbe func;
  SetCircle(&func);
  GeseaOutput out(&func);
  GeseaBoard board;
  // Markers are keyed by their small character, so two 'a' entries compete for one place. The one
  // earlier in the record keeps it, even though the later one is inside the circle, and so the
  // circle counts as empty.
  board.AddMarker('1', 'a', GeseaOutOfCircle(), 1);
  board.AddMarker('1', 'a', GeseaInCircle(), 2);
  GeseaInputs inputs;
  inputs.od = board.Record();
  inputs.ocs = {GeseaVerdict(84, {1}), GeseaVerdict(86, {1})};
  ASSERT_EQ(RunFrame(&func, &out, inputs), 0);
  ASSERT_EQ(func.marker_map.size(), 1u);
  EXPECT_EQ(func.marker_map.at('a').small_box.left, GeseaOutOfCircle().left);
  EXPECT_EQ(func.char_in_circle, ' ');
  EXPECT_EQ(out->info->stay_state, 2);
}

// A case changes one of the three checked fields and leaves the others valid, so the message shows
// which check stopped the verdict.
struct GeseaBadVerdict {
  const char* name;
  uint32_t type;
  int32_t label;
  int32_t service;
  const char* message;
};

TEST_F(GeseaTest, MalformedVerdictsMakeTheFrameNotEligible) {
  const GeseaBadVerdict cases[] = {
      {"type", QVPIPE_ATTR_TYPE_STRING, 167, 84, "[GeseaEligible] attr_array type:1!=2\n"},
      {"label", QVPIPE_ATTR_TYPE_SINT32, 168, 84, "[GeseaEligible] attr_array label:168!=167\n"},
      {"service", QVPIPE_ATTR_TYPE_SINT32, 167, 87,
       "[GeseaEligible] service_type:87 not support!\n"},
  };
  for (const GeseaBadVerdict& c : cases) {
    GeseaProbe func;
    SetCircle(&func);
    GeseaOutput out(&func);
    Hold(&func, &out, '1', 'a', 1);
    log_.Clear();
    GeseaBoard board;
    GeseaInputs inputs = MarkerFrame(&board, '1', 'a', true);
    // The bad record is appended to the verdicts of an otherwise good frame. One malformed entry
    // is thus enough to make the whole frame not eligible.
    inputs.ocs.push_back(GeseaVerdict(c.service, {1}, c.label, c.type));
    ASSERT_EQ(RunFrame(&func, &out, inputs), 0);
    EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", c.message}})) << c.name;
    // One eligible frame is not enough to bridge: not held.
    EXPECT_EQ(out->info->stay_state, 2) << c.name;
    // One held frame came before. If the malformed frame were counted as the second one, the step
    // would complete and this would be 1.
    EXPECT_EQ(out->done_num, 0) << c.name;
  }
}

TEST_F(GeseaTest, DictionaryGapKeepsTheStepPending) {
  SetLevel(ALG_LOG_DEBUG);
  GeseaProbe func;
  SetCircle(&func);
  // The new dictionary replaces the old one. After "1a" the next key is 'A', which is absent here,
  // so the chain cannot go on even though 'B' exists.
  func.SetStrDict({{'1', 'a'}, {'B', 'c'}});
  EXPECT_EQ(CountMessage("[SubfuncGESEA] SetStrDict str:[1, a]\n"), 1);
  EXPECT_EQ(CountMessage("[SubfuncGESEA] SetStrDict str:[B, c]\n"), 1);
  SetLevel(ALG_LOG_ERROR);
  GeseaOutput out(&func);
  Hold(&func, &out, '1', 'a', 4);
  // The first of the four frames only starts the step. Frames two, three and four each try to
  // complete it, fail to find 'A' and log the error, which makes three. The step is not recorded,
  // since the done list and the target move on together.
  EXPECT_EQ(CountMessage("[SubfuncGESEA] not fine next str[A]!\n"), 3);
  EXPECT_EQ(out->done_num, 0);
  EXPECT_EQ(out.NextText(), "1a");
}

// A chain one step longer than the done list: the extra step is not
// recorded, the target still moves on.
TEST_F(GeseaTest, LongChainStopsRecordingAtTheDoneListEnd) {
  SetLevel(ALG_LOG_WARNING);
  GeseaProbe func;
  SetCircle(&func);
  std::map<char, char> dict = {{'1', 'a'}, {'O', '@'}};
  // The loop runs from 'A' to 'N' and gives each key the lower-case form of the following letter:
  // 'A' maps to 'b', whose upper case 'B' is the next key. These 14 entries plus "1a" and "O@"
  // make 16 steps.
  for (char big = 'A'; big < 'O'; ++big) dict[big] = static_cast<char>(big + 'a' - 'A' + 1);
  func.SetStrDict(dict);  // 1a, Ab, Bc, ..., No, O@: 16 steps
  GeseaOutput out(&func);
  int steps = 0;
  // The limit of 20 ends the loop if the chain never reports its end, so a broken dictionary walk
  // shows up as a failed count instead of a hang.
  while (out->mt_outputs_done_state != 1 && steps < 20) {
    // No frame has been published before the first step, so the output has no next text yet and
    // the start is written out by hand.
    const std::string next = steps == 0 ? std::string("1a") : out.NextText();
    // A next text of four characters is the end form, such as "OEnd". Its second character 'E' is
    // not the marker's, so '@' has to be put back.
    Hold(&func, &out, next[0], next.size() == 4 ? '@' : next[1], 2);
    ++steps;
  }
  EXPECT_EQ(steps, 16);
  // Fifteen is the capacity of the done list. The sixteenth step still sets the done state to 1,
  // so the end of the chain must be read from that state and not from the number of entries.
  EXPECT_EQ(out->done_num, 15);
  EXPECT_EQ(out->mt_outputs_done_state, 1);
  EXPECT_EQ(out->info->next_num, 0);
  EXPECT_EQ(CountMessage("[SubfuncGESEA] done list full [15], step [O@] not recorded!\n"), 1);
  EXPECT_EQ(out.DoneText(14), "No");
}

// Boxes whose centre-to-centre direction matches each reference angle
// exactly, then turned by more than the threshold.
TEST_F(GeseaTest, AngleAgainstTheReferenceTable) {
  const std::map<std::string, double> table = {
      {"1a", 59.74356283647074},  {"A7", 72.12130340415865},  {"76", 38.15722658736906},
      {"6k", 68.96248897457818},  {"Kc", 65.85445803957835},  {"Cq", 59.03624346792648},
      {"Q2", 77.19573393471325},  {"2f", 62.4471884232822},   {"Fs", 35.53767779197438},
      {"S4", 61.55707137563665},  {"4m", 61.821409890040826}, {"Mt", 72.64597536373867},
      {"Tn", 48.576334374997344}, {"N@", 72.5528115767178},
  };
  // A fresh object is built for every combination, so no smoothing count or marker from one case
  // can reach the next.
  for (const auto& entry : table) {
    for (double turn : {0.0, 4.0, -4.0, 8.0, -8.0}) {
      for (int thres : {5, -1}) {
        GeseaProbe func;
        func.angle_thres_ = thres;
        func.angle_td_list = {entry.first[1]};
        // The reference angle is turned by 90 degrees and negated because image y grows downwards.
        // For "1a" without a turn this is about -149.74 degrees, which puts the big character at
        // (272, 992), up and to the left of the small one at (2000, 2000).
        const double direction = -(entry.second + 90.0 + turn) * 3.14159265358979323846 / 180.0;
        MarkerInfo marker;
        marker.small_char = entry.first[1];
        marker.big_char = entry.first[0];
        // Both boxes shrink to a point, so the centre is exactly the given position. At a distance
        // of 2000 pixels, rounding to whole pixels shifts the angle by about 0.02 degrees at most,
        // far less than the gap between the 4 degree turn and the 5 degree threshold.
        marker.small_box = GeseaRect(2000, 2000, 2000, 2000);
        const int bx = 2000 + static_cast<int>(std::lround(2000 * std::cos(direction)));
        const int by = 2000 + static_cast<int>(std::lround(2000 * std::sin(direction)));
        marker.big_box = GeseaRect(bx, by, bx, by);
        func.marker_map[marker.small_char] = marker;
        // With threshold 5 the turns 0, 4 and -4 pass while 8 and -8 fail. With -1 the threshold
        // is unset and even an exact match is refused. The call is given the opposite verdict, so
        // an answer taken from the classifier would fail in each case.
        const int expected = (thres == 5 && std::fabs(turn) < 5) ? 1 : 0;
        // The classifier's verdict plays no part on this path.
        EXPECT_EQ(func.GeseaEligible(marker.small_char, 1 - expected), expected)
            << entry.first << " turn " << turn << " thres " << thres;
      }
    }
  }
}

TEST_F(GeseaTest, CharacterInCircleByOverlapAndSize) {
  struct Case {
    const char* name;
    qvpipe_rect_s16_t box;
    int32_t obj_ratio;
    char expected;
  };
  // obj_ratio is a percentage of the circle's size: the 20 pixel box has a share of 0.2, which
  // fails against 50 and passes against 10. The touching and outside boxes use a ratio of 1, so
  // that it is the overlap which rejects them.
  const Case cases[] = {
      {"inside", GeseaRect(170, 170, 230, 230), 50, 'a'},
      {"small box", GeseaRect(190, 190, 210, 210), 50, ' '},  // char_p 0.2
      {"touching edge", GeseaRect(250, 170, 300, 230), 1, ' '},
      {"outside", GeseaRect(400, 400, 460, 460), 1, ' '},
      {"low ratio", GeseaRect(190, 190, 210, 210), 10, 'a'},  // overlap 0.043 < 0.1
  };
  for (const Case& c : cases) {
    GeseaProbe func;
    SetCircle(&func);
    func.obj_ratio = c.obj_ratio;
    // The default of 0.1 would reject the small box for its overlap of 0.043 whatever its ratio.
    // At 0.04 it passes the overlap check, and the ratio alone separates "small box" from "low
    // ratio".
    func.circle_iou_thres = 0.04f;
    GeseaOutput out(&func);
    GeseaBoard board;
    board.AddMarker('1', 'a', c.box, 1);
    GeseaInputs inputs;
    inputs.od = board.Record();
    inputs.ocs = {GeseaVerdict(84, {1}), GeseaVerdict(86, {1})};
    ASSERT_EQ(RunFrame(&func, &out, inputs), 0);
    EXPECT_EQ(func.char_in_circle, c.expected) << c.name;
  }
  // Two markers in the circle: the larger overlap wins.
  GeseaProbe func;
  SetCircle(&func);
  GeseaOutput out(&func);
  GeseaBoard board;
  board.AddMarker('6', 'k', GeseaRect(140, 140, 200, 200), 1);
  // The better marker is added second, so a search that stopped at the first sufficient overlap
  // would return 'k' instead.
  board.AddMarker('1', 'a', GeseaRect(165, 165, 235, 235), 2);
  GeseaInputs inputs;
  inputs.od = board.Record();
  inputs.ocs = {GeseaVerdict(84, {1})};
  ASSERT_EQ(RunFrame(&func, &out, inputs), 0);
  EXPECT_EQ(func.char_in_circle, 'a');
}

TEST_F(GeseaTest, MarkerStrings) {
  struct Case {
    const char* text;
    int sign;
    char character;
  };
  // The sign is reported as 1 for '+', the big character, and 2 for '-', the small one; 0 means
  // the string is unusable. The character alone does not tell: "*a" still returns 'a', and "+ab"
  // returns the digit '0'. "-@@@" is the one longer form accepted here and reads as '@'.
  const Case cases[] = {
      {"+A", 1, 'A'}, {"-a", 2, 'a'}, {"-@@@", 2, '@'}, {"+ab", 0, '0'}, {"*a", 0, 'a'},
  };
  for (const Case& c : cases) {
    GeseaBoard board;
    board.AddObject(c.text, GeseaOutOfCircle(), 1);
    const qvpipe_od_object_t& object = board.objects()[0];
    const auto result = SubfuncGESEA::GetODString(object.attr_array, object.attr_num);
    EXPECT_EQ(result.first, c.sign) << c.text;
    EXPECT_EQ(result.second, c.character) << c.text;
  }
  SetLevel(ALG_LOG_DEBUG);
  GeseaBoard board;
  board.AddObject("*a", GeseaOutOfCircle(), 1);
  board.AddObject("+ab", GeseaOutOfCircle(), 1);
  board.AddObject(nullptr, GeseaOutOfCircle(), 1);  // no bytes: skipped, never read
  board.AddObject("-a", GeseaOutOfCircle(), 1, QVPIPE_ATTR_TYPE_SINT32);
  board.AddObject("-a", GeseaOutOfCircle(), 1, QVPIPE_ATTR_TYPE_STRING, 177);
  log_.Clear();
  for (const qvpipe_od_object_t& object : board.objects()) {
    SubfuncGESEA::GetODString(object.attr_array, object.attr_num);
  }
  EXPECT_EQ(Lines(), (std::vector<LogLine>{
                         {"Error", "[GetODString] attr_array first str[*] is not [+ or -]!\n"},
                         {"Debug", "[GetODString] attr_array length is [3] skip!\n"},
                         {"Debug", "[GetODString] attr_array length is [2] skip!\n"},
                         {"Error", "[GetODString] attr_array type:2!=1\n"},
                         {"Error", "[GetODString] attr_array label:177!=176\n"}}));
  // Several attributes: the last one scanned decides.
  GeseaBoard pair;
  pair.AddObject("+A", GeseaOutOfCircle(), 1);
  pair.AddObject("-k", GeseaOutOfCircle(), 1);
  // The two attributes are borrowed from two separate objects to form one list. The pointers stay
  // owned by the board, which must outlive the call.
  std::vector<void*> two = {pair.objects()[0].attr_array[0], pair.objects()[1].attr_array[0]};
  log_.Clear();
  const auto last = SubfuncGESEA::GetODString(two.data(), 2);
  EXPECT_EQ(last.first, 2);
  EXPECT_EQ(last.second, 'k');
  // The warning is the first line because the number of attributes is reported before they are
  // scanned. The result is then that of "-k", not of "+A".
  EXPECT_EQ(Lines().front(),
            (LogLine{"Warning", "[GetODString] od attr_num:2 > 1, using last one\n"}));
}

}  // namespace
}  // namespace subfunc_test

namespace subfunc_test {
namespace {

// Seeded records with arbitrary strings, groups, boxes, verdicts and 4010
// payloads: every frame is answered, nothing is read past its record.
TEST_F(GeseaTest, SeededFramesAndCommands) {
  // The fixed seed makes a failing run repeatable with the same toolchain. Adding or removing a
  // draw shifts the ones after it and so changes the later frames.
  std::mt19937 random(191);
  std::uniform_int_distribution<int> any(-400, 1400);
  std::uniform_int_distribution<int> small(0, 6);
  const char characters[] = "1aA7766kKcCqQ22fFsS44mMtTnN@xz";
  for (int run = 0; run < 40; ++run) {
    GeseaProbe func;
    func.angle_td_list = {'a', '7', 'k'};
    func.angle_thres_ = small(random) * 5 - 5;
    GeseaOutput out(&func);
    for (int frame = 0; frame < 30; ++frame) {
      // The ranges reach past the valid values on purpose: the radius runs from -20 to 100, the
      // stay time from -1 to 5, the ratio from -10 to 110 and the angle threshold from -10 to 50.
      MedicalTeachingParam param =
          GeseaParam(any(random), any(random), small(random) * 20 - 20, small(random) - 1,
                     small(random) * 20 - 10, small(random) * 10 - 10);
      // About one command in seven is a flush, so progress is also cleared in the middle of a run.
      // The parameter record is passed along in both cases.
      EXPECT_EQ(func.Control(small(random) == 0 ? 4 : QVPIPE_CMD_SET_MEDICAL_TEACHING_INFO, &param),
                0);
      GeseaBoard board;
      const int objects = small(random) * 3;
      for (int i = 0; i < objects; ++i) {
        const char sign = small(random) < 3 ? '-' : (small(random) < 5 ? '+' : '?');
        // The array size includes the closing NUL, so one is subtracted to keep it from being
        // drawn as a marker character.
        std::string text{sign, characters[random() % (sizeof(characters) - 1)]};
        if (small(random) == 0) text += "xy";
        const int x = any(random), y = any(random);
        board.AddObject(small(random) == 0 ? nullptr : text.c_str(),
                        GeseaRect(x, y, x + small(random) * 20, y + small(random) * 20),
                        small(random), small(random) == 0 ? 2u : 1u, 176, small(random));
      }
      GeseaInputs inputs;
      inputs.od = board.Record();
      // The bound is drawn again on each pass, so the loop can end early and adds at most six
      // verdicts. That stays below the limit of 10, beyond which the frame would be refused and
      // the return value expected below would be wrong.
      for (int c = 0; c < small(random); ++c) {
        inputs.ocs.push_back(GeseaVerdict(84 + small(random) % 4, {small(random) % 2},
                                          small(random) == 0 ? 166 : 167));
      }
      inputs.info = GeseaFrameInfo(small(random) % 4);
      // A new object starts with radius 0, so frames are refused with -2 until a command brings a
      // positive radius. From then on even malformed objects and verdicts must give 0, because
      // they affect the judgement and not the handling of the frame.
      ASSERT_EQ(RunFrame(&func, &out, inputs), func.radius > 0 ? 0 : -2);
      // The done list has a fixed number of entries, so a count outside this range would send a
      // reader of the record past its end.
      ASSERT_LE(out->done_num, QVPIPE_MEDICAL_TEACHING_DONE_ITEMS);
      ASSERT_GE(out->done_num, 0);
    }
  }
}

}  // namespace
}  // namespace subfunc_test
