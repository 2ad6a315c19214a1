// The node-information report: what the pre-processing and inference nodes
// of a network answer about themselves, as one JSON file.
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/SerialNet.h"
#include "utils/TypeConvert.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace node_info_detail {

using Allocator = rapidjson::Document::AllocatorType;

// Lets unique_ptr close the stream when it leaves scope. unique_ptr does not call its deleter on a
// null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// The query's answer, or false after the report's error line.
bool ask(INode* node, uint32_t cmd, void* record) {
  if (node->control(cmd, record) == 0) return true;
  NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "dump_node_info", "%s\n", "QVOP_NNX_SOK == ret");
  return false;
}

// The vector is grown to full capacity first because the node writes its entries straight into
// that storage through `list`. Afterwards it is cut to the number reported, and the min keeps a
// larger count from growing it with blank entries. On failure `out` still holds the blank entries
// and must not be used.
bool ask_list(INode* node, uint32_t cmd, std::vector<NameValueEntry>& out) {
  out.assign(kNodeListCapacity, NameValueEntry());
  NameValueList list{out.data(), 0, kNodeListCapacity};
  if (!ask(node, cmd, &list)) return false;
  out.resize(std::min<uint32_t>(list.num, kNodeListCapacity));
  return true;
}

// Reads at most `size` bytes, so a field filled to its last byte without a terminator is still
// handled.
std::string text_of(const char* buffer, size_t size) {
  return std::string(buffer, strnlen(buffer, size));
}

// Passing the allocator makes rapidjson copy the characters, so temporaries such as the result of
// joined() may die before the document is written.
rapidjson::Value text_value(const std::string& text, Allocator& allocator) {
  return rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// Sizes {1, 3, 224, 224} become "1_3_224_224"; a count of 0 gives an empty string.
std::string joined(const int* values, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i != 0) text += "_";
    text += std::to_string(values[i]);
  }
  return text;
}

// {"matrix_type", "json_data_type", "sizes", "steps"} of every blob of a
// matrix list, keyed by blob name; the JSON type comes from `json_types`.
rapidjson::Value blob_objects(const std::vector<NameValueEntry>& matrices,
                              const std::vector<NameValueEntry>& json_types, Allocator& allocator) {
  rapidjson::Value blobs(rapidjson::kObjectType);
  for (const NameValueEntry& entry : matrices) {
    qvop_matrix_t m = entry.matrix;
    rapidjson::Value blob(rapidjson::kObjectType);
    const int type = QVOP_Matrix_Type(m);
    // Only the low four bits of the matrix type are passed on as the data type: 0x15 is looked up
    // as 5. The JSON type below is passed whole.
    blob.AddMember("matrix_type", text_value(convertMatDtToStr(type & 0xF), allocator), allocator);
    // Stays empty when no JSON entry has this blob's name, and the key is then written with an
    // empty string. With repeated names the first match wins.
    std::string json_type;
    for (const NameValueEntry& json : json_types) {
      if (std::strcmp(json.name, entry.name) == 0) {
        json_type = convertMatDtToStr(json.value);
        break;
      }
    }
    blob.AddMember("json_data_type", text_value(json_type, allocator), allocator);
    const int ndims = QVOP_Matrix_Ndims(m);
    blob.AddMember("sizes", text_value(joined(QVOP_Matrix_Sizes(m), ndims), allocator), allocator);
    blob.AddMember("steps", text_value(joined(QVOP_Matrix_Steps(m), ndims), allocator), allocator);
    // AddMember moves `blob` and leaves it null, which is why a new object is built for each
    // entry.
    blobs.AddMember(text_value(text_of(entry.name, sizeof(entry.name)), allocator), blob,
                    allocator);
  }
  return blobs;
}

// All three queries must succeed before `out` is touched, and the first failure skips the rest. On
// false the caller's value is still null.
bool preproc_object(INode* node, rapidjson::Value* out, Allocator& allocator) {
  uint8_t output_cs[192] = {0};
  int32_t fix_scale[16] = {0};
  NodeReso reso[8] = {};
  if (!ask(node, NODE_CMD_PREPROC_GET_OUTPUT_CS, output_cs) ||
      !ask(node, NODE_CMD_PREPROC_GET_FIX_SCALE, fix_scale) ||
      !ask(node, NODE_CMD_PREPROC_GET_RESIZE, reso)) {
    return false;
  }
  int32_t cs = 0;
  // The value sits at byte 128 of the answer. memcpy reads it without assuming that the byte array
  // is aligned for an int32_t.
  std::memcpy(&cs, output_cs + 128, sizeof(cs));
  out->SetObject();
  out->AddMember("fix_scale", fix_scale[0], allocator);
  out->AddMember("dst_cs", text_value(convertCsToStr(cs), allocator), allocator);
  out->AddMember("reso_width", static_cast<unsigned>(reso[0].width), allocator);
  out->AddMember("reso_height", static_cast<unsigned>(reso[0].height), allocator);
  return true;
}

