// Node-value queries on a model file: the first configuration section is
// read and deciphered on its own (no checksums), parsed within its size,
// and one "Constants" node's parameter is written back as compact JSON.
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

#include "base/ModelParser.h"
#include "qv_json_reader.h"
#include "qvop_nnx.h"
#include "utils/TypeConvert.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace node_json_str_detail {

// Frees a block of the parser's memory handle when the query ends.
class SectionBlock {
 public:
  // Takes ownership of `data`; a null pointer is allowed and frees nothing.
  SectionBlock(qvivs_sdk_utils_mem_hdl mem, uint8_t* data) : mem_(mem), data_(data) {}
  ~SectionBlock() {
    if (data_ != nullptr) QVIVS_SDK_Utils_Mem_FreeCpu(mem_, data_);
  }
  // A copy would free the same block twice.
  SectionBlock(const SectionBlock&) = delete;
  SectionBlock& operator=(const SectionBlock&) = delete;

 private:
  qvivs_sdk_utils_mem_hdl mem_;
  uint8_t* data_;
};

// The selected value of a matched node; null when the pointer fails.
const rapidjson::Value* select(const rapidjson::Value& node, const char* node_key) {
  // Static, so that the returned pointer stays valid after the call. A node without "param" is
  // treated as having a null one, and "/" then yields the text "null".
  static const rapidjson::Value kNull;
  const rapidjson::Value* param = qv_json::FindMember(node, "param");
  const rapidjson::Value& root = param != nullptr ? *param : kNull;
  // A lone "/" stands for the whole parameter here, whereas a JSON Pointer would take it as the
  // member with an empty name. Other keys follow pointer rules: "/shape/0" on {"shape":[2,3]}
  // selects 2, and "shape" without its slash is invalid.
  if (std::strcmp(node_key, "/") == 0) return &root;
  rapidjson::Pointer pointer(node_key);
  if (!pointer.IsValid()) return nullptr;
  return pointer.Get(root);
}

}  // namespace node_json_str_detail

// The first Constants node with the given name decides the result: its failure returns at once,
// and later nodes of that name are not tried. `length` counts the bytes of `buffer`, including the
// closing zero.
int QVModelParser::getNodeJsonStr(const char* path, const char* key_text, const char* node_name,
                                  const char* node_key, char* buffer, int64_t length) {
  const int got_handle = fetch_memory_handle("getNodeJsonStr");
  if (got_handle != 0) return got_handle;
  int64_t size = 0;
  uint8_t* section = parseJsonPtr(path, key_text, &size);
  if (section == nullptr) return -1;
  // Frees the section on every return below. Being declared before the document, it is destroyed
  // after it, so the text outlives the parsed tree.
  node_json_str_detail::SectionBlock block(mem_, section);
  // The text ends at its zero byte, which must lie inside the section.
  const void* end = std::memchr(section, '\0', static_cast<size_t>(size));
  if (end == nullptr) {
    NNX_LOGE("in Model node.json has no end of text\n");
    return -1;
  }
  const size_t text_length = static_cast<size_t>(static_cast<const uint8_t*>(end) - section);
  rapidjson::Document document;
  qv_json::ParseError error;
  if (!qv_json::ParseText(&document, reinterpret_cast<const char*>(section), text_length, &error)) {
    NNX_LOGE("in Model node.json Parser error : %d\n", static_cast<int>(error.code));
    return -1;
  }
  if (!document.IsArray()) {
    NNX_LOGE("in Model node.json the nodes are not an array\n");
    return -1;
  }
  // A node without a string name or type is logged and passed over, so one malformed entry does
  // not stop the query.
  for (rapidjson::SizeType i = 0; i < document.Size(); ++i) {
    const rapidjson::Value& node = document[i];
    const rapidjson::Value* name = qv_json::FindMember(node, "name");
    if (name == nullptr || !name->IsString()) {
      NNX_LOGE("in Model Cofig.json have no name, node id:%d\n", static_cast<int>(i));
      continue;
    }
    const rapidjson::Value* type = qv_json::FindMember(node, "type");
    if (type == nullptr || !type->IsString()) {
      NNX_LOGE("in Model Config.json have no type, node id:%d\n", static_cast<int>(i));
      continue;
    }
    if (convertStringToNodeType(type->GetString()) != NodeTypeConstants ||
        std::strcmp(name->GetString(), node_name) != 0) {
      continue;
    }
    const rapidjson::Value* selected = node_json_str_detail::select(node, node_key);
    if (selected == nullptr) return -1;
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    selected->Accept(writer);
    // The text is copied whole or not at all: [2,3] takes five characters and needs a length of at
    // least 6. The copy below includes the zero that GetString supplies.
    if (length < static_cast<int64_t>(text.GetSize()) + 1) return -1;
    std::memcpy(buffer, text.GetString(), text.GetSize() + 1);
    return 0;
  }
  return -1;
}

}  // namespace NNX
}  // namespace QVOP

// C entry point: checks the arguments, runs the query on a parser of its own and returns 0 or an
// error code, logging each failed query.
extern "C" int QVOP_NNX_Utils_GetNodeJsonStr(const char* model, const char* key,
                                             const char* node_name, const char* node_key,
                                             char* buffer, int len) {
  if (key == nullptr || *key == '\0') {
    NNX_LOGE("en_key is empty\n");
    return -1;
  }
  // A negative length is no size either.
  if (len <= 0 || node_name == nullptr || node_key == nullptr || buffer == nullptr) {
    NNX_LOGE("input is null\n");
    return -1;
  }
  int ret = -1;
  // A C caller cannot handle C++ exceptions, so standard ones, such as a failed allocation, become
  // -1 here.
  try {
    QVOP::NNX::QVModelParser parser;
    ret = parser.getNodeJsonStr(model, key, node_name, node_key, buffer, len);
  } catch (const std::exception&) {
    ret = -1;
  }
  if (ret != 0) {
    NNX_LOGE(
        "get node value failed with model(%s),key(%s),nodeName(%s),nodeKey(%s),buffer(%p),"
        "len(%d)\n",
        model != nullptr ? model : "(null)", key, node_name, node_key, static_cast<void*>(buffer),
        len);
  }
  return ret;
}
