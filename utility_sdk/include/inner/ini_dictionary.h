// Ini-style files loaded into a string dictionary: the loader behind the
// configuration handle.
#pragma once

#include <stdint.h>

namespace qvu_ini {

// Open-addressed string dictionary. Section entries have a null value and a
// key without ":"; key entries are "section:key" (both lowered).
struct Dictionary {
  int n;             // entries in use
  int size;          // slots (at least 128)
  char** values;     // per slot; may be null
  char** keys;       // per slot; null marks a free slot
  uint32_t* hashes;  // per slot
};

constexpr int kLineSize = 1024;         // longest line, key, value or section name
constexpr int kMaxStringLength = 2048;  // longer stored strings are cut
constexpr int kMinSlots = 128;

// One-at-a-time hash of the key's bytes.
uint32_t Hash(const char* key);

// A new dictionary with at least `size` slots (128 at the least), or null.
Dictionary* New(int size);

// Frees every string, the arrays and the dictionary. Null is ignored.
void Free(Dictionary* dict);

// Replaces the value of an existing key, else adds the key (doubling the
// slots when full). 0, or -1 for a null dictionary or key or no memory.
int Set(Dictionary* dict, const char* key, const char* value);

// Loads the file; null when it cannot be opened, has a line over the limit,
// ends in an unforgiven syntax error, or memory ran out. Diagnostics go to
// the diagnostic sink. Serialised with every lookup (shared scratch).
Dictionary* Load(const char* path);

// Number of section entries; -1 for a null dictionary.
int SectionCount(const Dictionary* dict);

// Name of section `index` in slot order; null when out of range.
const char* SectionName(const Dictionary* dict, int index);

// Value of `key` (looked up lowered), or `fallback` when absent. The pointer
// stays valid until the key is set again or the dictionary is freed.
const char* GetString(const Dictionary* dict, const char* key, const char* fallback);

// The value parsed with base detection ("0x" hexadecimal, leading 0 octal),
// or `fallback` when the key is absent.
int GetInt(const Dictionary* dict, const char* key, int fallback);
int64_t GetInt64(const Dictionary* dict, const char* key, int64_t fallback);

// Where the loader's diagnostics go (standard error by default); null
// restores the default. For tests.
using DiagnosticSink = void (*)(const char* text);
void SetDiagnosticSink(DiagnosticSink sink);

}  // namespace qvu_ini
