// A stand-in node of any type for the serial network's tests: it writes
// every create and control call into a shared journal ("<node>.create",
// "<node>.<command in hex>"), keeps the records it was sent, and answers the
// commands of the pre-processing, inference, YOLO and STN nodes with fixed
// values. Results can be made to fail per command; a node that reports its
// own completion completes on a chosen create call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/NodeDef.h"
#include "core/SerialNet.h"
#include "node/INode.h"

namespace nnx_test {

class JournalNode : public QVOP::NNX::INode {
 public:
  static constexpr int32_t kEngineDepth = 3;
  static constexpr uint16_t kNetWidth = 320;
  static constexpr uint16_t kNetHeight = 240;
  static constexpr int32_t kOutputCs = 2;  // nv12
  static constexpr int32_t kFixScale = 1;
  static constexpr uint16_t kResizeWidth = 300;
  static constexpr uint16_t kResizeHeight = 200;

  JournalNode(QVOP::NNX::INodeDef* def, QVOP::NNX::IGraph* graph, QVOP::NNX::Context* ctx,
              QVOP::NNX::CWorkspace* workspace, std::vector<std::string>* journal)
      : INode(def, graph, ctx, workspace), journal_(journal) {
    // A register definition's parameters stay readable through its record.
    if (def->m_type == QVOP::NNX::NodeTypeRegister) {
      m_register_node_share = &static_cast<QVOP::NNX::CRegisterNodeDef*>(def)->m_share;
    }
  }

  int create() override {
    journal_->push_back(m_name + ".create");
    created_batch = m_batch;
    if (create_result != 0) return create_result;
    // Split and register-style nodes report their own completion.
    const bool reports =
        m_type == QVOP::NNX::NodeTypeSplit ||
        (m_type >= QVOP::NNX::NodeTypeRegister && m_type <= QVOP::NNX::NodeTypeAlgutils);
    if (reports && ++creates >= complete_on) m_created = 1;
    return 0;
  }
  int destroy() override { return 0; }
  int run() override { return 0; }
  int control(uint32_t cmd, void* param) override {
    using namespace QVOP::NNX;
    char entry[96];
    std::snprintf(entry, sizeof(entry), "%s.%x", m_name.c_str(), cmd);
    journal_->push_back(entry);
    const size_t size = RecordSize(cmd);
    const auto* bytes = static_cast<const uint8_t*>(param);
    received[cmd].push_back(std::vector<uint8_t>(bytes, bytes + size));
    if (failing.count(cmd) != 0) return -1;
    switch (cmd) {
      case NODE_CMD_INFER_GET_ENGINE_NAME:
        std::snprintf(static_cast<char*>(param), 32, "vedezu");
        break;
      case NNX_NODE_INFER_GET_INPUT_DEPTH:
        std::memcpy(param, &kEngineDepth, sizeof(kEngineDepth));
        break;
      case NNX_NODE_INFER_GET_INPUT_RESO: {
        const NodeReso reso{kNetWidth, kNetHeight};
        std::memcpy(param, &reso, sizeof(reso));
        break;
      }
      case NODE_CMD_PREPROC_GET_OUTPUT_CS: {
        auto* record = static_cast<InputCsRecord*>(param);
        std::snprintf(record->name, sizeof(record->name), "%s", m_top_name[0].c_str());
        record->cs = kOutputCs;
        break;
      }
      case NODE_CMD_PREPROC_GET_FIX_SCALE:
        std::memcpy(param, &kFixScale, sizeof(kFixScale));
        break;
      case NODE_CMD_PREPROC_GET_RESIZE: {
        const NodeReso reso{kResizeWidth, kResizeHeight};
        std::memcpy(param, &reso, sizeof(reso));
        break;
      }
      default:
        break;
    }
    return 0;
  }

  // Bytes of the record a command carries: the linking passes hand every
  // command a 192-byte scratch record, the report smaller ones.
  static size_t RecordSize(uint32_t cmd) {
    using namespace QVOP::NNX;
    switch (cmd) {
      case NODE_CMD_ADD_FORWARD:
        return sizeof(LinkRecord);
      case NODE_CMD_PREPROC_GET_FIX_SCALE:
        return sizeof(int32_t);
      case NODE_CMD_PREPROC_GET_RESIZE:
        return sizeof(NodeReso);
      case NODE_CMD_INFER_GET_ENGINE_NAME:
      case NODE_CMD_INFER_GET_INFER_TYPE:
        return 32;
      case NODE_CMD_INFER_GET_VERSION:
        return 128;
      case NODE_CMD_INFER_GET_WEIGHTS_SIZE:
        return sizeof(uint64_t);
      case NODE_CMD_INFER_GET_BATCH:
        return sizeof(int32_t);
      case NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_TYPE:
      case NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE:
      case NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_TOP_DATA_TYPE:
      case NODE_CMD_INFER_GET_INPUT_CS_BY_NAME:
      case NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_MARTIX:
      case NODE_CMD_INFER_GET_TOP_DATA_NAME_AND_MARTIX:
      case NNX_NODE_INFER_GET_INPUTS_NAME_AND_RESO:
        return sizeof(NameValueList);
      default:
        return 192;
    }
  }

  static QVOP::NNX::LinkRecord Link(const std::vector<uint8_t>& bytes) {
    QVOP::NNX::LinkRecord link;
    std::memcpy(&link, bytes.data(), sizeof(link));
    return link;
  }

  int create_result = 0;
  int complete_on = 1;  // the create call that completes a self-reporting node
  int creates = 0;
  int32_t created_batch = -1;
  std::set<uint32_t> failing;
  std::map<uint32_t, std::vector<std::vector<uint8_t>>> received;

 private:
  std::vector<std::string>* journal_;
};

}  // namespace nnx_test
