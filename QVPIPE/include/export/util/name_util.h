// Rules for stream, tag and index names, the "TAG:index:name" parser and the
// escaping of user text inside error messages.
#pragma once

#include <string>

#include "util/status.h"

namespace qvpipe {
namespace internal {

// The largest index a "TAG:index:name" string may carry.
constexpr int kMaxCollectionItemId = 10000;

}  // namespace internal

namespace tool {

// "[a-zA-Z_.][a-zA-Z0-9_.]*"; else Invalid argument naming the escaped text.
Status ValidateName(const std::string& name);
// "(0|[1-9][0-9]*)"; else Invalid argument.
Status ValidateNumber(const std::string& number);
// "[A-Z_][A-Z0-9_]*"; else Invalid argument.
Status ValidateTag(const std::string& tag);

// Parses "name", "TAG:name" or "TAG:index:name". A bare name gives tag "" and
// index -1; "TAG:name" gives index 0. Null outputs and an index above
// internal::kMaxCollectionItemId are QVPIPE_RET_CHECK failures (Internal);
// any other malformed text is Invalid argument with the combined
// "TAG:index:name is invalid" text. Outputs change only on success.
Status ParseTagIndexName(const std::string& tag_index_name, std::string* tag, int* index,
                         std::string* name);

// Quotes, "?", backslash and control bytes escaped C-style; other control
// bytes as a backslash and three decimal digits; bytes >= 32 unchanged.
std::string EscapeText(const std::string& text);

}  // namespace tool
}  // namespace qvpipe
