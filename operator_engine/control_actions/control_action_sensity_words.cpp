#include "control_actions/control_action_sensity_words.h"

#include <cstdio>
#include <cstring>

#include "engine/ox_log.h"
#include "qv_json_reader.h"
#include "rapidjson/document.h"
#include "records/qvivs_control_payloads.h"

namespace {

const char* const kListKinds[] = {"blocklist", "allowlist"};

void PrintCompilerIdentification() {
  std::printf("__GNUC__:%d\n", __GNUC__);
  std::printf("__cplusplus:%ld\n", static_cast<long>(__cplusplus));
  std::fflush(stdout);
  OX_LOGE("Compiler not import . \n");
}

// The lists of `root`'s list-kind objects: array members, string elements.
SensitiveWordLists CollectWordLists(const rapidjson::Value& root) {
  SensitiveWordLists lists;
  if (!root.IsObject()) return lists;
  for (const char* kind : kListKinds) {
    auto object = root.FindMember(kind);
    if (object == root.MemberEnd() || !object->value.IsObject()) continue;
    for (const auto& list : object->value.GetObject()) {
      if (!list.value.IsArray()) continue;
      std::vector<std::string>& words =
          lists[kind][std::string(list.name.GetString(), list.name.GetStringLength())];
      for (const auto& word : list.value.GetArray()) {
        if (word.IsString()) words.emplace_back(word.GetString(), word.GetStringLength());
      }
    }
  }
  return lists;
}

}  // namespace

void SensitiveWordFilter::Build(const SensitiveWordLists& lists) {
  (void)lists;
  // No engine to build from the lists: what the filter held is gone.
  words_.clear();
  std::printf("Im using build filters\n");
  PrintCompilerIdentification();
  PrintCompilerIdentification();
}

bool SensitiveWordFilter::empty() const {
  for (const auto& kind : words_) {
    if (!kind.second.empty()) return false;
  }
  return true;
}

SensitiveWordFilter::~SensitiveWordFilter() { PrintCompilerIdentification(); }

int ControlActionSENSITYWORDS::Set(const void* param) {
  const auto* control = static_cast<const qvivs_control_string_t*>(param);
  const char* text = control->text != nullptr ? control->text : "";
  const size_t length =
      control->text != nullptr && control->length > 0 ? static_cast<size_t>(control->length) : 0;
  // Parsing skips a leading byte-order mark and ends at the given length or
  // a NUL byte, whichever comes first; anything but white space after the
  // value is an error.
  rapidjson::Document document;
  if (!qv_json::ParseText(&document, text, length)) {
    OX_LOGE("Control String JSON Parse Failed. Json string length [%d]\n",
            static_cast<int>(strnlen(text, length)));
    return -2;
  }
  word_lists_ = CollectWordLists(document);
  filter_.Build(word_lists_);
  payload = &filter_;
  return 0;
}
