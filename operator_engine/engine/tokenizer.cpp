#include "engine/tokenizer.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <utility>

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

// What a character (already lower-cased when asked) does to the words.
enum class CharKind : uint8_t { kDrop, kSpace, kAlone, kJoin };

CharKind KindOf(utf8proc_int32_t cp, bool lower_case) {
  const char* category = utf8proc_category_string(cp);
  const bool layout = cp == 9 || cp == 10 || cp == 13;
  if (cp == 0 || cp == 0xFFFD) return CharKind::kDrop;
  if (!layout && category[0] == 'C') return CharKind::kDrop;
  if (lower_case && std::strcmp(category, "Mn") == 0) return CharKind::kDrop;
  if (cp == 32 || layout || std::strcmp(category, "Zs") == 0) return CharKind::kSpace;
  if (IsPunctuation(cp, category) || IsCjkIdeograph(cp)) return CharKind::kAlone;
  return CharKind::kJoin;
}

// ASCII is its own normal form: its lower case and kind, from the same
// rules, looked up once.
struct AsciiChar {
  CharKind kind;
  char lower;
};

const AsciiChar* LowerAsciiTable() {
  static const std::array<AsciiChar, 128> table = [] {
    std::array<AsciiChar, 128> made{};
    for (utf8proc_int32_t c = 0; c < 128; ++c) {
      const utf8proc_int32_t lower = utf8proc_tolower(c);
      made[static_cast<size_t>(c)] = {KindOf(lower, true), static_cast<char>(lower)};
    }
    return made;
  }();
  return table.data();
}

// Words as strings of their own, appended to a caller's list.
class StringWords {
 public:
  explicit StringWords(std::vector<std::string>* words) : words_(words) {}
  size_t count() const { return words_->size(); }
  void Start(const char* bytes, size_t size) { words_->emplace_back(bytes, size); }
  void Extend(const char* bytes, size_t size) {
    if (size == 1) {
      words_->back().push_back(*bytes);
    } else {
      words_->back().append(bytes, size);
    }
  }
  void Truncate(size_t kept) { words_->resize(kept); }

 private:
  std::vector<std::string>* words_;
};

// Words one after the other in one buffer: the last word always ends the
// buffer.
class FlatWords {
 public:
  // Room for the words of `text_bytes` bytes of mostly ASCII text.
  explicit FlatWords(size_t text_bytes) {
    bytes_.reserve(text_bytes);
    words_.reserve(text_bytes / 4 + 1);
  }
  size_t count() const { return words_.size(); }
  void Start(const char* bytes, size_t size) {
    words_.push_back({bytes_.size(), size});
    bytes_.append(bytes, size);
  }
  void Extend(const char* bytes, size_t size) {
    if (size == 1) {
      bytes_.push_back(*bytes);
    } else {
      bytes_.append(bytes, size);
    }
    words_.back().second += size;
  }
  void Truncate(size_t kept) {
    if (kept >= words_.size()) return;
    bytes_.resize(words_[kept].first);
    words_.resize(kept);
  }
  const char* word(size_t i) const { return bytes_.data() + words_[i].first; }
  size_t size(size_t i) const { return words_[i].second; }

 private:
  std::string bytes_;
  std::vector<std::pair<size_t, size_t>> words_;  // offset, length
};

// Applies each character's kind to the words.
template <class Words>
class WordSink {
 public:
  explicit WordSink(Words* words) : words_(words) {}
  size_t count() const { return words_->count(); }
  void Add(CharKind kind, const char* bytes, size_t size) {
    switch (kind) {
      case CharKind::kDrop:
        break;
      case CharKind::kSpace:
        new_word_ = true;
        break;
      case CharKind::kAlone:
        words_->Start(bytes, size);
        new_word_ = true;
        break;
      case CharKind::kJoin:
        if (new_word_ || words_->count() == 0) {
          words_->Start(bytes, size);
          new_word_ = false;
        } else {
          words_->Extend(bytes, size);
        }
        break;
    }
  }
  // More characters of the word a joining character just went to.
  void Join(const char* bytes, size_t size) { words_->Extend(bytes, size); }
  // Back to the first `kept` words, as if nothing had followed them.
  void Truncate(size_t kept) {
    words_->Truncate(kept);
    new_word_ = true;
  }

