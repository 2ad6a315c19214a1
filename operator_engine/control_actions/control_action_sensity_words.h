// Kind 1054: sensitive words. The payload is a JSON control string whose
// "blocklist" and "allowlist" objects name word lists; the lists build the
// word filter that the words-sensitivity step reads.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "control_actions/control_action_base.h"

// List kind ("blocklist", "allowlist") to list name to its words in order.
using SensitiveWordLists = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

// List kind ("blocklist", "allowlist") to its distinct words, ascending in
// byte order.
using SensitiveWordSets = std::map<std::string, std::set<std::string>>;

// The word filter. This build has no filter engine: building prints the
// compiler identification and an error, and leaves the filter empty;
// destruction prints them once more.
class SensitiveWordFilter {
 public:
  SensitiveWordFilter() = default;
  ~SensitiveWordFilter();
  SensitiveWordFilter(const SensitiveWordFilter&) = delete;
  SensitiveWordFilter& operator=(const SensitiveWordFilter&) = delete;

  void Build(const SensitiveWordLists& lists);
  // The words the filter holds per list kind; what readers of kind 1054
  // see. Only Assign fills it.
  const SensitiveWordSets& words() const { return words_; }
  // Replaces the words the filter holds.
  void Assign(SensitiveWordSets words) { words_ = std::move(words); }
  // True when no list kind holds a word.
  bool empty() const;

 private:
  SensitiveWordSets words_;
};

class ControlActionSENSITYWORDS : public ControlActionBASE {
 public:
  // 0, or -2 when the text is not one JSON value followed by nothing but
  // white space (up to its end or a NUL byte); the filter then stays as it
  // was.
  int Set(const void* param) override;

  // The word lists of the last successful Set, as handed to the filter.
  const SensitiveWordLists& word_lists() const { return word_lists_; }

 private:
  SensitiveWordFilter filter_;
  SensitiveWordLists word_lists_;
};
