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

// Letters are joined to a word in runs of up to this many, copied whole.
constexpr size_t kRunBytes = 64;

// Below U+10000, a character that is its own lower case and decomposes to
// itself alone without reordering anything bounds the runs to decompose, as
// ASCII does, and goes to the words as it stands: its kind, looked up once.
constexpr uint8_t kStandsAlone = 0x80;

const uint8_t* PlaneZeroTable() {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> made(0x10000, 0);
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
    for (utf8proc_int32_t cp = 0x80; cp < 0x10000; ++cp) {
      utf8proc_int32_t decomposed[4];
      int boundary = 0;
      const bool alone = utf8proc_decompose_char(cp, decomposed, 4, options, &boundary) == 1 &&
                         decomposed[0] == cp && utf8proc_tolower(cp) == cp &&
                         utf8proc_get_property(cp)->combining_class == 0;
      if (alone)
        made[static_cast<size_t>(cp)] = kStandsAlone | static_cast<uint8_t>(KindOf(cp, true));
    }
    return made;
  }();
  return table.data();
}

// Words as strings of their own, appended to a caller's list.
class StringWords {
 public:
  explicit StringWords(std::vector<std::string>* words) : words_(words), first_(words->size()) {}
  size_t count() const { return words_->size(); }
  bool Reached(uint32_t limit) const { return count() >= limit; }
  void Start(const char* bytes, size_t size) { words_->emplace_back(bytes, size); }
  void Extend(const char* bytes, size_t size) {
    if (size == 1) {
      words_->back().push_back(*bytes);
    } else {
      words_->back().append(bytes, size);
    }
  }
  char* RunRoom() { return run_; }
  void RunJoined(size_t size) { words_->back().append(run_, size); }
  void Finish() {}
  // Back to the list as it was given.
  void Restart() { words_->resize(first_); }

 private:
  std::vector<std::string>* words_;
  size_t first_;
  char run_[kRunBytes];
};

// Each word goes to the word-piece stage once the next one starts: no list
// of words, and no splitting past the word whose pieces reach the limit.
class WordsToPieces {
 public:
  WordsToPieces(const WordpieceTokenizer& wordpiece, std::vector<std::string>* tokens,
                uint32_t limit)
      : wordpiece_(wordpiece), tokens_(tokens), first_(tokens->size()), limit_(limit) {}
  size_t count() const { return words_; }
  bool Reached(uint32_t limit) const { return full_ || words_ >= limit; }
  void Start(const char* bytes, size_t size) {
    Flush();
    if (full_) return;
    ++words_;
    used_ = 0;
    Extend(bytes, size);
    pending_ = true;
  }
  void Extend(const char* bytes, size_t size) {
    char* room = Room(size);
    if (size == 1) {
      *room = *bytes;
    } else {
      std::memcpy(room, bytes, size);
    }
    used_ += size;
  }
  // Letters are written straight behind the word.
  char* RunRoom() { return Room(kRunBytes); }
  void RunJoined(size_t size) { used_ += size; }
  // The last word goes too.
  void Finish() { Flush(); }
  // Back to the tokens as they were given.
  void Restart() {
    tokens_->resize(first_);
    words_ = 0;
    pending_ = false;
    full_ = false;
  }

 private:
  char* Room(size_t size) {
    if (word_.size() - used_ < size) word_.resize(std::max(2 * word_.size(), used_ + size));
    return word_.data() + used_;
  }
  void Flush() {
    if (!pending_) return;
    pending_ = false;
    wordpiece_.Tokenize(word_.data(), used_, tokens_);
    if (tokens_->size() >= limit_) full_ = true;
  }

  const WordpieceTokenizer& wordpiece_;
  std::vector<std::string>* tokens_;
  size_t first_;
  uint32_t limit_;
  std::vector<char> word_ = std::vector<char>(4 * kRunBytes);
  size_t used_ = 0;
  size_t words_ = 0;
  bool pending_ = false;
  bool full_ = false;
};

