#include "engine/tokenizer.h"

#include <utf8proc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace de_rad {

namespace {

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string StripAsciiSpace(const std::string& line) {
  size_t begin = 0;
  size_t end = line.size();
  while (begin < end && IsAsciiSpace(line[begin])) ++begin;
  while (end > begin && IsAsciiSpace(line[end - 1])) --end;
  return line.substr(begin, end - begin);
}

bool IsPunctuation(utf8proc_int32_t cp, const char* category) {
  if ((cp >= 33 && cp <= 47) || (cp >= 58 && cp <= 64) || (cp >= 91 && cp <= 96) ||
      (cp >= 123 && cp <= 126))
    return true;
  return category[0] == 'P';
}

bool IsCjkIdeograph(utf8proc_int32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x20000 && cp <= 0x2A6DF) || (cp >= 0x2A700 && cp <= 0x2CEAF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x2F800 && cp <= 0x2FA1F);
}

// The normal-form copy utf8proc allocates; released with free.
struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

}  // namespace

int64_t LoadVocab(const char* path, Vocab* vocab) {
  std::ifstream file(path != nullptr ? path : "", std::ios::in | std::ios::binary);
  if (path == nullptr || !file.is_open()) throw std::invalid_argument("Unable to open vocab file");
  int64_t line_number = 0;
  std::string line;
  while (std::getline(file, line)) {
    (*vocab)[StripAsciiSpace(line)] = static_cast<int32_t>(line_number);
    ++line_number;
  }
  return line_number;
}

void BasicTokenizer::Tokenize(const char* text, std::vector<std::string>* words,
                              uint32_t limit) const {
  if (text == nullptr) return;
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> normal;
  const utf8proc_uint8_t* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text);
  if (do_lower_case_) {
    // Text that is not valid UTF-8 has no normal form: it is taken as it is.
    normal.reset(utf8proc_NFD(bytes));
    if (normal) bytes = normal.get();
  }
  utf8proc_ssize_t remaining =
      static_cast<utf8proc_ssize_t>(std::strlen(reinterpret_cast<const char*>(bytes)));
  const utf8proc_uint8_t* position = bytes;
  bool new_word = true;
  while (remaining > 0) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t consumed = utf8proc_iterate(position, remaining, &cp);
    if (consumed < 1 || cp < 0) {
      // An undecodable byte is dropped on its own and decoding resumes after it.
      consumed = 1;
    } else {
      if (do_lower_case_) cp = utf8proc_tolower(cp);
      const char* category = utf8proc_category_string(cp);
      const bool layout = cp == 9 || cp == 10 || cp == 13;
      if (cp == 0 || cp == 0xFFFD) {
      } else if (!layout && category[0] == 'C') {
      } else if (do_lower_case_ && std::strcmp(category, "Mn") == 0) {
      } else if (cp == 32 || layout || std::strcmp(category, "Zs") == 0) {
        new_word = true;
      } else {
        std::string character;
        if (do_lower_case_) {
          utf8proc_uint8_t encoded[4];
          utf8proc_ssize_t length = utf8proc_encode_char(cp, encoded);
          character.assign(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length));
        } else {
          character.assign(reinterpret_cast<const char*>(position), static_cast<size_t>(consumed));
        }
        if (IsPunctuation(cp, category) || IsCjkIdeograph(cp)) {
          words->push_back(std::move(character));
          new_word = true;
        } else if (new_word || words->empty()) {
          words->push_back(std::move(character));
          new_word = false;
        } else {
          words->back() += character;
        }
      }
    }
    position += consumed;
    remaining -= consumed;
    if (words->size() >= limit) break;
  }
}

void WordpieceTokenizer::Tokenize(const std::string& word,
                                  std::vector<std::string>* pieces) const {
  if (word.size() > static_cast<size_t>(max_input_chars_per_word_)) {
    pieces->push_back(unk_token_);
    return;
  }
  const size_t kept = pieces->size();
  size_t start = 0;
  std::string candidate;
  candidate.reserve(word.size() + 2);
  while (start < word.size()) {
    bool found = false;
    for (size_t end = word.size(); end > start; --end) {
      candidate.assign(start > 0 ? "##" : "");
      candidate.append(word, start, end - start);
      if (vocab_->find(candidate) != vocab_->end()) {
        pieces->push_back(candidate);
        start = end;
        found = true;
        break;
      }
    }
    if (!found) {
      pieces->resize(kept);
      pieces->push_back(unk_token_);
      return;
    }
  }
}

FullTokenizer::FullTokenizer(const char* vocab_file) : vocab_(new Vocab()) {
  vocab_line_count_ = LoadVocab(vocab_file, vocab_.get());
  basic_tokenizer_.reset(new BasicTokenizer(true));
  wordpiece_tokenizer_.reset(new WordpieceTokenizer(vocab_.get(), "[UNK]", 200));
}

void FullTokenizer::Tokenize(const char* text, std::vector<std::string>* tokens,
                             uint32_t limit) const {
  std::vector<std::string> words;
  basic_tokenizer_->Tokenize(text, &words, limit);
  for (const auto& word : words) {
    wordpiece_tokenizer_->Tokenize(word, tokens);
    if (tokens->size() >= limit) break;
  }
}

void FullTokenizer::ConvertTokensToIds(const std::vector<std::string>& tokens,
                                       int32_t* ids) const {
  for (size_t i = 0; i < tokens.size(); ++i) {
    auto found = vocab_->find(tokens[i]);
    if (found != vocab_->end()) {
      ids[i] = found->second;
    } else {
      ids[i] = 0;
      std::cerr << "vocab missing key: " << tokens[i] << std::endl;
    }
  }
}

}  // namespace de_rad
