// Ini loader and its string dictionary.
#include "ini_dictionary.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "qvivs_sdk.h"
#include "sdk_log.h"

namespace qvu_ini {
namespace {

// The lowering and stripping helpers share these process-wide scratch
// buffers; g_scratch_mutex guards them across every load and lookup.
std::mutex g_scratch_mutex;
// Two buffers, so that Lower(Strip(x)) can read one while it writes the other. A result lasts only
// until the next call of the same helper.
char g_lower_scratch[kLineSize + 1];
char g_strip_scratch[kLineSize + 1];

void DefaultSink(const char* text) { std::fputs(text, stderr); }
std::atomic<DiagnosticSink> g_sink{DefaultSink};

// Cuts an overlong message to the stack buffer. Loads call this with g_scratch_mutex held, so a
// sink must not call Load, GetString, GetInt or GetInt64, which take that mutex.
void Diagnose(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Diagnose(const char* format, ...) {
  char text[2 * kLineSize + 256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  g_sink.load()(text);
}

// Lowered copy of at most kLineSize characters, in the shared scratch.
const char* Lower(const char* text) {
  int i = 0;
  for (; i < kLineSize && text[i] != '\0'; ++i)
    g_lower_scratch[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  g_lower_scratch[i] = '\0';
  return g_lower_scratch;
}

// Copy without white space at either end, in the shared scratch.
const char* Strip(const char* text) {
  while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
  size_t length = std::strlen(text);
  if (length > static_cast<size_t>(kLineSize)) length = kLineSize;
  while (length > 0 && std::isspace(static_cast<unsigned char>(text[length - 1]))) --length;
  std::memmove(g_strip_scratch, text, length);
  g_strip_scratch[length] = '\0';
  return g_strip_scratch;
}

// Stores a copy, cut at kMaxStringLength characters with a warning.
char* CopyString(const char* text) {
  size_t length = std::strlen(text);
  // A text of exactly kMaxStringLength characters draws the warning but is still stored whole.
  if (length >= static_cast<size_t>(kMaxStringLength)) {
    QVU_WARN_AT("xstrdup", __LINE__, "string too long,force to %d,please check it!!\n",
                kMaxStringLength);
    length = kMaxStringLength;
  }
  auto* copy = static_cast<char*>(QVIVS_SDK_MemAlloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Linear search: the hash does not pick a slot, it only screens keys before the strcmp. Case
// counts, so the key must be spelled as it was stored.
int FindSlot(const Dictionary* dict, const char* key) {
  uint32_t hash = Hash(key);
  for (int i = 0; i < dict->size; ++i) {
    if (dict->keys[i] != nullptr && dict->hashes[i] == hash && std::strcmp(dict->keys[i], key) == 0)
      return i;
  }
  return -1;
}

// The caller holds g_scratch_mutex, because Lower writes the shared buffer. A stored section has a
// null value, and that null is returned, not the fallback. The pointer stays valid until Set
// replaces the value or Free runs.
const char* GetStringLocked(const Dictionary* dict, const char* key, const char* fallback) {
  if (dict == nullptr || key == nullptr) return fallback;
  int slot = FindSlot(dict, Lower(key));
  return slot >= 0 ? dict->values[slot] : fallback;
}

// The three new arrays exist before the old ones are touched, so a failure leaves the dictionary
// as it was. Entries keep their slot numbers.
bool Grow(Dictionary* dict) {
  if (dict->size > (1 << 29)) return false;
  int size = dict->size * 2;
  // The added half must come back zeroed, as FindSlot and Set read a null key as a free slot.
  auto* values = static_cast<char**>(QVIVS_SDK_MemCalloc(sizeof(char*) * size));
  auto* keys = static_cast<char**>(QVIVS_SDK_MemCalloc(sizeof(char*) * size));
  auto* hashes = static_cast<uint32_t*>(QVIVS_SDK_MemCalloc(sizeof(uint32_t) * size));
  if (values == nullptr || keys == nullptr || hashes == nullptr) {
    if (values != nullptr) QVIVS_SDK_MemFree(values);
    if (keys != nullptr) QVIVS_SDK_MemFree(keys);
    if (hashes != nullptr) QVIVS_SDK_MemFree(hashes);
    return false;
  }
  std::memcpy(values, dict->values, sizeof(char*) * dict->size);
  std::memcpy(keys, dict->keys, sizeof(char*) * dict->size);
  std::memcpy(hashes, dict->hashes, sizeof(uint32_t) * dict->size);
  QVIVS_SDK_MemFree(dict->values);
  QVIVS_SDK_MemFree(dict->keys);
  QVIVS_SDK_MemFree(dict->hashes);
  dict->values = values;
  dict->keys = keys;
  dict->hashes = hashes;
  dict->size = size;
  return true;
}

enum class LineKind { kEmpty, kComment, kSection, kValue, kError };

// Classifies one joined line; fills section or key and value.
LineKind ParseLine(const char* input, char* section, char* key, char* value) {
  char line[kLineSize + 1];
  std::strcpy(line, Strip(input));
  size_t length = std::strlen(line);
  if (length == 0) return LineKind::kEmpty;
  if (line[0] == '#' || line[0] == ';') return LineKind::kComment;
  // The scan formats spell out the width 1024 while the buffers hold kLineSize + 1, so kLineSize
  // must not drop below 1024.
  if (line[0] == '[' && line[length - 1] == ']') {
    // "[]" has nothing to scan and is skipped.
    if (std::sscanf(line, "[%1024[^]]", section) != 1) return LineKind::kEmpty;
    std::strcpy(section, Lower(Strip(section)));
    return LineKind::kSection;
  }
  // Tried in order: double quotes, single quotes, bare text up to ';' or '#'. The quoted forms
  // come first so that a value can hold those two characters: Name = "a;b" gives name and a;b,
  // while Port = 80 ; main gives port and 80.
  if (std::sscanf(line, "%1024[^=] = \"%1024[^\"]\"", key, value) == 2 ||
      std::sscanf(line, "%1024[^=] = '%1024[^']'", key, value) == 2 ||
      std::sscanf(line, "%1024[^=] = %1024[^;#]", key, value) == 2) {
    std::strcpy(key, Lower(Strip(key)));
    std::strcpy(value, Strip(value));
    // A scan set needs at least one character, so "" fails the quoted formats. The bare one reads
    // it as two quote characters, which become an empty value here.
    if (std::strcmp(value, "\"\"") == 0 || std::strcmp(value, "''") == 0) value[0] = '\0';
    return LineKind::kValue;
  }
  // Empty values: the first format takes a key followed directly by a comment, as in key = ; note,
  // the second a line that ends after the equals sign.
  if (std::sscanf(line, "%1024[^=] = %1024[;#]", key, value) == 2 ||
      std::sscanf(line, "%1024[^=] %1024[=]", key, value) == 2) {
    std::strcpy(key, Lower(Strip(key)));
    value[0] = '\0';
    return LineKind::kValue;
  }
  return LineKind::kError;
}

Dictionary* LoadLocked(const char* path) {
  FILE* in = std::fopen(path, "r");
  if (in == nullptr) {
    Diagnose("cannot open %s: %s\n", path, std::strerror(errno));
    return nullptr;
  }
  Dictionary* dict = New(0);
  if (dict == nullptr) {
    std::fclose(in);
    return nullptr;
  }
  char line[kLineSize + 1] = {0};
  // Empty until the first header, so a key above it is stored as ":key". After [Net], Port = 80 is
  // stored as "net:port".
  char section[kLineSize + 1] = {0};
  char key[kLineSize + 1];
  char value[kLineSize + 1];
  char joined[kLineSize];
  int last = 0;
  int line_number = 0;
  int status = 0;
  // A line is read in pieces of at most kLineSize - 1 characters; a trailing
  // backslash makes the next piece overwrite it.
  while (std::fgets(line + last, kLineSize - last, in) != nullptr) {
    ++line_number;
    // A NUL byte inside a line hides the rest of it, line end included, so
    // such a line fails the load as "input line too long". Two exceptions: a
    // NUL in front makes the line read as empty (skipped), and on the file's
    // last, unterminated line the text before the NUL is used.
    int length = static_cast<int>(std::strlen(line)) - 1;
    if (length < 0) {
      last = 0;
      continue;
    }
    if (line[length] != '\n' && !std::feof(in)) {
      Diagnose("input line too long in %s (%d),length is:%d\n", path, line_number, length);
      Free(dict);
      std::fclose(in);
      return nullptr;
    }
    while (length >= 0 && std::isspace(static_cast<unsigned char>(line[length]))) {
      line[length] = '\0';
      --length;
    }
    if (length < 0) {
      last = 0;
      continue;
    }
    if (line[length] == '\\') {
      // The next piece starts on the backslash: in "a = 1\" that is index 5, so a following line
      // "2" makes "a = 12". Joined lines share one buffer's length.
      last = length;
      continue;
    }
    last = 0;
    switch (ParseLine(line, section, key, value)) {
      case LineKind::kEmpty:
      case LineKind::kComment:
        break;
      case LineKind::kSection:
        // The section is stored as a key without a value, which SectionCount and SectionName look
        // for. A repeated header finds its old entry again.
        status = Set(dict, section, nullptr);
        break;
      case LineKind::kValue:
        // An overlong pair is cut to the joined key's limit.
        if (std::snprintf(joined, sizeof(joined), "%s:%s", section, key) < 0) joined[0] = '\0';
        status = Set(dict, joined, value);
        break;
      case LineKind::kError:
        Diagnose("syntax error in %s (%d):\n", path, line_number);
        Diagnose("-> %s\n", line);
        ++status;
        break;
    }
    line[0] = '\0';
    if (status < 0) {
      Diagnose("memory allocation failure\n");
      break;
    }
  }
  std::fclose(in);
  if (status != 0) {
    Free(dict);
    return nullptr;
  }
  return dict;
}

}  // namespace

uint32_t Hash(const char* key) {
  uint32_t hash = 0;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(key); *c != '\0'; ++c) {
    hash += *c;
    hash += hash << 10;
    hash ^= hash >> 6;
  }
  hash += hash << 3;
  hash ^= hash >> 11;
  hash += hash << 15;
  return hash;
}

// Raises a small size to kMinSlots, so New(0) is a valid call. When an array cannot be allocated,
// Free can take the half-built dictionary because it tests each array.
Dictionary* New(int size) {
  if (size < kMinSlots) size = kMinSlots;
  auto* dict = static_cast<Dictionary*>(QVIVS_SDK_MemCalloc(sizeof(Dictionary)));
  if (dict == nullptr) return nullptr;
  dict->size = size;
  dict->values = static_cast<char**>(QVIVS_SDK_MemCalloc(sizeof(char*) * size));
  dict->keys = static_cast<char**>(QVIVS_SDK_MemCalloc(sizeof(char*) * size));
  dict->hashes = static_cast<uint32_t*>(QVIVS_SDK_MemCalloc(sizeof(uint32_t) * size));
  if (dict->values == nullptr || dict->keys == nullptr || dict->hashes == nullptr) {
    Free(dict);
    return nullptr;
  }
  return dict;
}

void Free(Dictionary* dict) {
  if (dict == nullptr) return;
  for (int i = 0; i < dict->size; ++i) {
    if (dict->keys != nullptr && dict->keys[i] != nullptr) QVIVS_SDK_MemFree(dict->keys[i]);
    if (dict->values != nullptr && dict->values[i] != nullptr) QVIVS_SDK_MemFree(dict->values[i]);
  }
  if (dict->values != nullptr) QVIVS_SDK_MemFree(dict->values);
  if (dict->keys != nullptr) QVIVS_SDK_MemFree(dict->keys);
  if (dict->hashes != nullptr) QVIVS_SDK_MemFree(dict->hashes);
  QVIVS_SDK_MemFree(dict);
}

// The key is not lowered here, while the getters lower theirs, so it must come in lower case to be
// found again. No lock is taken: the caller keeps other threads off the dictionary.
int Set(Dictionary* dict, const char* key, const char* value) {
  if (dict == nullptr || key == nullptr) return -1;
  int slot = FindSlot(dict, key);
  if (slot >= 0) {
    char* copy = nullptr;
    // The copy is made before the old value is freed, so a failed allocation keeps the old value.
    if (value != nullptr && (copy = CopyString(value)) == nullptr) return -1;
    if (dict->values[slot] != nullptr) QVIVS_SDK_MemFree(dict->values[slot]);
    dict->values[slot] = copy;
    return 0;
  }
  if (dict->n == dict->size && !Grow(dict)) return -1;
  char* key_copy = CopyString(key);
  char* value_copy = value != nullptr ? CopyString(value) : nullptr;
  if (key_copy == nullptr || (value != nullptr && value_copy == nullptr)) {
    if (key_copy != nullptr) QVIVS_SDK_MemFree(key_copy);
    if (value_copy != nullptr) QVIVS_SDK_MemFree(value_copy);
    return -1;
  }
  // Here n is below size, so a free slot exists and the probe ends. Starting at n keeps entries in
  // insertion order.
  slot = dict->n;
  while (dict->keys[slot] != nullptr) slot = (slot + 1) % dict->size;
  dict->keys[slot] = key_copy;
  dict->values[slot] = value_copy;
  // Hashes the stored copy, not key: CopyString may have cut it, and the hash has to match the
  // stored text.
  dict->hashes[slot] = Hash(key_copy);
  ++dict->n;
  return 0;
}

Dictionary* Load(const char* path) {
  if (path == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_scratch_mutex);
  return LoadLocked(path);
}

// A key without ':' is a section: of "net" and "net:port" only the first counts.
int SectionCount(const Dictionary* dict) {
  if (dict == nullptr) return -1;
  int count = 0;
  for (int i = 0; i < dict->size; ++i) {
    if (dict->keys[i] != nullptr && std::strchr(dict->keys[i], ':') == nullptr) ++count;
  }
  return count;
}

// Skips the same keys as SectionCount, so valid indexes run from 0 to that count minus 1. The name
// belongs to the dictionary.
const char* SectionName(const Dictionary* dict, int index) {
  if (dict == nullptr || index < 0) return nullptr;
  int found = 0;
  for (int i = 0; i < dict->size; ++i) {
    if (dict->keys[i] == nullptr || std::strchr(dict->keys[i], ':') != nullptr) continue;
    if (found == index) return dict->keys[i];
    ++found;
  }
  return nullptr;
}

const char* GetString(const Dictionary* dict, const char* key, const char* fallback) {
  std::lock_guard<std::mutex> lock(g_scratch_mutex);
  return GetStringLocked(dict, key, fallback);
}

// The null inner fallback makes an absent key and a valueless section both give fallback. Base 0
// reads 0x10 as 16 and 010 as 8; text that is no number gives 0, not fallback.
int GetInt(const Dictionary* dict, const char* key, int fallback) {
  const char* text = GetString(dict, key, nullptr);
  return text != nullptr ? static_cast<int>(std::strtol(text, nullptr, 0)) : fallback;
}

int64_t GetInt64(const Dictionary* dict, const char* key, int64_t fallback) {
  const char* text = GetString(dict, key, nullptr);
  return text != nullptr ? static_cast<int64_t>(std::strtoll(text, nullptr, 0)) : fallback;
}

void SetDiagnosticSink(DiagnosticSink sink) { g_sink.store(sink != nullptr ? sink : DefaultSink); }

}  // namespace qvu_ini
