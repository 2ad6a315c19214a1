/*
 * Pins splitting, joining and set printing to exact results. Each split row is checked both ways:
 * the text is cut at the separator, and joining the pieces with that separator must give the text
 * back. This works because empty pieces are kept at the start, in the middle and at the end.
 */
#include "util/string_util.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qvpipe {
namespace {

using Pieces = std::vector<std::string>;

struct SplitCase {
  std::string text;
  const char* separator;
  Pieces pieces;
};

class SplitStringTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitStringTest, PiecesAndRoundTrip) {
  const SplitCase& c = GetParam();
  const Pieces pieces = SplitString(c.text, c.separator);
  EXPECT_EQ(pieces, c.pieces);
  EXPECT_EQ(JoinString(pieces, c.separator), c.text);
}

// A text with n matches yields n + 1 pieces, so even the empty text gives one empty piece.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitStringTest,
    ::testing::Values(SplitCase{"a:b:c", ":", {"a", "b", "c"}}, SplitCase{"a:", ":", {"a", ""}},
                      SplitCase{"a::b", ":", {"a", "", "b"}}, SplitCase{":a", ":", {"", "a"}},
                      SplitCase{"", ":", {""}}, SplitCase{":", ":", {"", ""}},
                      SplitCase{"abc", ":", {"abc"}},
                      SplitCase{"::qvpipe::Foo", "::", {"", "qvpipe", "Foo"}},
                      // Occurrences are found left to right without overlap.
                      SplitCase{":::", "::", {"", ":"}}, SplitCase{"a::::b", "::", {"a", "", "b"}},
                      SplitCase{"a.b.", ".", {"a", "b", ""}}));

TEST(JoinStringTest, EdgeCases) {
  EXPECT_EQ(JoinString({}, ":"), "");
  EXPECT_EQ(JoinString({"one"}, ", "), "one");
  // Separators go between pieces even when these are empty: two pieces, one separator.
  EXPECT_EQ(JoinString({"", ""}, "::"), "::");
}

TEST(SetToStringTest, AscendingAndJoined) {
  EXPECT_EQ(SetToString({3, 1, 2}, ", "), "1, 2, 3");
  EXPECT_EQ(SetToString({}, ", "), "");
  EXPECT_EQ(SetToString({-4}, ","), "-4");
  EXPECT_EQ(SetToString({10, -1}, "|"), "-1|10");
}

}  // namespace
}  // namespace qvpipe