 private:
  Words* words_;
  bool new_word_ = true;
};

bool IsAscii(utf8proc_uint8_t c) { return c < 0x80; }

// One code point at a time over the text's normal form when lower-casing
// (the text as it stands when it has none): the plain way, for any text.
template <class Words>
void SplitWhole(const char* text, bool lower_case, WordSink<Words>* sink, uint32_t limit) {
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> normal;
  const utf8proc_uint8_t* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text);
  if (lower_case) {
    normal.reset(utf8proc_NFD(bytes));
    if (normal) bytes = normal.get();
  }
  utf8proc_ssize_t remaining =
      static_cast<utf8proc_ssize_t>(std::strlen(reinterpret_cast<const char*>(bytes)));
  const utf8proc_uint8_t* position = bytes;
  while (remaining > 0) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t consumed = utf8proc_iterate(position, remaining, &cp);
    if (consumed < 1 || cp < 0) {
      // An undecodable byte is dropped on its own and decoding resumes after it.
      consumed = 1;
    } else if (lower_case) {
      cp = utf8proc_tolower(cp);
      utf8proc_uint8_t encoded[4];
      const utf8proc_ssize_t length = utf8proc_encode_char(cp, encoded);
      sink->Add(KindOf(cp, true), reinterpret_cast<const char*>(encoded),
                static_cast<size_t>(length));
    } else {
      sink->Add(KindOf(cp, false), reinterpret_cast<const char*>(position),
                static_cast<size_t>(consumed));
    }
    position += consumed;
    remaining -= consumed;
    if (sink->count() >= limit) break;
  }
}

// Lower-casing, valid text: ASCII through a table, the other runs
// decomposed on their own. False, with the words as they were, for text
// that does not decode.
template <class Words>
bool SplitDecomposed(const char* text, WordSink<Words>* sink, uint32_t limit) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text);
  const size_t size = std::strlen(text);
  // The whole text decodes, or none of it is decomposed.
  for (size_t at = 0; at < size;) {
    if (IsAscii(bytes[at])) {
      ++at;
      continue;
    }
    utf8proc_int32_t cp = -1;
    const utf8proc_ssize_t consumed =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(size - at), &cp);
    if (consumed < 1 || cp < 0) return false;
    at += static_cast<size_t>(consumed);
  }
  // An ASCII character starts a new combining sequence and has no
  // decomposition, so the runs between them are decomposed apart.
  const AsciiChar* ascii = LowerAsciiTable();
  const size_t kept = sink->count();
  std::vector<utf8proc_int32_t> decomposed;
  for (size_t at = 0; at < size;) {
    if (IsAscii(bytes[at])) {
      const AsciiChar& c = ascii[bytes[at]];
      sink->Add(c.kind, &c.lower, 1);
      ++at;
      if (sink->count() >= limit) return true;
      if (c.kind != CharKind::kJoin) continue;
      // The letters that follow join the same word: no count changes.
      char lowered[64];
      size_t n = 0;
      while (at < size && IsAscii(bytes[at]) && ascii[bytes[at]].kind == CharKind::kJoin) {
        lowered[n++] = ascii[bytes[at++]].lower;
        if (n == sizeof(lowered)) {
          sink->Join(lowered, n);
          n = 0;
        }
      }
      if (n > 0) sink->Join(lowered, n);
      continue;
    }
    size_t end = at + 1;
    while (end < size && !IsAscii(bytes[end])) ++end;
    const auto run = static_cast<utf8proc_ssize_t>(end - at);
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
    if (decomposed.size() < static_cast<size_t>(run)) decomposed.resize(static_cast<size_t>(run));
    utf8proc_ssize_t count =
        utf8proc_decompose(bytes + at, run, decomposed.data(),
                           static_cast<utf8proc_ssize_t>(decomposed.size()), options);
    if (count > static_cast<utf8proc_ssize_t>(decomposed.size())) {
      decomposed.resize(static_cast<size_t>(count));
      count = utf8proc_decompose(bytes + at, run, decomposed.data(), count, options);
    }
    // Only running out of memory is left: taken as undecomposable text.
    if (count < 0) {
      sink->Truncate(kept);
      return false;
    }
    for (utf8proc_ssize_t k = 0; k < count; ++k) {
      const utf8proc_int32_t cp = utf8proc_tolower(decomposed[static_cast<size_t>(k)]);
      utf8proc_uint8_t encoded[4];
      const utf8proc_ssize_t length = utf8proc_encode_char(cp, encoded);
      sink->Add(KindOf(cp, true), reinterpret_cast<const char*>(encoded),
                static_cast<size_t>(length));
      if (sink->count() >= limit) return true;
    }
    at = end;
  }
  return true;
}

