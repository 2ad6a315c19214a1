// A loaded model: its node definitions in configuration order, the blobs
// that connect them, the graph's inputs and outputs and the topology for
// neighbour queries. It counts the engines built on it (at most one at a
// time) and refuses destruction while any remains. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/DSGraph.h"
#include "base/ModelParser.h"
#include "core/NodeDef.h"
#include "qvop_nnx_register_node.h"

namespace QVOP {
namespace NNX {

constexpr uint32_t kGraphMagic = 0xFE12BAA1u;
constexpr uint32_t kGraphDestroyedMagic = 0x01ED455Eu;

class IGraph {
 public:
  IGraph();
  virtual ~IGraph();
  IGraph(const IGraph&) = delete;
  IGraph& operator=(const IGraph&) = delete;

  // Loads and parses the model; `records` are register callback sets (num
  // of them; none from the function interface). 0 or negative.
  int create(const char* model_file, const char* key_text,
             const graph_register_node_param_t* records, int num);
  // Releases definitions, parser and topology; -1 while engines remain.
  int destroy();

  bool isValid() const { return m_magic == kGraphMagic; }
  void addRef() { ++m_users; }
  void releaseRef() { --m_users; }
  int getRefCount() const { return m_users; }
  std::string get_alg_name() const { return m_alg_name; }
  const std::vector<std::string>& get_input_names() const { return m_input_names; }
  const std::vector<std::string>& get_output_names() const { return m_output_names; }
  const std::vector<std::string>& get_node_names() const { return m_node_names; }
  int releaseCnn();
  INodeDef* get_node_def(const std::string& name) const;
  // The consumer (flag set) or producer of a blob; without `exact` the
  // transpose-suffixed name wins, and an unknown blob gives "".
  std::string get_node_name_by_blob(const std::string& blob, bool consumer, bool exact) const;
  int set_blob_producer(const std::string& blob, const std::string& node);
  int set_blob_consumer(const std::string& blob, const std::string& node);

  // Direct neighbours; NodeTypeInvaild matches every type.
  std::vector<std::string> get_next_nodes(const std::string& name, int type) const;
  std::vector<std::string> get_prev_nodes(const std::string& name, int type) const;
  // Nearest neighbours of `type` along every path; a cycle is never walked
  // twice on one path.
  std::vector<std::string> get_upstream_nodes(const std::string& name, int type) const;
  std::vector<std::string> get_upstream_nodes(const std::string& name, int type,
                                              const std::vector<int>& stop_types) const;
  std::vector<std::string> get_downstream_nodes(const std::string& name, int type) const;

  int register_node_param(const graph_register_node_param_t* records, int num);
  // The graph's parameters on standard output.
  void print_params() const;

  const std::string m_transpose_suffix = "_transpose89757";
  std::vector<int32_t> m_int_list;
  uint32_t m_magic = kGraphMagic;
  int32_t m_users = 0;
  std::string m_alg_name;
  std::string m_alg_version;
  std::vector<std::string> m_node_names;
  std::unordered_map<std::string, INodeDef*> m_node_defs;
  std::unordered_map<std::string, std::string> m_consumers;
  std::unordered_map<std::string, std::string> m_producers;
  std::vector<std::pair<std::string, int>> m_all_bottoms;
  std::vector<std::pair<std::string, int>> m_all_tops;
  std::vector<std::string> m_input_names;
  std::vector<std::string> m_output_names;
  std::vector<std::string> m_constants_nodes;
  QVModelParser* m_parser = nullptr;
  CDSGraph* m_pgraph = nullptr;
  std::vector<graph_register_node_param_t> m_register_records;
  RegisterNodeMap m_registerNodeMap;

 private:
  // Every definition the parser made (duplicate names included).
  std::vector<INodeDef*> m_all_defs;
  int vertex_of(const std::string& name) const;
  std::vector<std::string> neighbours(const std::string& name, int type, bool prev,
                                      const char* function) const;
  void walk(int id, int type, bool prev, const std::vector<int>* stop_types,
            std::vector<bool>& on_path, std::vector<std::string>& out) const;
  void find_ends();
};

}  // namespace NNX
}  // namespace QVOP
