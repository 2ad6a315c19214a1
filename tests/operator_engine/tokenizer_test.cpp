/*
 * Checks the basic and the full tokenizer in two ways: against tables of hand-worked cases, and
 * against a slow reference kept here. ReferenceWords redoes the cleaning and splitting one code
 * point at a time, and ReferencePieces looks up ever shorter candidates in a hash map; generated
 * texts go through both sides, which must agree. Vocabularies are written to a file in the
 * fixture's temporary directory, and an entry's id is its line counted from 0. Random texts come
 * from fixed seeds, so a failing round can be repeated.
 */
#include "engine/tokenizer.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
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

// The limit is looked at after each code point, not after each word: with limit 2, "hello world"
// stops once w opens the second word, and limit 0 still lets the first code point through. Some
// literals are broken in two because the next letter is a hex digit, which the escape before it
// would otherwise swallow.
TEST(BasicTokenizerTest, SplitsCleansAndLowerCases) {
  const BasicCase cases[] = {
      {"empty", "", 1000, {}},
      {"white space and controls only", " \t\n\r\x01\x7f \xC2\xA0", 1000, {}},
      {"punctuation", "Hello, World!", 1000, {"hello", ",", "world", "!"}},
      {"accent stripped", "Caf\xC3\xA9", 1000, {"cafe"}},
      {"ideograph inside letters",
       "ab\xE4\xB8\xAD"
       "cd",
       1000,
       {"ab", "\xE4\xB8\xAD", "cd"}},
      {"tab splits", "a\tb", 1000, {"a", "b"}},
      {"line feed splits", "a\nb", 1000, {"a", "b"}},
      {"carriage return splits", "a\rb", 1000, {"a", "b"}},
      {"no-break space splits",
       "a\xC2\xA0"
       "b",
       1000,
       {"a", "b"}},
      {"control vanishes without split",
       "a\x01"
       "b",
       1000,
       {"ab"}},
      {"replacement character vanishes",
       "a\xEF\xBF\xBD"
       "b",
       1000,
       {"ab"}},
      {"limit cuts the second word", "hello world", 2, {"hello", "w"}},
      {"limit one", "hello world", 1, {"h"}},
      {"limit zero", "hello world", 0, {"h"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Basic(c.text, c.limit), c.words) << c.name;
}

// Bytes that are not UTF-8: the text has no normal form and is taken as it
// stands; each undecodable byte is dropped alone.
TEST(BasicTokenizerTest, DropsUndecodableBytes) {
  // Overlong forms must not turn into the slash they spell, which as punctuation would split a and
  // b. The accent in the case without normal form stays because one bad byte denies the whole text
  // its decomposition, so there is no separate mark to drop.
  const BasicCase cases[] = {
      {"cut sequence at the end", "ab\xC3", 1000, {"ab"}},
      {"cut sequence inside",
       "a\xE4\xB8"
       "b",
       1000,
       {"ab"}},
      {"stray continuation byte",
       "a\x80"
       "b",
       1000,
       {"ab"}},
      {"overlong two-byte slash",
       "a\xC0\xAF"
       "b",
       1000,
       {"ab"}},
      {"overlong three-byte slash",
       "a\xE0\x80\xAF"
       "b",
       1000,
       {"ab"}},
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
    // utf8proc_iterate returns the length of the code point or a negative error, so a result below
    // 1 means ill-formed bytes. An empty text counts as valid.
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
  // Zero is left out, as it would end the C string before the stated length.
  std::uniform_int_distribution<int> byte(1, 255);
  std::uniform_int_distribution<int> length(0, 48);
  de_rad::BasicTokenizer basic(true);
  for (int round = 0; round < 3000; ++round) {
    std::string text(static_cast<size_t>(length(random)), '\0');
    for (auto& c : text) c = static_cast<char>(byte(random));
    // This copy ends right after the terminator, whereas a string may have spare room behind it
    // that hides a read past the end.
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
  // Reuses one file name, so a later call replaces the earlier vocabulary; the tests build each
  // tokenizer before writing the next.
  std::string Vocab(const std::string& content) { return dir_.Write("vocab.txt", content); }
  qv_test::TempDir dir_;
};

Words Full(const de_rad::FullTokenizer& tokenizer, const char* text, uint32_t limit = 1000) {
  Words tokens;
  tokenizer.Tokenize(text, &tokens, limit);
  return tokens;
}

// The longest matching prefix is taken first, then the rest is looked up with ## in front. The
// piece limit is applied between words, so the result can exceed it: limit 2 gives three tokens
// here.
TEST_F(FullTokenizerTest, SplitsWordsIntoLongestPieces) {
  de_rad::FullTokenizer all(Vocab("[UNK]\nun\n##aff\n##able\nhere\n").c_str());
  EXPECT_EQ(Full(all, "unaffable"), (Words{"un", "##aff", "##able"}));
  // The word that reaches the limit keeps all its pieces; nothing follows.
  EXPECT_EQ(Full(all, "unaffable here", 2), (Words{"un", "##aff", "##able"}));
  EXPECT_EQ(Full(all, "unaffable here"), (Words{"un", "##aff", "##able", "here"}));
  EXPECT_EQ(Full(all, ""), Words{});
  EXPECT_EQ(Full(all, nullptr), Words{});

  // Without ##able the end of the word cannot be matched, so the pieces already found are
  // discarded and the whole word becomes one unknown token; the next word is unaffected.
  de_rad::FullTokenizer partial(Vocab("[UNK]\nun\n##aff\nhere\n").c_str());
  EXPECT_EQ(Full(partial, "unaffable here"), (Words{"[UNK]", "here"}));
}

TEST_F(FullTokenizerTest, LongWordsAreUnknownWithoutLookup) {
  // Both words are in the vocabulary, so the length alone decides: 200 bytes are looked up, 201
  // are not. [UNK] is given although this vocabulary lacks it.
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
  // Lines are trimmed of surrounding white space, so the last one repeats x, and the later line
  // wins. An empty line is an entry as well. That leaves 9 entries from 10 lines.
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

  // The last line counts even without a line feed, while in the cases above a final line feed adds
  // no empty entry.
  de_rad::Vocab unterminated;
  EXPECT_EQ(de_rad::LoadVocab(Vocab("a\nb").c_str(), &unterminated), 2);
  EXPECT_EQ(unterminated.at("b"), 1);

  // Lines are counted and not entries, so the empty line and the repeated b are included: 4,
  // though only three entries differ.
  de_rad::FullTokenizer tokenizer(Vocab("a\nb\n\nb\n").c_str());
  EXPECT_EQ(tokenizer.GetVocabLineCount(), 4);
}

TEST_F(FullTokenizerTest, MissingFileThrows) {
  try {
    // The constructor itself must throw, so a wrong path shows before the first use of the
    // tokenizer.
    de_rad::FullTokenizer tokenizer((dir_.path() + "/absent.txt").c_str());
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unable to open vocab file");
  }
}

TEST_F(FullTokenizerTest, MissingTokensConvertToZero) {
  de_rad::FullTokenizer tokenizer(Vocab("[PAD]\n[CLS]\nhello\n").c_str());
  const Words tokens{"[CLS]", "zz", "hello", "yy", "zz"};
  // The fill value is no valid id, so a slot left unwritten shows. The array needs one slot per
  // token, since the call is given no size.
  int32_t ids[5] = {-7, -7, -7, -7, -7};
  ::testing::internal::CaptureStderr();
  tokenizer.ConvertTokensToIds(tokens, ids);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::vector<int32_t>(ids, ids + 5), (std::vector<int32_t>{1, 0, 2, 0, 0}));
  EXPECT_EQ(err, "vocab missing key: zz\nvocab missing key: yy\nvocab missing key: zz\n");
}

// The plain steps, one code point at a time over the whole text's normal
// form (the text as it stands when it has none), and word pieces by trying
// every shorter candidate in the table.
Words ReferenceWords(const std::string& text, uint32_t limit) {
  // utf8proc_NFD allocates with malloc, hence the deleter, and returns null for text that is not
  // valid UTF-8.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> normal(
      utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str())), &std::free);
  const std::string source = normal ? reinterpret_cast<const char*>(normal.get()) : text;
  Words words;
  bool new_word = true;
  size_t at = 0;
  while (at < source.size()) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(source.data() + at),
                         static_cast<utf8proc_ssize_t>(source.size() - at), &cp);
    // An undecodable position moves on by one byte and leaves new_word alone, so the letters on
    // both sides join.
    if (n < 1 || cp < 0) {
      n = 1;
    } else {
      cp = utf8proc_tolower(cp);
      const std::string category = utf8proc_category_string(cp);
      // Tab, line feed and carriage return have category Cc like other controls, so they are set
      // apart here to split words instead of vanishing. A vertical tab is not among them and
      // vanishes.
      const bool layout = cp == 9 || cp == 10 || cp == 13;
      utf8proc_uint8_t bytes[4];
      const std::string c(reinterpret_cast<const char*>(bytes),
                          static_cast<size_t>(utf8proc_encode_char(cp, bytes)));
      // Spelt out by range because some ASCII signs, such as $ and +, have a symbol category and
      // not one starting with P.
      const bool ascii_punct = (cp >= 33 && cp <= 47) || (cp >= 58 && cp <= 64) ||
                               (cp >= 91 && cp <= 96) || (cp >= 123 && cp <= 126);
      const bool ideograph = (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF);
      // Dropped characters are tested first and leave new_word as it was. U+FFFD is named by
      // value, since its category is not one of those dropped.
      if (cp == 0xFFFD || (!layout && category[0] == 'C') || category == "Mn") {
      } else if (cp == 32 || layout || category == "Zs") {
        new_word = true;
      } else if (ascii_punct || category[0] == 'P' || ideograph) {
        words.push_back(c);
        new_word = true;
      } else if (new_word || words.empty()) {
        words.push_back(c);
        new_word = false;
      } else {
        words.back() += c;
      }
    }
    at += static_cast<size_t>(n);
    if (words.size() >= limit) break;
  }
  return words;
}