template <class Words>
void SplitIntoWords(const char* text, bool lower_case, Words* words, uint32_t limit) {
  if (text == nullptr) return;
  WordSink<Words> sink(words);
  if (lower_case && SplitDecomposed(text, &sink, limit)) return;
  SplitWhole(text, lower_case, &sink, limit);
}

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
  StringWords list(words);
  SplitIntoWords(text, do_lower_case_, &list, limit);
}

// Entries as a byte trie: the whole entries under one root, the "##"
// continuations without their mark under the other; longest matches walk
// the word's bytes once instead of hashing each shorter candidate.
class WordpieceTokenizer::Index {
 public:
  explicit Index(const Vocab& vocab) {
    std::vector<BuildNode> build(2);
    for (const auto& entry : vocab) {
      const std::string& key = entry.first;
      Insert(&build, kWhole, key.data(), key.size(), entry.second);
      if (key.size() >= 2 && key[0] == '#' && key[1] == '#')
        Insert(&build, kContinuation, key.data() + 2, key.size() - 2, entry.second);
    }
    nodes_.resize(build.size());
    for (size_t n = 0; n < build.size(); ++n) {
      std::vector<std::pair<uint8_t, uint32_t>>& children = build[n].children;
      std::sort(children.begin(), children.end());
      nodes_[n].first = static_cast<uint32_t>(edge_bytes_.size());
      nodes_[n].count = static_cast<uint32_t>(children.size());
      nodes_[n].id = build[n].id;
      for (const auto& child : children) {
        edge_bytes_.push_back(child.first);
        edge_nodes_.push_back(child.second);
        if (n <= kContinuation) roots_[n][child.first] = child.second;
      }
    }
  }

  // The byte count of the longest non-empty entry (continuation: after
  // "##") that starts `text`; 0 for none.
  size_t LongestPrefix(const char* text, size_t size, bool continuation) const {
    uint32_t node = continuation ? kContinuation : kWhole;
    size_t longest = 0;
    for (size_t i = 0; i < size; ++i) {
      node = Child(node, static_cast<uint8_t>(text[i]));
      if (node == kNone) break;
      if (nodes_[node].id >= 0) longest = i + 1;
    }
    return longest;
  }

  int32_t Find(const char* text, size_t size) const {
    uint32_t node = kWhole;
    for (size_t i = 0; i < size; ++i) {
      node = Child(node, static_cast<uint8_t>(text[i]));
      if (node == kNone) return -1;
    }
    return nodes_[node].id;
  }

 private:
  // Roots are nobody's child: their numbers mean "none" as a child.
  static constexpr uint32_t kWhole = 0, kContinuation = 1, kNone = 0;
  struct BuildNode {
    std::vector<std::pair<uint8_t, uint32_t>> children;
    int32_t id = -1;
  };
  struct Node {
    uint32_t first = 0, count = 0;
    int32_t id = -1;
  };

