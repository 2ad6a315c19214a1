// The language-model query loader's prompt texts for the model's task
// endpoints.
#pragma once

#include <deque>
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
// a ChatHistoryMap: every built-in prompt with the query for the end points
// "behavior" and "objdet", empty otherwise. src_object is the loader's
// terminated copy of the query text (at most the record's length), kept
// until the next call.
class DataloaderLLM : public DataloaderBASE {
 public:
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;

 protected:
  void StartCall() override { request_texts.clear(); }

 private:
  std::deque<std::string> request_texts;  // a deque: the texts never move
};
