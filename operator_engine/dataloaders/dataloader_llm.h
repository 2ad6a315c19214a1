// The language-model query loader's prompt texts for the model's task
// endpoints.
#pragma once

#include <map>
#include <string>

// Prompt key to prompt text (UTF-8), ordered bytewise by key.
using PromptTextTable = std::map<std::string, std::string>;

// Built on first use, read-only afterwards, from any thread.
const PromptTextTable& PromptTextMap();