// Gathers every answer first and builds the object only when all nine queries succeeded, so a
// half-filled object is never produced. The zeroed buffers make parts the node leaves unwritten
// read as 0 or as empty text.
bool inference_object(INode* node, const std::string& cfg_version, rapidjson::Value* out,
                      Allocator& allocator) {
  std::vector<NameValueEntry> json_bottoms;
  std::vector<NameValueEntry> bottoms;
  std::vector<NameValueEntry> json_tops;
  std::vector<NameValueEntry> tops;
  char engine[192] = {0};
  char infer_type[192] = {0};
  uint32_t weight_size[16] = {0};
  int32_t batch[16] = {0};
  char version[192] = {0};
  if (!ask_list(node, NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE, json_bottoms) ||
      !ask_list(node, NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_MARTIX, bottoms) ||
      !ask_list(node, NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_TOP_DATA_TYPE, json_tops) ||
      !ask_list(node, NODE_CMD_INFER_GET_TOP_DATA_NAME_AND_MARTIX, tops) ||
      !ask(node, NODE_CMD_INFER_GET_ENGINE_NAME, engine) ||
      !ask(node, NODE_CMD_INFER_GET_INFER_TYPE, infer_type) ||
      !ask(node, NODE_CMD_INFER_GET_WEIGHTS_SIZE, weight_size) ||
      !ask(node, NODE_CMD_INFER_GET_BATCH, batch) ||
      !ask(node, NODE_CMD_INFER_GET_VERSION, version)) {
    return false;
  }
  uint64_t weights = 0;
  // The first two 32-bit words are read together as one 64-bit size. On a little-endian machine
  // the words {5, 1} give 4294967296 + 5 = 4294967301.
  std::memcpy(&weights, weight_size, sizeof(weights));
  out->SetObject();
  // The text limits are smaller than the 192-byte buffers: at most 128 characters are taken here,
  // and 32 for the engine and the inference type.
  out->AddMember("ai_sdk_version", text_value(text_of(version, 128), allocator), allocator);
  out->AddMember("cfg_version", text_value(cfg_version, allocator), allocator);
  out->AddMember("engine", text_value(text_of(engine, 32), allocator), allocator);
  out->AddMember("infer_type", text_value(text_of(infer_type, 32), allocator), allocator);
  out->AddMember("weight_size", weights, allocator);
  out->AddMember("batch_size", batch[0], allocator);
  // Each matrix list is paired with the JSON type list of the same side, since blob_objects
  // matches the two by name.
  out->AddMember("top", blob_objects(tops, json_tops, allocator), allocator);
  out->AddMember("bottom", blob_objects(bottoms, json_bottoms, allocator), allocator);
  return true;
}

}  // namespace node_info_detail

// Sorts the nodes into two objects by type, keyed by node name, and skips other types. A failed
// query returns -1 before the file is opened, so an earlier report stays as it was.
int CSerialNet::dump_node_info(const std::vector<INode*>& nodes) {
  using namespace node_info_detail;
  rapidjson::Document document;
  document.SetObject();
  // Every value is built with the document's allocator. Members can then be moved into the
  // document without copying, and their memory lives as long as the document does.
  Allocator& allocator = document.GetAllocator();
  rapidjson::Value preprocs(rapidjson::kObjectType);
  rapidjson::Value inferences(rapidjson::kObjectType);
  for (INode* node : nodes) {
    rapidjson::Value object;
    if (node->m_type == NodeTypePreproc) {
      if (!preproc_object(node, &object, allocator)) return -1;
      preprocs.AddMember(text_value(node->m_name, allocator), object, allocator);
    } else if (node->m_type == NodeTypeInference) {
      if (!inference_object(node, m_cfg_version, &object, allocator)) return -1;
      inferences.AddMember(text_value(node->m_name, allocator), object, allocator);
    }
  }
  // An empty section is left out altogether, so a network with neither kind of node gives just {}.
  if (preprocs.MemberCount() != 0) document.AddMember("Preproc", preprocs, allocator);
  if (inferences.MemberCount() != 0) document.AddMember("Inference", inferences, allocator);
  rapidjson::StringBuffer text;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
  document.Accept(writer);
  // With dump path "out" and graph name "g" this is out/node_info.g.json. Opening it with "w"
  // replaces the previous report.
  const std::string path = m_dump_path + "/node_info." + m_graph_name + ".json";
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "w"));
  if (file) std::fputs(text.GetString(), file.get());
  return 0;
}

}  // namespace NNX
}  // namespace QVOP
