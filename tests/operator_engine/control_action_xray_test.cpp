/*
 * Checks that ControlActionXRAY keeps its own copy of a text and trusts the text's real length
 * over the caller's length field. The first test runs a fresh action for each length and reads the
 * buffer size through text_capacity. The second goes through ControlActionManager as kind 4009 and
 * follows one kept record over three Sets.
 */
#include "control_actions/control_action_xray.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control_actions/control_action_manager.h"
#include "ox_test_fixture.h"

namespace control_action_xray_test {

using ControlActionXrayTest = ox_test::OxLogTest;

// capacity is the larger of 1024 and the text length plus one for the terminator: 1023 characters
// still fit in 1024, while 1024 need 1025. disagrees tells whether a warning is expected.
struct XrayCase {
  const char* label;
  size_t text_length;
  int32_t length_field;
  size_t capacity;
  bool disagrees;
};

// The text alone sizes the buffer: a length field from the caller that
// disagrees is logged and neither sizes the buffer nor is kept.
TEST_F(ControlActionXrayTest, TextBufferGrowsToTheTextWhateverTheLengthField) {
  const XrayCase cases[] = {
      {"Short", 10, 10, 1024, false},
      {"OneBelowTheBuffer", 1023, 1023, 1024, false},
      {"AsLongAsTheBuffer", 1024, 1024, 1025, false},
      {"LengthFieldUnderstatesTheText", 2000, 10, 2001, true},
      {"LengthFieldOverstatesTheText", 3, 1500, 1024, true},
      {"LengthFieldClaimsHundredsOfMegabytes", 3, 100000000, 1024, true},
      {"NegativeLengthField", 5, -4, 1024, true},
  };
  for (const XrayCase& c : cases) {
    SCOPED_TRACE(c.label);
    ControlActionXRAY action;
    const std::string text(c.text_length, 'x');
    // Exactly the text and its terminator, so a read guided by an overstated length field would
    // leave the allocation.
    std::unique_ptr<char[]> bytes(new char[text.size() + 1]());
    std::memcpy(bytes.get(), text.c_str(), text.size() + 1);
    qvivs_xray_text_t payload{};
    payload.text = bytes.get();
    payload.length = c.length_field;
    ASSERT_EQ(action.Set(&payload), 0);
    bytes.reset();
    EXPECT_EQ(action.text_capacity(), c.capacity);
    const auto* kept = static_cast<const qvivs_xray_text_t*>(action.Get());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::string(kept->text), text);
    // The kept length is the measured one: the text of 3 bytes sent with 1500 is kept as 3.
    EXPECT_EQ(kept->length, static_cast<int32_t>(c.text_length));
    std::vector<ox_test::LogLine> expected;
    if (c.disagrees) {
      expected.push_back({"Warning", "xray text length field " + std::to_string(c.length_field) +
                                         ", but the text has " + std::to_string(c.text_length) +
                                         " bytes\n"});
    }
    EXPECT_EQ(TakeLines(), expected);
  }
}

TEST_F(ControlActionXrayTest, KeptRecordHoldsTheActionsTextAndThePayloadsWords) {
  ControlActionManager panel;
  char text[] = "liquid";
  qvivs_xray_text_t payload{};
  payload.text = text;
  payload.word16 = 16;
  payload.length = 6;
  payload.word24 = 24;
  ASSERT_EQ(panel.Set(4009, &payload), 0);
  // Changes the caller's buffer after the Set; a kept pointer to it would now read as other.
  std::strcpy(text, "other");
  const auto* kept = static_cast<const qvivs_xray_text_t*>(panel.Get(4009));
  ASSERT_NE(kept, nullptr);
  EXPECT_NE(kept->text, text);
  EXPECT_STREQ(kept->text, "liquid");
  EXPECT_EQ(kept->word16, 16);
  EXPECT_EQ(kept->length, 6);
  EXPECT_EQ(kept->word24, 24);

  // A longer text replaces the buffer; a shorter one is written into it.
  std::string long_text(1500, 'y');
  payload.text = &long_text[0];
  payload.length = 1500;
  ASSERT_EQ(panel.Set(4009, &payload), 0);
  // Only the record's address is stable. Its text pointer may change when the buffer grows, so
  // read it again after each Set.
  EXPECT_EQ(panel.Get(4009), kept) << "the kept record stays";
  EXPECT_EQ(std::string(kept->text), long_text);
  payload.text = text;
  payload.length = 5;
  ASSERT_EQ(panel.Set(4009, &payload), 0);
  EXPECT_STREQ(kept->text, "other");
}

}  // namespace control_action_xray_test