// Applies each character's kind to the words.
template <class Words>
class WordSink {
 public:
  explicit WordSink(Words* words) : words_(words) {}
  size_t count() const { return words_->count(); }
  bool Reached(uint32_t limit) const { return words_->Reached(limit); }
  void Add(CharKind kind, const char* bytes, size_t size) {
    // Most characters only end a word: no call for those.
    if (kind == CharKind::kSpace) {
      new_word_ = true;
      return;
    }
    AddToWords(kind, bytes, size);
  }
  void AddToWords(CharKind kind, const char* bytes, size_t size) {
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
  // Room for up to kRunBytes more letters of the word a joining character
  // just went to, and how many were written there.
  char* RunRoom() { return words_->RunRoom(); }
  void RunJoined(size_t size) { words_->RunJoined(size); }
  // As if nothing had been added.
  void Restart() {
    words_->Restart();
    new_word_ = true;
  }
  void Finish() { words_->Finish(); }

 private:
  Words* words_;
  bool new_word_ = true;
};

bool IsAscii(utf8proc_uint8_t c) { return c < 0x80; }

uint64_t Load8(const char* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

uint64_t Load4(const char* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

// One code point at a time over the text's normal form when lower-casing
// (the text as it stands when it has none): the plain way, for any text.
// Rare with lower-casing: kept out of the callers that inline everything.
template <class Words>
[[gnu::noinline]] void SplitWhole(const char* text, bool lower_case, WordSink<Words>* sink,
                                  uint32_t limit) {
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
    if (sink->Reached(limit)) break;
  }
}

// Lower-casing, valid text: ASCII through a table, the other runs
// decomposed on their own. False, with nothing added, for text that does
// not decode.
template <class Words>
bool SplitDecomposed(const char* text, WordSink<Words>* sink, uint32_t limit) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text);
  const size_t size = std::strlen(text);
  // The whole text decodes, or none of it is decomposed.
  for (size_t at = 0; at < size;) {
    if (size - at >= 8 && (Load8(text + at) & 0x8080808080808080ull) == 0) {
      at += 8;
      continue;
    }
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
  // decomposition, so the runs between them are decomposed apart (as are
  // those between the other characters that stand alone).
  const AsciiChar* ascii = LowerAsciiTable();
  const uint8_t* alone = nullptr;
  std::vector<utf8proc_int32_t> decomposed;
  for (size_t at = 0; at < size;) {
    if (IsAscii(bytes[at])) {
      const AsciiChar& c = ascii[bytes[at]];
      sink->Add(c.kind, &c.lower, 1);
      ++at;
      if (sink->Reached(limit)) return true;
      if (c.kind != CharKind::kJoin) continue;
      // The letters that follow join the same word: no count changes.
      char* lowered = sink->RunRoom();
      size_t n = 0;
      while (at < size && IsAscii(bytes[at]) && ascii[bytes[at]].kind == CharKind::kJoin) {
        lowered[n++] = ascii[bytes[at++]].lower;
        if (n == kRunBytes) {
          sink->RunJoined(n);
          lowered = sink->RunRoom();
          n = 0;
        }
      }
      sink->RunJoined(n);
      continue;
    }
    if (alone == nullptr) alone = PlaneZeroTable();
    utf8proc_int32_t cp = -1;
    size_t end = at + static_cast<size_t>(utf8proc_iterate(
                          bytes + at, static_cast<utf8proc_ssize_t>(size - at), &cp));
    if (cp < 0x10000 && (alone[cp] & kStandsAlone) != 0) {
      sink->Add(static_cast<CharKind>(alone[cp] & ~kStandsAlone), text + at, end - at);
      at = end;
      if (sink->Reached(limit)) return true;
      continue;
    }
    // The run to the next ASCII byte or character that stands alone.
    while (end < size && !IsAscii(bytes[end])) {
      const utf8proc_ssize_t next =
          utf8proc_iterate(bytes + end, static_cast<utf8proc_ssize_t>(size - end), &cp);
      if (cp < 0x10000 && (alone[cp] & kStandsAlone) != 0) break;
      end += static_cast<size_t>(next);
    }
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
      sink->Restart();
      return false;
    }
    for (utf8proc_ssize_t k = 0; k < count; ++k) {
      const utf8proc_int32_t lower = utf8proc_tolower(decomposed[static_cast<size_t>(k)]);
      utf8proc_uint8_t encoded[4];
      const utf8proc_ssize_t length = utf8proc_encode_char(lower, encoded);
      sink->Add(KindOf(lower, true), reinterpret_cast<const char*>(encoded),
                static_cast<size_t>(length));
      if (sink->Reached(limit)) return true;
    }
    at = end;
  }
  return true;
}

template <class Words>
void SplitIntoWords(const char* text, bool lower_case, Words* words, uint32_t limit) {
  if (text == nullptr) return;
  WordSink<Words> sink(words);
  if (!lower_case || !SplitDecomposed(text, &sink, limit))
    SplitWhole(text, lower_case, &sink, limit);
  sink.Finish();
}

// A key of at most 16 bytes read as two words that, with its size, tell it
// from every other such key without touching its bytes again; longer keys
// are also compared in full.
struct KeyWords {
  uint64_t head = 0, tail = 0;
};

constexpr size_t kWordKeyBytes = 16;