Words ReferencePieces(const std::unordered_map<std::string, int>& vocab, const std::string& text,
                      uint32_t limit) {
  // There is no rule here for words over 200 bytes, so this matches the tokenizer only for texts
  // whose words are no longer than that.
  Words tokens;
  for (const std::string& word : ReferenceWords(text, limit)) {
    Words pieces;
    for (size_t start = 0; start < word.size();) {
      // Candidates shrink by a byte, not by a code point, so an entry that ends inside a character
      // can match. For unaffable with un, ##aff and ##able the ends found are 2, 5 and 9.
      size_t end = word.size();
      while (end > start &&
             vocab.count((start > 0 ? "##" : "") + word.substr(start, end - start)) == 0)
        --end;
      if (end == start) {
        pieces = {"[UNK]"};
        break;
      }
      pieces.push_back((start > 0 ? "##" : "") + word.substr(start, end - start));
      start = end;
    }
    tokens.insert(tokens.end(), pieces.begin(), pieces.end());
    if (tokens.size() >= limit) break;
  }
  return tokens;
}

// The vocabulary file of `entries`, one a line, and each entry's line.
std::string VocabLines(const std::vector<std::string>& entries,
                       std::unordered_map<std::string, int>* vocab) {
  // The map and the file must agree, so entries may not contain line feeds or outer white space,
  // which the loader trims. A repeated entry keeps its last index, as in the loader.
  std::string file;
  for (size_t i = 0; i < entries.size(); ++i) {
    file += entries[i] + "\n";
    (*vocab)[entries[i]] = static_cast<int>(i);
  }
  return file;
}

