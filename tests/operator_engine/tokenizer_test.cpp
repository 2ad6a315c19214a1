#include "engine/tokenizer.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv_test/temp_dir.h"

namespace tokenizer_test {

using Words = std::vector<std::string>;

Words Basic(const std::string& text, uint32_t limit = 1000) {
  de_rad::BasicTokenizer basic(true);
  Words words;
  basic.Tokenize(text.c_str(), &words, limit);
  return words;
}

struct BasicCase {
  const char* name;
  std::string text;
  uint32_t limit;
  Words words;
};

TEST(BasicTokenizerTest, SplitsCleansAndLowerCases) {
  const BasicCase cases[] = {
      {"empty", "", 1000, {}},
      {"white space and controls only", " \t\n\r\x01\x7f \xC2\xA0", 1000, {}},
      {"punctuation", "Hello, World!", 1000, {"hello", ",", "world", "!"}},
      {"accent stripped", "Caf\xC3\xA9", 1000, {"cafe"}},
      {"ideograph inside letters", "ab\xE4\xB8\xAD" "cd", 1000, {"ab", "\xE4\xB8\xAD", "cd"}},
      {"tab splits", "a\tb", 1000, {"a", "b"}},
      {"line feed splits", "a\nb", 1000, {"a", "b"}},
      {"carriage return splits", "a\rb", 1000, {"a", "b"}},
      {"no-break space splits", "a\xC2\xA0" "b", 1000, {"a", "b"}},
      {"control vanishes without split", "a\x01" "b", 1000, {"ab"}},
      {"replacement character vanishes", "a\xEF\xBF\xBD" "b", 1000, {"ab"}},
      {"limit cuts the second word", "hello world", 2, {"hello", "w"}},
      {"limit one", "hello world", 1, {"h"}},
      {"limit zero", "hello world", 0, {"h"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Basic(c.text, c.limit), c.words) << c.name;
}

// Bytes that are not UTF-8: the text has no normal form and is taken as it
// stands; each undecodable byte is dropped alone.
TEST(BasicTokenizerTest, DropsUndecodableBytes) {
  const BasicCase cases[] = {
      {"cut sequence at the end", "ab\xC3", 1000, {"ab"}},
      {"cut sequence inside", "a\xE4\xB8" "b", 1000, {"ab"}},
      {"stray continuation byte", "a\x80" "b", 1000, {"ab"}},
      {"overlong two-byte slash", "a\xC0\xAF" "b", 1000, {"ab"}},
      {"overlong three-byte slash", "a\xE0\x80\xAF" "b", 1000, {"ab"}},
      {"no normal form: accent kept", "Caf\xC3\xA9\x80", 1000, {"caf\xC3\xA9"}},
      {"only bad bytes", "\xFF\xFE\x80", 1000, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Basic(c.text, c.limit), c.words) << c.name;
}

bool IsValidUtf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(text.size());
  while (remaining > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(bytes, remaining, &cp);
    if (n < 1) return false;
    bytes += n;
    remaining -= n;
  }
  return true;
}

// Random bytes, exactly as long as stated (asan sees any read past them):
// every word that comes out is well-formed UTF-8.
TEST(BasicTokenizerTest, RandomBytesGiveWellFormedWords) {
  std::mt19937 random(131);
  std::uniform_int_distribution<int> byte(1, 255);
  std::uniform_int_distribution<int> length(0, 48);
  de_rad::BasicTokenizer basic(true);
  for (int round = 0; round < 3000; ++round) {
    std::string text(static_cast<size_t>(length(random)), '\0');
    for (auto& c : text) c = static_cast<char>(byte(random));
    std::vector<char> exact(text.begin(), text.end());
    exact.push_back('\0');
    Words words;
    basic.Tokenize(exact.data(), &words, 1000);
    for (const auto& word : words) {
      ASSERT_FALSE(word.empty());
      ASSERT_TRUE(IsValidUtf8(word)) << "round " << round;
    }
  }
}

class FullTokenizerTest : public ::testing::Test {
 protected:
  std::string Vocab(const std::string& content) { return dir_.Write("vocab.txt", content); }
  qv_test::TempDir dir_;
};

Words Full(const de_rad::FullTokenizer& tokenizer, const char* text, uint32_t limit = 1000) {
  Words tokens;
  tokenizer.Tokenize(text, &tokens, limit);
  return tokens;
}

TEST_F(FullTokenizerTest, SplitsWordsIntoLongestPieces) {
  de_rad::FullTokenizer all(Vocab("[UNK]\nun\n##aff\n##able\nhere\n").c_str());
  EXPECT_EQ(Full(all, "unaffable"), (Words{"un", "##aff", "##able"}));
  // The word that reaches the limit keeps all its pieces; nothing follows.
  EXPECT_EQ(Full(all, "unaffable here", 2), (Words{"un", "##aff", "##able"}));
  EXPECT_EQ(Full(all, "unaffable here"), (Words{"un", "##aff", "##able", "here"}));
  EXPECT_EQ(Full(all, ""), Words{});
  EXPECT_EQ(Full(all, nullptr), Words{});

  de_rad::FullTokenizer partial(Vocab("[UNK]\nun\n##aff\nhere\n").c_str());
  EXPECT_EQ(Full(partial, "unaffable here"), (Words{"[UNK]", "here"}));
}

TEST_F(FullTokenizerTest, LongWordsAreUnknownWithoutLookup) {
  const std::string long201(201, 'a');
  const std::string long200(200, 'b');
  de_rad::FullTokenizer tokenizer(Vocab(long201 + "\n" + long200 + "\n").c_str());
  EXPECT_EQ(Full(tokenizer, long201.c_str()), Words{"[UNK]"});
  EXPECT_EQ(Full(tokenizer, long200.c_str()), Words{long200});
}

TEST_F(FullTokenizerTest, VocabularyLinesGiveIds) {
  de_rad::Vocab vocab;
  // Line 7 is the only empty one; "x" stands on lines 3 and 9.
  EXPECT_EQ(de_rad::LoadVocab(Vocab("a\nb\nc\nx\nd\n  e\t\nf\n\ng\n x \n").c_str(), &vocab), 10);
  EXPECT_EQ(vocab.at(""), 7);
  EXPECT_EQ(vocab.at("x"), 9);
  EXPECT_EQ(vocab.at("e"), 5);
  EXPECT_EQ(vocab.size(), 9u);

  de_rad::Vocab crlf;
  EXPECT_EQ(de_rad::LoadVocab(Vocab("a\r\nb\r\n").c_str(), &crlf), 2);
  EXPECT_EQ(crlf, (de_rad::Vocab{{"a", 0}, {"b", 1}}));

  de_rad::Vocab empty;
  EXPECT_EQ(de_rad::LoadVocab(Vocab("").c_str(), &empty), 0);
  EXPECT_TRUE(empty.empty());

  de_rad::Vocab unterminated;
  EXPECT_EQ(de_rad::LoadVocab(Vocab("a\nb").c_str(), &unterminated), 2);
  EXPECT_EQ(unterminated.at("b"), 1);

  de_rad::FullTokenizer tokenizer(Vocab("a\nb\n\nb\n").c_str());
  EXPECT_EQ(tokenizer.GetVocabLineCount(), 4);
}

TEST_F(FullTokenizerTest, MissingFileThrows) {
  try {
    de_rad::FullTokenizer tokenizer((dir_.path() + "/absent.txt").c_str());
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unable to open vocab file");
  }
}

TEST_F(FullTokenizerTest, MissingTokensConvertToZero) {
  de_rad::FullTokenizer tokenizer(Vocab("[PAD]\n[CLS]\nhello\n").c_str());
  const Words tokens{"[CLS]", "zz", "hello", "yy", "zz"};
  int32_t ids[5] = {-7, -7, -7, -7, -7};
  ::testing::internal::CaptureStderr();
  tokenizer.ConvertTokensToIds(tokens, ids);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::vector<int32_t>(ids, ids + 5), (std::vector<int32_t>{1, 0, 2, 0, 0}));
  EXPECT_EQ(err, "vocab missing key: zz\nvocab missing key: yy\nvocab missing key: zz\n");
}

}  // namespace tokenizer_test
