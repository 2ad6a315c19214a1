// The languages the translation step accepts, by locale code (lower case,
// language and region joined by a hyphen), and their check with its log.
#pragma once

#include <map>
#include <string>

using BizLanguageTable = std::map<std::string, std::string>;  // code -> English name

const BizLanguageTable& BizSourceLanguages();
const BizLanguageTable& BizTargetLanguages();

// True when `code`, lower-cased, is in the table of `key` ("lan_src":
// source languages, otherwise target languages). Logs the lower-cased code
// at Debug; a miss logs the code and the whole table at Error. Safe from any
// thread.
bool BizLanguageSupported(const char* key, const std::string& code);