inline KeyWords WordsOf(const char* key, size_t size) {
  KeyWords words;
  if (size >= 8) {
    words.head = Load8(key);
    words.tail = Load8(key + size - 8);
  } else if (size >= 4) {
    words.head = Load4(key);
    words.tail = Load4(key + size - 4);
  } else if (size > 0) {
    // Positions 0, size / 2 and size - 1 are every byte of such a key.
    words.head = static_cast<uint64_t>(static_cast<uint8_t>(key[0])) |
                 static_cast<uint64_t>(static_cast<uint8_t>(key[size / 2])) << 8 |
                 static_cast<uint64_t>(static_cast<uint8_t>(key[size - 1])) << 16;
  }
  return words;
}

inline uint64_t HashOf(const char* key, size_t size, const KeyWords& words) {
  uint64_t hash = words.head * 0x9E3779B97F4A7C15ull ^ (words.tail + size) * 0xBF58476D1CE4E5B9ull;
  for (size_t at = 8; at + 8 < size; at += 8)
    hash = (hash ^ Load8(key + at)) * 0x94D049BB133111EBull;
  // The high half depends on every byte read: folded into the low bits
  // that pick the slot.
  return hash ^ (hash >> 32);
}

// Copies `size` bytes, at most 16, without a call: two loads that overlap
// where the size is not a power of two.
void CopyShort(char* to, const char* from, size_t size) {
  if (size >= 8) {
    const uint64_t head = Load8(from), tail = Load8(from + size - 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + size - 8, &tail, 8);
  } else if (size >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + size - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + size - 4, &tail, 4);
  } else if (size > 0) {
    const char first = from[0], middle = from[size / 2], last = from[size - 1];
    to[0] = first;
    to[size / 2] = middle;
    to[size - 1] = last;
  }
}

// A piece, after its continuation mark, as a string of its own.
void AppendPiece(std::vector<std::string>* pieces, bool continuation, const char* bytes,
                 size_t size) {
  if (!continuation) {
    pieces->emplace_back(bytes, size);
  } else if (size <= 16) {
    char marked[18] = {'#', '#'};
    CopyShort(marked + 2, bytes, size);
    pieces->emplace_back(marked, size + 2);
  } else {
    pieces->emplace_back();
    std::string& piece = pieces->back();
    piece.reserve(size + 2);
    piece.assign("##");
    piece.append(bytes, size);
  }
}

// The lowest free cell at or after a position, for placing the trie's
// nodes: used cells point past themselves (paths shortened as they are
// walked), free ones at themselves; every cell past the end is free.
class FreeCells {
 public:
  // The two roots are nobody's children.
  FreeCells() {
    Use(0);
    Use(1);
  }
  bool IsFree(uint32_t at) const { return at >= next_.size() || next_[at] == at; }
  uint32_t NextFree(uint32_t at) {
    uint32_t free = at;
    while (!IsFree(free)) free = next_[free];
    while (at != free && at < next_.size()) {
      const uint32_t up = next_[at];
      next_[at] = free;
      at = up;
    }
    return free;
  }
  void Use(uint32_t at) {
    while (next_.size() <= at) next_.push_back(static_cast<uint32_t>(next_.size()));
    next_[at] = at + 1;
    end_ = std::max(end_, at + 1);
  }
  // One past the last used cell.
  uint32_t end() const { return end_; }

 private:
  std::vector<uint32_t> next_;
  uint32_t end_ = 0;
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
  StringWords list(words);
  SplitIntoWords(text, do_lower_case_, &list, limit);
}

// Entries as a byte trie in one array of cells, the whole entries under
// one root, the "##" continuations without their mark under the other: a
// node's child for a byte is the cell at its base plus the byte, if that
// cell names the node as its parent, so each byte of a longest match costs
// one read. A node below which one path leads to one entry keeps that
// path's bytes instead, compared at once rather than read a cell at a time.
// Look-ups of whole tokens go through a hash table instead.
class WordpieceTokenizer::Index {
 public:
  explicit Index(const Vocab& vocab) {
    std::vector<BuildNode> build(2);
    for (const auto& entry : vocab) {
      const std::string& key = entry.first;
      // A negative number stands for no entry.
      const bool valid = entry.second >= 0;
      Insert(&build, kWhole, key.data(), key.size(), valid);
      if (key.size() >= 2 && key[0] == '#' && key[1] == '#')
        Insert(&build, kContinuation, key.data() + 2, key.size() - 2, valid);
    }
    Place(&build);
    BuildTable(vocab);
  }

