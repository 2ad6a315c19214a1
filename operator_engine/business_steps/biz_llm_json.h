// What the language-model steps share: parsing request and answer texts,
// writing compact JSON, the result templates, the prompt markup and the
// answers of a batch entry.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/work_records.h"
#include "rapidjson/document.h"

// Parses `text` up to its first NUL as standard JSON (no comments, nothing
// after the root value but blanks) into `document`. The parse does not
// recurse, and a text nested deeper than the reader's limit fails, so no
// text can exhaust the stack of a later copy or write. True on success.
bool BizLlmParseJson(rapidjson::Document* document, const std::string& text);

// `value` as compact JSON: members in their order, strings escaped as the
// writer does (quote, backslash, control characters), UTF-8 bytes kept.
std::string BizLlmWriteJson(const rapidjson::Value& value);

// {"objects":[],"version":"0.0.1"} into `document`.
void BizLlmObjectsTemplate(rapidjson::Document* document);
// {"translated":"","version":"0.0.1"} into `document`.
void BizLlmTranslatedTemplate(rapidjson::Document* document);

// The member `name` of `object` when `object` is an object and the member a
// string; null otherwise.
const rapidjson::Value* BizLlmStringMember(const rapidjson::Value& object, const char* name);
// The same for an object member.
const rapidjson::Value* BizLlmObjectMember(const rapidjson::Value& object, const char* name);
// The bytes of string value `value`.
std::string BizLlmString(const rapidjson::Value& value);

// True when `items` holds exactly one record; otherwise logs the batch
// size error of step `step`.
bool BizLlmSingleRecord(const char* step, const std::vector<item_in_t>& items);
// The string "endpoint" of `request` into `endpoint`, logged at Debug; when
// there is none (or it is no string), false after the Error line of `step`.
bool BizLlmReadEndpoint(const char* step, const rapidjson::Value& request, std::string* endpoint);

// A prompt of a system turn holding `instruction`, a user turn holding
// `user` and the opening of the assistant turn.
std::string BizLlmPrompt(const std::string& instruction, const std::string& user);

// The first answer of `entry`; empty when it has none.
std::string BizLlmFirstAnswer(const item_alg_t& entry);
// Makes `text` the one answer of `entry`.
void BizLlmReplaceAnswers(item_alg_t* entry, std::string text);