  static void Insert(std::vector<BuildNode>* build, uint32_t root, const char* key, size_t size,
                     int32_t id) {
    uint32_t node = root;
    for (size_t i = 0; i < size; ++i) {
      const auto byte = static_cast<uint8_t>(key[i]);
      uint32_t next = kNone;
      for (const auto& child : (*build)[node].children)
        if (child.first == byte) next = child.second;
      if (next == kNone) {
        next = static_cast<uint32_t>(build->size());
        (*build)[node].children.push_back({byte, next});
        build->emplace_back();
      }
      node = next;
    }
    (*build)[node].id = id;
  }

  uint32_t Child(uint32_t node, uint8_t byte) const {
    if (node <= kContinuation) return roots_[node][byte];
    const Node& n = nodes_[node];
    const uint8_t* bytes = edge_bytes_.data() + n.first;
    if (n.count <= 8) {
      // Most inner nodes have one or two children.
      for (uint32_t k = 0; k < n.count; ++k)
        if (bytes[k] == byte) return edge_nodes_[n.first + k];
      return kNone;
    }
    const uint8_t* found = std::lower_bound(bytes, bytes + n.count, byte);
    if (found == bytes + n.count || *found != byte) return kNone;
    return edge_nodes_[n.first + static_cast<uint32_t>(found - bytes)];
  }

  std::vector<Node> nodes_;
  // Every word's walk starts at a root: their children by byte.
  uint32_t roots_[2][256] = {};
  std::vector<uint8_t> edge_bytes_;
  std::vector<uint32_t> edge_nodes_;
};

WordpieceTokenizer::WordpieceTokenizer(const Vocab* vocab, std::string unk_token,
                                       int32_t max_input_chars_per_word)
    : index_(new Index(*vocab)),
      unk_token_(std::move(unk_token)),
      max_input_chars_per_word_(max_input_chars_per_word) {}

WordpieceTokenizer::~WordpieceTokenizer() = default;

void WordpieceTokenizer::Tokenize(const std::string& word, std::vector<std::string>* pieces) const {
  Tokenize(word.data(), word.size(), pieces);
}

void WordpieceTokenizer::Tokenize(const char* word, size_t size,
                                  std::vector<std::string>* pieces) const {
  if (size > static_cast<size_t>(max_input_chars_per_word_)) {
    pieces->push_back(unk_token_);
    return;
  }
  const size_t kept = pieces->size();
  size_t start = 0;
  while (start < size) {
    const size_t length = index_->LongestPrefix(word + start, size - start, start > 0);
    if (length == 0) {
      pieces->resize(kept);
      pieces->push_back(unk_token_);
      return;
    }
    pieces->emplace_back();
    std::string& piece = pieces->back();
    if (start > 0) {
      piece.reserve(length + 2);
      piece.assign("##");
    }
    piece.append(word + start, length);
    start += length;
  }
}

int32_t WordpieceTokenizer::Find(const std::string& token) const {
  return index_->Find(token.data(), token.size());
}

FullTokenizer::FullTokenizer(const char* vocab_file) {
  // The word-piece index answers every look-up: the table goes once it is
  // built.
  Vocab vocab;
  vocab_line_count_ = LoadVocab(vocab_file, &vocab);
  wordpiece_tokenizer_.reset(new WordpieceTokenizer(&vocab, "[UNK]", 200));
}

void FullTokenizer::Tokenize(const char* text, std::vector<std::string>* tokens,
                             uint32_t limit) const {
  // The words stay in one buffer: only the pieces become strings.
  FlatWords words(text != nullptr ? std::strlen(text) : 0);
  SplitIntoWords(text, true, &words, limit);
  for (size_t i = 0; i < words.count(); ++i) {
    wordpiece_tokenizer_->Tokenize(words.word(i), words.size(i), tokens);
    if (tokens->size() >= limit) break;
  }
}

void FullTokenizer::ConvertTokensToIds(const std::vector<std::string>& tokens, int32_t* ids) const {
  for (size_t i = 0; i < tokens.size(); ++i) {
    const int32_t id = wordpiece_tokenizer_->Find(tokens[i]);
    if (id >= 0) {
      ids[i] = id;
    } else {
      ids[i] = 0;
      std::cerr << "vocab missing key: " << tokens[i] << std::endl;
    }
  }
}

}  // namespace de_rad