  // The byte count of the longest non-empty entry (continuation: after
  // "##") that starts `text`; 0 for none.
  size_t LongestPrefix(const char* text, size_t size, bool continuation) const {
    uint32_t node = continuation ? kContinuation : kWhole;
    uint32_t base = cells_[node].base;
    size_t longest = 0;
    for (size_t i = 0; i < size; ++i) {
      const uint32_t next = base + static_cast<uint8_t>(text[i]);
      const Cell cell = cells_[next];
      if ((cell.check & kParentMask) != node) break;
      if ((cell.check & kEntry) != 0) longest = i + 1;
      if ((cell.check & kTail) != 0) {
        const Tail& tail = tails_[cell.base];
        if (size - (i + 1) >= tail.size &&
            SameShort(text + i + 1, tail_bytes_.data() + tail.at, tail.size))
          longest = i + 1 + tail.size;
        break;
      }
      node = next;
      base = cell.base;
    }
    return longest;
  }

  int32_t Find(const char* key, size_t size) const {
    const KeyWords words = WordsOf(key, size);
    for (size_t at = static_cast<size_t>(HashOf(key, size, words)) & slot_mask_;;
         at = (at + 1) & slot_mask_) {
      const Slot& slot = slots_[at];
      if (!slot.filled) return -1;
      if (slot.head == words.head && slot.tail == words.tail && slot.size == size &&
          (size <= kWordKeyBytes || SameLongKey(slot, key, size)))
        return slot.id;
    }
  }

 private:
  static constexpr uint32_t kWhole = 0, kContinuation = 1;
  // A cell's check: its parent's cell, and whether it ends an entry. Free
  // cells and the roots name no cell as parent.
  // A cell with a tail has the tail's number for its base.
  static constexpr uint32_t kParentMask = 0x3FFFFFFFu, kTail = 0x40000000u, kEntry = 0x80000000u;
  // Paths kept as tails: long enough to save reads, short enough for two
  // loads.
  static constexpr size_t kMinTail = 2, kMaxTail = 16;
  struct BuildNode {
    std::vector<std::pair<uint8_t, uint32_t>> children;
    bool entry = false;
    // The bytes of the one path below to the one entry there, if any.
    std::string tail;
    bool single_path = false;
  };
  struct Tail {
    uint32_t at = 0, size = 0;
  };
  struct Cell {
    uint32_t base = 0;
    uint32_t check = kParentMask;
  };
  struct Slot {
    uint64_t head = 0, tail = 0;
    uint32_t size = 0;
    int32_t id = -1;
    uint32_t long_key = 0;  // into long_keys_, for keys past kWordKeyBytes
    uint32_t filled = 0;
  };

  static void Insert(std::vector<BuildNode>* build, uint32_t root, const char* key, size_t size,
                     bool entry) {
    uint32_t node = root;
    for (size_t i = 0; i < size; ++i) {
      const auto byte = static_cast<uint8_t>(key[i]);
      uint32_t next = kWhole;  // no root is anybody's child
      for (const auto& child : (*build)[node].children)
        if (child.first == byte) next = child.second;
      if (next == kWhole) {
        next = static_cast<uint32_t>(build->size());
        (*build)[node].children.push_back({byte, next});
        build->emplace_back();
      }
      node = next;
    }
    (*build)[node].entry = entry;
  }

  // Breadth first, each node's children where their cells are all free.
  void Place(std::vector<BuildNode>* build) {
    FindTails(build);
    FreeCells free;
    std::vector<uint32_t> cell_of(build->size());
    cell_of[kWhole] = kWhole;
    cell_of[kContinuation] = kContinuation;
    cells_.resize(2);
    std::vector<uint32_t> order = {kWhole, kContinuation};
    uint32_t top_base = 0;
    for (size_t k = 0; k < order.size(); ++k) {
      BuildNode& node = (*build)[order[k]];
      std::vector<std::pair<uint8_t, uint32_t>>& children = node.children;
      if (children.empty()) continue;
      const uint32_t parent = cell_of[order[k]];
      if (HasTail(node) && order[k] != kWhole && order[k] != kContinuation) {
        cells_[parent].base = static_cast<uint32_t>(tails_.size());
        cells_[parent].check |= kTail;
        tails_.push_back(
            {static_cast<uint32_t>(tail_bytes_.size()), static_cast<uint32_t>(node.tail.size())});
        tail_bytes_.insert(tail_bytes_.end(), node.tail.begin(), node.tail.end());
        continue;
      }
      std::sort(children.begin(), children.end());
      const uint32_t base = FreeBase(children, &free);
      cells_[parent].base = base;
      top_base = std::max(top_base, base);
      for (const auto& child : children) {
        const uint32_t cell = base + child.first;
        free.Use(cell);
        if (cells_.size() <= cell) cells_.resize(cell + 1);
        cells_[cell].check = parent | ((*build)[child.second].entry ? kEntry : 0);
        cell_of[child.second] = cell;
        order.push_back(child.second);
      }
      std::vector<std::pair<uint8_t, uint32_t>>().swap(children);
    }
    // Any base plus any byte stays inside.
    cells_.resize(std::max<size_t>(cells_.size(), size_t{top_base} + 256));
  }