// Texts strung together from ASCII words, accents composed and not, marks
// out of canonical order, ideographs, Hangul, Greek, Cyrillic, emoji, a
// sign that decomposes to ASCII, spaces, controls and now and then a byte
// that does not decode: words, pieces and ids as the plain steps give them.
TEST_F(FullTokenizerTest, VariedTextsGiveWhatThePlainStepsGive) {
  // Two entries end inside a three-byte character, for matches that stop between bytes. The Hangul
  // syllable among the fragments decomposes into the three jamo listed here, and the Kelvin sign
  // into a plain K.
  const std::vector<std::string> entries = {"[UNK]",
                                            "un",
                                            "##aff",
                                            "##able",
                                            "hello",
                                            "world",
                                            "cafe",
                                            "ca",
                                            "##fe",
                                            "##f",
                                            "\xE4\xBA\xBA",
                                            "\xE8\xB7\x91",
                                            "\xCE\xB1",
                                            "##\xCE\xB2",
                                            "\xD0\xBF\xD1\x80",
                                            "##\xD0\xB8",
                                            "\xE1\x84\x92",
                                            "##\xE1\x85\xA1",
                                            "##\xE1\x86\xAB",
                                            "k",
                                            "##k",
                                            "\xF0\x9F\x98\x80",
                                            ",",
                                            "!",
                                            "#",
                                            "##e",
                                            "e",
                                            "##\xE1\x84",
                                            "x\xE1"};
  std::unordered_map<std::string, int> vocab;
  de_rad::FullTokenizer tokenizer(Vocab(VocabLines(entries, &vocab)).c_str());
  const char* const fragments[] = {"Hello",
                                   "WORLD",
                                   "unaffable",
                                   "UnAff",
                                   "caf\xC3\xA9",
                                   "cafe\xCC\x81",
                                   "e\xCC\x81\xCC\x96",
                                   "\xCC\x81",
                                   "\xE4\xBA\xBA\xE8\xB7\x91",
                                   "\xED\x95\x9C",
                                   "\xCE\x91\xCE\x92",
                                   "\xD0\x9F\xD0\xA0\xD0\x98",
                                   "\xF0\x9F\x98\x80",
                                   "\xE2\x84\xAA",
                                   " ",
                                   "  ",
                                   "\t",
                                   "\n",
                                   "\r",
                                   "\v",
                                   "\xC2\xA0",
                                   "\xE3\x80\x80",
                                   ",",
                                   "!",
                                   "##",
                                   "\x01",
                                   "\x7F",
                                   "\xEF\xBF\xBD",
                                   "\xC3\x9F",
                                   "x",
                                   "k",
                                   "\xEF\xAC\x81"};
  // A byte that never occurs in UTF-8, two cut sequences, a stray continuation byte and an encoded
  // surrogate.
  const char* const broken[] = {"\xFF", "\xC3", "\xE4\xBA", "\x80", "\xED\xA0\x80"};
  std::mt19937 random(511);
  std::uniform_int_distribution<size_t> pick(0, sizeof(fragments) / sizeof(fragments[0]) - 1);
  std::uniform_int_distribution<size_t> pick_broken(0, sizeof(broken) / sizeof(broken[0]) - 1);
  std::uniform_int_distribution<int> count(0, 40);
  std::uniform_int_distribution<int> percent(0, 99);
  const uint32_t limits[] = {0, 1, 3, 7, 1000};
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    for (int n = count(random); n > 0; --n) text += fragments[pick(random)];
    // About one text in ten gets a broken piece at its middle byte, possibly inside a character.
    // The whole text then has no normal form, so the comparison also covers text taken as it
    // stands.
    if (percent(random) < 10) text.insert(text.size() / 2, broken[pick_broken(random)]);
    // Each limit gets 300 of the 1500 rounds.
    const uint32_t limit = limits[static_cast<size_t>(round) % 5];
    SCOPED_TRACE(testing::Message() << "round " << round << " limit " << limit);
    ASSERT_EQ(Basic(text, limit), ReferenceWords(text, limit)) << text;
    const Words tokens = Full(tokenizer, text.c_str(), limit);
    ASSERT_EQ(tokens, ReferencePieces(vocab, text, limit)) << text;
    std::vector<int32_t> ids(tokens.size(), -1);
    tokenizer.ConvertTokensToIds(tokens, ids.data());
    for (size_t i = 0; i < tokens.size(); ++i) ASSERT_EQ(ids[i], vocab.at(tokens[i])) << tokens[i];
  }
}

