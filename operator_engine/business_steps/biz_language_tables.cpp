/*
 * Holds the locale codes accepted as translation source and target, and answers whether a code is
 * among them. The check picks a table by key, lowers a copy of the code and looks it up, so the
 * table keys must stay lower case. A miss is logged and reported by the return value; the caller
 * decides what follows.
 */
#include "business_steps/biz_language_tables.h"

#include <cstring>

#include "engine/ox_log.h"

const BizLanguageTable& BizSourceLanguages() {
  // Function-local: built on first use, whatever the order of static
  // initialisation across files.
  static const BizLanguageTable table = {
      {"ar-sa", "Arabic"},  {"de-de", "German"},     {"en-us", "English"}, {"es-es", "Spanish"},
      {"fr-fr", "French"},  {"it-it", "Italian"},    {"nl-nl", "Dutch"},   {"pl-pl", "Polish"},
      {"pt-pt", "Portuguese"}, {"ru-ru", "Russian"}, {"zh-cn", "Chinese"},
  };
  return table;
}

const BizLanguageTable& BizTargetLanguages() {
  static const BizLanguageTable table = {{"en-us", "English"}, {"zh-cn", "Chinese"}};
  return table;
}

bool BizLanguageSupported(const char* key, const std::string& code) {
  // A null key, like an unknown one, selects the target table.
  const bool source = key != nullptr && std::strcmp(key, "lan_src") == 0;
  const char* name = source ? "lan_src" : "lan_dst";
  std::string lower = code;
  for (char& c : lower) {
    // ASCII letters only, whatever the C locale: "EN-us" becomes "en-us", other bytes stay.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  OX_LOGD("BizLLMTRANSLATE %s \"%s\"\n", name, lower.c_str());
  const BizLanguageTable& table = source ? BizSourceLanguages() : BizTargetLanguages();
  if (table.find(lower) != table.end()) return true;
  OX_LOGE("BizLLMTRANSLATE %s \"%s\" not found\n", name, lower.c_str());
  OX_LOGE("BizLLMTRANSLATE %s supported : \n", name);
  for (const auto& row : table) OX_LOGE("\t \"%s\": \"%s\"\n", row.first.c_str(), row.second.c_str());
  return false;
}
