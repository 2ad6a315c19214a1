// Text to token ids for the text models: a basic stage (clean, lower-case,
// strip accents, split into words, punctuation and CJK ideographs), a
// longest-match word-piece stage over a vocabulary, and the full tokenizer
// that owns both and the vocabulary. Tokenizing and converting only read the
// vocabulary, so one tokenizer may serve several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace de_rad {

// Token text (UTF-8 bytes) to the number of the vocabulary line it stands on.
using Vocab = std::unordered_map<std::string, int32_t>;

// Adds one entry per line of the file at `path` (leading and trailing ASCII
// white space stripped; a token on several lines keeps its last line) and
// returns the number of lines read. Throws std::invalid_argument "Unable to
// open vocab file" when the file cannot be opened.
int64_t LoadVocab(const char* path, Vocab* vocab);

class BasicTokenizer {
 public:
  explicit BasicTokenizer(bool do_lower_case) : do_lower_case_(do_lower_case) {}
  virtual ~BasicTokenizer() = default;

  // Appends the words of `text` (NUL-terminated UTF-8; null is empty),
  // stopping once `words` holds `limit` entries or more. Bytes that do not
  // decode are dropped one at a time.
  void Tokenize(const char* text, std::vector<std::string>* words, uint32_t limit) const;

 private:
  bool do_lower_case_;
};

class WordpieceTokenizer {
 public:
  // Indexes the entries `vocab` holds now.
  WordpieceTokenizer(const Vocab* vocab, std::string unk_token, int32_t max_input_chars_per_word);
  virtual ~WordpieceTokenizer();

  // Appends the longest-match pieces of `word`, or one fallback token when
  // the word is too long or cannot be split.
  void Tokenize(const std::string& word, std::vector<std::string>* pieces) const;
  // The same for the `size` bytes at `word`.
  void Tokenize(const char* word, size_t size, std::vector<std::string>* pieces) const;
  // The vocabulary line of `token`, or -1 when it has none.
  int32_t Find(const std::string& token) const;

 private:
  class Index;
  std::unique_ptr<Index> index_;
  std::string unk_token_;
  int32_t max_input_chars_per_word_;
};

class FullTokenizer {
 public:
  // Throws what LoadVocab throws.
  explicit FullTokenizer(const char* vocab_file);
  virtual ~FullTokenizer() = default;
  FullTokenizer(const FullTokenizer&) = delete;
  FullTokenizer& operator=(const FullTokenizer&) = delete;

  // Appends the pieces of `text`, stopping after the word whose pieces bring
  // `tokens` to `limit` or more (that word's pieces are all kept).
  void Tokenize(const char* text, std::vector<std::string>* tokens, uint32_t limit) const;
  // Writes one id per token into `ids`; a token the vocabulary lacks gets 0
  // and a "vocab missing key: " line on standard error.
  void ConvertTokensToIds(const std::vector<std::string>& tokens, int32_t* ids) const;

  int64_t GetVocabLineCount() const { return vocab_line_count_; }

 private:
  int64_t vocab_line_count_ = 0;
  std::unique_ptr<WordpieceTokenizer> wordpiece_tokenizer_;
};

}  // namespace de_rad