// A vocabulary of thousands of entries over a few letters (dense nodes with
// many children, entries of every length up to past 16 bytes, a letter of
// two bytes): pieces as the plain steps give them, every entry's id, and
// none for keys that differ from an entry in one byte.
TEST_F(FullTokenizerTest, ManyEntriesGiveWhatThePlainStepsGive) {
  const std::vector<std::string> letters = {"a", "b", "c", "d", "e", "\xC3\x9F"};
  std::mt19937 random(2027);
  std::uniform_int_distribution<size_t> letter(0, letters.size() - 1);
  std::uniform_int_distribution<int> short_length(1, 9);
  std::uniform_int_distribution<int> long_length(14, 40);
  std::uniform_int_distribution<int> percent(0, 99);
  auto random_word = [&](int length) {
    std::string word;
    for (int i = 0; i < length; ++i) word += letters[letter(random)];
    return word;
  };
  std::string file = "[UNK]\n";
  std::unordered_map<std::string, int> vocab = {{"[UNK]", 0}};
  for (int line = 1; line < 4000; ++line) {
    std::string entry =
        random_word(percent(random) < 10 ? long_length(random) : short_length(random));
    // Without continuations a word could match only as a whole, so about half the entries are made
    // into them.
    if (percent(random) < 50) entry = "##" + entry;
    file += entry + "\n";
    vocab[entry] = line;  // a repeated entry keeps its last line
  }
  de_rad::FullTokenizer tokenizer(Vocab(file).c_str());
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // Words of 2 to 18 letters take at most 36 bytes, well below the length the tokenizer refuses,
    // and hold nothing that lower-casing or decomposition would change.
    for (int n = 0; n < 12; ++n)
      text += random_word(short_length(random) + short_length(random)) + " ";
    const Words tokens = Full(tokenizer, text.c_str());
    ASSERT_EQ(tokens, ReferencePieces(vocab, text, 1000)) << "round " << round << ": " << text;
    std::vector<int32_t> ids(tokens.size(), -1);
    tokenizer.ConvertTokensToIds(tokens, ids.data());
    for (size_t i = 0; i < tokens.size(); ++i) ASSERT_EQ(ids[i], vocab.at(tokens[i])) << tokens[i];
  }

  Words keys, near;
  for (const auto& entry : vocab) {
    keys.push_back(entry.first);
    // First, middle and last byte: abc gives zbc, azc and abz. The change may tear a two-byte
    // letter, which does not matter for keys looked up directly.
    for (size_t at : {size_t{0}, entry.first.size() / 2, entry.first.size() - 1}) {
      std::string other = entry.first;
      other[at] = 'z';
      if (vocab.count(other) == 0) near.push_back(other);
    }
  }
  std::vector<int32_t> ids(keys.size(), -1);
  tokenizer.ConvertTokensToIds(keys, ids.data());
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(ids[i], vocab.at(keys[i])) << keys[i];
  // Filled with -1, so the 0 expected for a missing key must have been written by the call. The
  // capture keeps the many missing-key messages out of the log.
  std::vector<int32_t> near_ids(near.size(), -1);
  ::testing::internal::CaptureStderr();
  tokenizer.ConvertTokensToIds(near, near_ids.data());
  ::testing::internal::GetCapturedStderr();
  for (size_t i = 0; i < near.size(); ++i) ASSERT_EQ(near_ids[i], 0) << near[i];
}

