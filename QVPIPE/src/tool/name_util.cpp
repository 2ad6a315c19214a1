/*
 * Validates names, numbers and tags by hand-written character tests, and splits "TAG:index:name"
 * texts into their parts. ParseTagIndexName picks the validators by the number of colon-separated
 * pieces and fills its outputs only if the pieces all pass. The validators put the refused text
 * through EscapeText, so control characters in it become visible in the error message.
 */
#include "util/name_util.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "log/qvpipe_log.h"
#include "util/status_builder.h"
#include "util/string_util.h"

namespace qvpipe {
namespace tool {
namespace {

// The cast matters in all three helpers: passing a negative char to the ctype functions is
// undefined behaviour.
bool IsLetter(char c) { return isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsUpper(char c) { return isupper(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return isdigit(static_cast<unsigned char>(c)) != 0; }

Status Invalid(const char* leading, const std::string& text, const char* trailing) {
  return Status(StatusCode::kInvalidArgument, leading + EscapeText(text) + trailing);
}

}  // namespace

Status ValidateName(const std::string& name) {
  bool valid = !name.empty() && (IsLetter(name[0]) || name[0] == '_' || name[0] == '.');
  // The first bad character clears valid, which also ends the loop.
  for (size_t i = 1; valid && i < name.size(); ++i) {
    const char c = name[i];
    valid = IsLetter(c) || IsDigit(c) || c == '_' || c == '.';
  }
  if (valid) return OkStatus();
  return Invalid("Name \"", name, "\" does not match \"[a-zA-Z_.][a-zA-Z0-9_.]*\".");
}

Status ValidateNumber(const std::string& number) {
  // "0" passes, but "07" does not, so a number has just one accepted spelling.
  bool valid = !number.empty() && IsDigit(number[0]) && (number[0] != '0' || number.size() == 1);
  for (size_t i = 1; valid && i < number.size(); ++i) valid = IsDigit(number[i]);
  if (valid) return OkStatus();
  return Invalid("Number \"", number, "\" does not match \"(0|[1-9][0-9]*)\".");
}

Status ValidateTag(const std::string& tag) {
  bool valid = !tag.empty() && (IsUpper(tag[0]) || tag[0] == '_');
  for (size_t i = 1; valid && i < tag.size(); ++i) {
    const char c = tag[i];
    valid = IsUpper(c) || IsDigit(c) || c == '_';
  }
  if (valid) return OkStatus();
  return Invalid("Tag \"", tag, "\" does not match \"[A-Z_][A-Z0-9_]*\".");
}

// "name" gives an empty tag and index -1, "TAG:name" gives index 0, and "TAG:2:name" gives index
// 2. The -1 leaves the choice of index to the caller, as TagMap::Initialize does. On failure the
// outputs keep their old values.
Status ParseTagIndexName(const std::string& tag_index_name, std::string* tag, int* index,
                         std::string* name) {
  QVPIPE_RET_CHECK(tag);
  QVPIPE_RET_CHECK(index);
  QVPIPE_RET_CHECK(name);

  const std::vector<std::string> pieces = SplitString(tag_index_name, ":");
  Status tag_status;
  Status number_status;
  // Starts as an error so that a text with four or more pieces, which no branch below handles, is
  // refused at the end. The tag and number statuses start out OK because those parts are optional.
  Status name_status(StatusCode::kUnknown, "");
  std::string parsed_tag;
  int64_t parsed_index = -1;
  std::string parsed_name;
  if (pieces.size() == 1) {
    QVPIPE_LOG(INFO) << "v[0] :" << pieces[0];
    name_status = ValidateName(pieces[0]);
    parsed_name = pieces[0];
  } else if (pieces.size() == 2) {
    tag_status = ValidateTag(pieces[0]);
    name_status = ValidateName(pieces[1]);
    parsed_tag = pieces[0];
    parsed_index = 0;
    parsed_name = pieces[1];
  } else if (pieces.size() == 3) {
    tag_status = ValidateTag(pieces[0]);
    number_status = ValidateNumber(pieces[1]);
    if (number_status.ok()) {
      // At most a handful of digits pass the range check; longer texts would
      // overflow strtoll, and those are refused by the same check.
      const bool too_long = pieces[1].size() > 18;
      // Any 18-digit number fits in 64 bits, so strtoll only sees text it can convert exactly.
      const int64_t index64 = too_long ? INT64_MAX : strtoll(pieces[1].c_str(), nullptr, 10);
      if (index64 > internal::kMaxCollectionItemId) {
        return RetCheckFailure(__FILE__, __LINE__, "(index64)<=(internal::kMaxCollectionItemId)");
      }
      parsed_index = index64;
    }
    name_status = ValidateName(pieces[2]);
    parsed_tag = pieces[0];
    parsed_name = pieces[2];
  }
  if (tag_status.ok() && number_status.ok() && name_status.ok()) {
    *tag = parsed_tag;
    *index = static_cast<int>(parsed_index);
    *name = parsed_name;
    return OkStatus();
  }
  return Status(StatusCode::kInvalidArgument,
                "TAG:index:name is invalid, \"" + tag_index_name +
                    "\" does not match "
                    "\"([A-Z_][A-Z0-9_]*:((0|[1-9][0-9]*):)?)?[a-zA-Z_.][a-zA-Z0-9_.]*\" "
                    "(examples: \"TAG:name\" \"VIDEO:2:name_b\", \"longer_name\").");
}

std::string EscapeText(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '\'':
        escaped += "\\'";
        break;
      case '"':
        escaped += "\\\"";
        break;
      // Escaping the question mark keeps the result free of C trigraphs.
      case '?':
        escaped += "\\?";
        break;
      case '\\':
        escaped += "\\\\";
        break;
      case 7:
        escaped += "\\a";
        break;
      case 8:
        escaped += "\\b";
        break;
      case 12:
        escaped += "\\f";
        break;
      case 10:
        escaped += "\\n";
        break;
      case 13:
        escaped += "\\r";
        break;
      case 9:
        escaped += "\\t";
        break;
      case 11:
        escaped += "\\v";
        break;
      default:
        if (byte < 32) {
          char code[8];
          snprintf(code, sizeof(code), "\\%03d", byte);
          escaped += code;
        } else {
          // Bytes from 32 up without an escape of their own pass unchanged, including those of
          // multi-byte UTF-8 characters.
          escaped += c;
        }
    }
  }
  return escaped;
}

}  // namespace tool
}  // namespace qvpipe