  static bool HasTail(const BuildNode& node) {
    return node.single_path && node.tail.size() >= kMinTail && node.tail.size() <= kMaxTail;
  }

  // Children are made after their parents: from the last node back, each
  // child's path is known before its parent's.
  static void FindTails(std::vector<BuildNode>* build) {
    for (size_t k = build->size(); k-- > 0;) {
      BuildNode& node = (*build)[k];
      if (node.children.size() != 1) continue;
      const BuildNode& child = (*build)[node.children.front().second];
      const bool leaf = child.entry && child.children.empty();
      if (!leaf && (child.entry || !child.single_path || child.tail.size() >= kMaxTail)) continue;
      node.single_path = true;
      node.tail.assign(1, static_cast<char>(node.children.front().first));
      node.tail += child.tail;
    }
  }

  // Whether the `size` bytes, 1 to 16, at `a` and `b` are the same.
  static bool SameShort(const char* a, const char* b, size_t size) {
    if (size >= 8)
      return ((Load8(a) ^ Load8(b)) | (Load8(a + size - 8) ^ Load8(b + size - 8))) == 0;
    if (size >= 4)
      return ((Load4(a) ^ Load4(b)) | (Load4(a + size - 4) ^ Load4(b + size - 4))) == 0;
    return a[0] == b[0] && a[size / 2] == b[size / 2] && a[size - 1] == b[size - 1];
  }

  // A base whose cells for all of `children`' bytes are free: among the
  // first free cells, else past the last used one.
  static uint32_t FreeBase(const std::vector<std::pair<uint8_t, uint32_t>>& children,
                           FreeCells* free) {
    const uint32_t first = children.front().first;
    uint32_t at = free->NextFree(first);
    for (int tries = 0; tries < 64; ++tries) {
      const uint32_t base = at - first;
      bool fits = true;
      for (const auto& child : children) fits = fits && free->IsFree(base + child.first);
      if (fits) return base;
      at = free->NextFree(at + 1);
    }
    return free->end() > first ? free->end() - first : 0;
  }

  void BuildTable(const Vocab& vocab) {
    size_t slots = 16;
    while (slots < vocab.size() * 2) slots *= 2;
    slots_.assign(slots, Slot());
    slot_mask_ = slots - 1;
    for (const auto& entry : vocab) {
      const std::string& key = entry.first;
      const KeyWords words = WordsOf(key.data(), key.size());
      size_t at = static_cast<size_t>(HashOf(key.data(), key.size(), words)) & slot_mask_;
      while (slots_[at].filled) at = (at + 1) & slot_mask_;
      Slot& slot = slots_[at];
      slot.head = words.head;
      slot.tail = words.tail;
      slot.size = static_cast<uint32_t>(std::min<size_t>(key.size(), UINT32_MAX));
      slot.id = entry.second;
      if (key.size() > kWordKeyBytes) {
        slot.long_key = static_cast<uint32_t>(long_keys_.size());
        long_keys_.push_back(key);
      }
      slot.filled = 1;
    }
  }

  bool SameLongKey(const Slot& slot, const char* key, size_t size) const {
    const std::string& stored = long_keys_[slot.long_key];
    return stored.size() == size && std::memcmp(stored.data(), key, size) == 0;
  }

  std::vector<Cell> cells_;
  std::vector<Tail> tails_;
  std::vector<char> tail_bytes_;
  std::vector<Slot> slots_;
  size_t slot_mask_ = 0;
  std::vector<std::string> long_keys_;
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
    AppendPiece(pieces, start > 0, word + start, length);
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

// Each word's split, each piece's string and each look-up are calls of
// their own otherwise: inlined whole, they cost a few per cent less.
[[gnu::flatten]] void FullTokenizer::Tokenize(const char* text, std::vector<std::string>* tokens,
                                              uint32_t limit) const {
  WordsToPieces words(*wordpiece_tokenizer_, tokens, limit);
  SplitIntoWords(text, true, &words, limit);
}

[[gnu::flatten]] void FullTokenizer::ConvertTokensToIds(const std::vector<std::string>& tokens,
                                                        int32_t* ids) const {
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
