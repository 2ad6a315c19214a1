// The language-model query loader's prompt texts for the model's task
// endpoints.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dataloaders/dataloader_base.h"

// Prompt key to prompt text (UTF-8), ordered bytewise by key.
using PromptTextTable = std::map<std::string, std::string>;

// Built on first use, read-only afterwards, from any thread.
const PromptTextTable& PromptTextMap();

// ---- The query loader ----

// One chat to run: a built-in system prompt with the user's query.
struct ruzaRUZ_ChatHistory_STRING {
  std::string system_prompt;
  std::string user_query;
  std::string reserved;  // left empty
};

// What a query record's custom_data holds: prompt key to chat.
using ChatHistoryMap = std::map<std::string, std::shared_ptr<ruzaRUZ_ChatHistory_STRING>>;

// One record per "multidata_out" entry (a qvivs_input_tag chain ending in a
// JSON text {"endpoint": ..., "json": {"query": ...}}), whose custom_data is
// a ChatHistoryMap: every built-in prompt with the query for the end points
// "behavior" and "objdet", empty otherwise. src_object is the query text.
class DataloaderLLM : public DataloaderBASE {
 public:
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;
};
