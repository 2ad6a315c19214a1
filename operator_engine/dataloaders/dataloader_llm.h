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

// One record per "multidata_out" entry (a qvivs_input_tag chain ending in a
// JSON text {"endpoint": ..., "json": {"query": ...}}), whose custom_data is
// ChatRequests: the chats pair every built-in prompt with the query for the
// end points "behavior" and "objdet" (none otherwise), the request is the
// query text up to its first zero byte, at most the record's length.
// src_object is the host's text, like the input entries of other loaders.
class DataloaderLLM : public DataloaderBASE {
 public:
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;
};
