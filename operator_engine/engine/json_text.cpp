/*
 * Both functions use RapidJSON's iterative parser and leave the result, or the error state, in the
 * caller's document.
 */
#include "engine/json_text.h"

#include <vector>

#include "rapidjson/filereadstream.h"

bool ParseJsonText(rapidjson::Document* document, const char* text, size_t size) {
  document->Parse<rapidjson::kParseIterativeFlag>(text, size);
  return !document->HasParseError();
}

bool ParseJsonFile(rapidjson::Document* document, FILE* file, size_t buffer_bytes) {
  std::vector<char> buffer(buffer_bytes > 0 ? buffer_bytes : 1);
  // The stream starts at the file's current position and keeps using buffer until parsing ends.
  rapidjson::FileReadStream stream(file, buffer.data(), buffer.size());
  document->ParseStream<rapidjson::kParseIterativeFlag>(stream);
  return !document->HasParseError();
}