// Entries reached through paths that lead to one entry only (of 1 to 18
// bytes, with an entry part way, in continuations, through letters of two
// bytes), against words that are those entries, stop short of them, run
// past them or differ from them in one byte.
TEST_F(FullTokenizerTest, PathsToOneEntryGiveWhatThePlainStepsGive) {
  const std::vector<std::string> entries = {"[UNK]",
                                            "p",
                                            "person",
                                            "personal",
                                            "abcdefghijklmnopq",
                                            "##s",
                                            "xy",
                                            "##ing",
                                            "##tion",
                                            "bcdefghijklmnopqrs",
                                            "##\xC3\x9F\xC3\x9F"
                                            "en",
                                            "##a",
                                            "##ly",
                                            "cdefghijklmnopqr",
                                            "q\xC3\x9F",
                                            "##bcdefgh"};
  std::unordered_map<std::string, int> vocab;
  de_rad::FullTokenizer tokenizer(Vocab(VocabLines(entries, &vocab)).c_str());
  std::string text;
  for (const std::string& entry : entries) {
    // A continuation is reached only inside a word, so it is put behind p, itself an entry: ##ing
    // is tried as ping.
    const std::string word = entry.compare(0, 2, "##") == 0 ? "p" + entry.substr(2) : entry;
    // The word, the word less its last byte, and the word run on into two known continuations.
    // Where the entry ends in a two-byte letter the cut leaves half of it, so the whole text has
    // no normal form.
    text += word + " " + word.substr(0, word.size() - 1) + " " + word + "s " + word + "ing ";
    for (size_t at = 0; at < word.size(); ++at) {
      // Replacing one byte of a two-byte letter would leave the other undecodable, so such bytes
      // are passed over.
      if (static_cast<unsigned char>(word[at]) >= 0x80) continue;
      std::string other = word;
      other[at] = 'z';
      text += other + " ";
    }
  }
  const Words tokens = Full(tokenizer, text.c_str());
  ASSERT_EQ(tokens, ReferencePieces(vocab, text, 1000)) << text;
  std::vector<int32_t> ids(tokens.size(), -1);
  tokenizer.ConvertTokensToIds(tokens, ids.data());
  for (size_t i = 0; i < tokens.size(); ++i) EXPECT_EQ(ids[i], vocab.at(tokens[i])) << tokens[i];
}

}  // namespace tokenizer_test
