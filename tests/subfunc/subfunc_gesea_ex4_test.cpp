// The second board's marker sequence: its dictionary, a full run, and the
// missing angle judgement.
#include "subfunc_gesea/subfunc_gesea_ex4.h"

#include <string>
#include <vector>

#include "gesea_fixture.h"
#include "subfunc_registry.h"

namespace subfunc_test {
namespace {

using GeseaEx4Probe = GeseaProbeOf<subfunc_gesea::SubfuncGESEAEX4>;

// The log level goes up before the object is built because the constructor itself writes the
// dictionary lines. The 24-character string is read two at a time as key and value, from '1' with
// 'a' to 'H' with '@', giving 12 entries and 12 log lines.
TEST_F(GeseaTest, Ex4LogsItsDictionaryAtConstruction) {
  SetLevel(ALG_LOG_DEBUG);
  GeseaEx4Probe func;
  const std::string pairs = "1aA4488kKtTfFnNxXoOmMhH@";
  EXPECT_EQ(func.char_dict.size(), 12u);
  for (size_t i = 0; i < pairs.size(); i += 2) {
    const std::string line =
        std::string("[SubfuncGESEA] SetStrDict str:[") + pairs[i] + ", " + pairs[i + 1] + "]\n";
    EXPECT_EQ(CountMessage(line), 1) << line;
    EXPECT_EQ(func.char_dict.at(pairs[i]), pairs[i + 1]);
  }
  EXPECT_EQ(Lines().size(), 12u);
  // Made by its key.
  const SubfuncFactory factory = FindSubfuncFactory("SUBFUNC_GESEA_EX4");
  ASSERT_NE(factory, nullptr);
  FuncBase* made = factory();
  EXPECT_NE(dynamic_cast<subfunc_gesea::SubfuncGESEAEX4*>(made), nullptr);
  delete made;
}

TEST_F(GeseaTest, Ex4FullRunAtAnyRotation) {
  GeseaEx4Probe func;
  SetCircle(&func);
  // In SubfuncGESEA these small characters would select the measured angle. Listing them here
  // shows that the list does not hold up this board's run.
  func.angle_td_list = {'a', '4', '8', 'k'};
  GeseaOutput out(&func);
  const std::string chain = "1aA4488kKtTfFnNxXoOmMhH@";
  for (size_t i = 0; i < chain.size(); i += 2) {
    // The big character below the small one: no upright board would
    // pass the measured angle, and the classifier says "not upright".
    for (int frame = 0; frame < 2; ++frame) {
      GeseaBoard board;
      board.AddMarker(chain[i], chain[i + 1], GeseaInCircle(), 3);
      GeseaInputs inputs;
      inputs.od = board.Record();
      inputs.ocs = {GeseaVerdict(84, {1}), GeseaVerdict(86, {0})};
      ASSERT_EQ(RunFrame(&func, &out, inputs), 0);
    }
  }
  ASSERT_EQ(out->done_num, 12);
  const std::vector<std::string> expected = {"1a", "A4", "48", "8k", "Kt", "Tf",
                                             "Fn", "Nx", "Xo", "Om", "Mh", "HEnd"};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out.DoneText(i), expected[static_cast<size_t>(i)]) << i;
  // The last pair is "H@", but '@' is published as "End", so the text is four characters long.
  EXPECT_EQ(out->mt_outputs_done[11].len, 4);
  EXPECT_EQ(out->mt_outputs_done_state, 1);
  EXPECT_EQ(out->info->next_num, 0);
  // Counters still at zero show that the verdict smoothing was not entered, although the frames
  // carried an upright verdict of 0.
  EXPECT_EQ(func.eligible_counts[true], 0);
  EXPECT_EQ(func.eligible_counts[false], 0);
}

TEST_F(GeseaTest, Ex4SaysTheAngleIsNotUsed) {
  SetLevel(ALG_LOG_DEBUG);
  GeseaEx4Probe func;
  log_.Clear();
  // 'z' is in no marker map and the verdict is 0, so SubfuncGESEA would answer 0; here the answer
  // is 1. The "not used" line goes with the unset threshold of -1 and disappears once Control has
  // set 12.
  EXPECT_EQ(func.GeseaEligible('z', 0), 1);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Debug", "[SubfuncGESEAEX4] angle_thres:-1!\n"},
                                  {"Debug", "[SubfuncGESEAEX4] Angle judgment not used!\n"}}));
  MedicalTeachingParam param = GeseaParam(0, 0, 0, 0, 0, 12);
  func.Control(QVPIPE_CMD_SET_MEDICAL_TEACHING_INFO, &param);
  log_.Clear();
  EXPECT_EQ(func.GeseaEligible('z', 0), 1);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Debug", "[SubfuncGESEAEX4] angle_thres:12!\n"}}));
  EXPECT_EQ(func.eligible_counts[true], 0);
}

}  // namespace
}  // namespace subfunc_test
