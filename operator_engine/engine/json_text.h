// Parsing of JSON text that comes from outside the engine (host queries,
// model folders, configuration and control files).
#pragma once

#include <cstddef>
#include <cstdio>

#include "rapidjson/document.h"

// Parses `size` bytes of `text` into `document` without recursion, so that
// deep nesting costs heap rather than stack. True when the text parsed; the
// document's own error state tells why not.
bool ParseJsonText(rapidjson::Document* document, const char* text, size_t size);

// The same for the rest of an open file, read through a buffer of
// `buffer_bytes`.
bool ParseJsonFile(rapidjson::Document* document, FILE* file, size_t buffer_bytes);
