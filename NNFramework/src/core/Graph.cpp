/*
 * Loads a model into a graph of node definitions, answers lookups over it and offers part of that
 * through a C API. create() registers the callback sets, lets the parser build the definitions and
 * sorts the nodes into profile, constants and topology; the topology nodes become vertices.
 * m_node_names and the vertices share one index, which is how a name, a vertex id and a definition
 * are matched. The graph owns its definitions and deletes them in destroy(), which refuses while
 * m_users is not zero.
 */
#include "core/Graph.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "qvop_nnx.h"
#include "utils/Settings.h"
#include "utils/TypeConvert.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace graph_detail {

// Only the first bottom and the first top are compared. Such a node rewrites its blob in place, so
// create() does not record it as a consumer and find_ends() skips it when looking for readers and
// writers.
bool is_in_place_preproc(const INodeDef* def) {
  return def->m_type == NodeTypePreproc && !def->m_bottom_names.empty() &&
         !def->m_top_names.empty() && def->m_bottom_names[0] == def->m_top_names[0];
}

void append_unique(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

void print_names(const char* label, const std::vector<std::string>& names) {
  std::printf("%s", label);
  for (const std::string& name : names) std::printf("%s,", name.c_str());
  std::putchar('\n');
}

}  // namespace graph_detail

using namespace graph_detail;

IGraph::IGraph() = default;

IGraph::~IGraph() {
  // destroy() refuses while users are counted, so the count is cleared first: deleting the graph
  // releases its memory whatever the count was.
  m_users = 0;
  destroy();
  m_magic = kGraphDestroyedMagic;
}

// A null list is valid and registers nothing, while a non-null list with num below 1 is an error.
// The first record of a name wins: a later one with the same name reaches neither the list nor the
// map.
int IGraph::register_node_param(const graph_register_node_param_t* records, int num) {
  if (records == nullptr) return 0;
  if (num < 1) {
    NNX_LOGE("graph_register_node_param_t is not null, but num:%d < 1\n", num);
    return -1;
  }
  for (int i = 0; i < num; ++i) {
    const std::string name(records[i].name, strnlen(records[i].name, sizeof(records[i].name)));
    if (m_registerNodeMap.count(name) != 0) continue;
    m_register_records.push_back(records[i]);
    m_registerNodeMap[name] = records[i];
  }
  return 0;
}

// The order matters: parse() needs the checked callback map, and find_ends() needs m_node_names
// and m_node_defs. When building the vertices fails, the parser and definitions are still held
// until destroy() runs.
int IGraph::create(const char* model_file, const char* key_text,
                   const graph_register_node_param_t* records, int num) {
  m_register_records.clear();
  int ret = register_node_param(records, num);
  if (ret != 0) {
    NNX_LOGE("register_normal_param failed!!!!!\n");
    return ret;
  }
  for (const auto& entry : m_registerNodeMap) {
    const RegisterNodeCallbacks& set = entry.second;
    // These three are mandatory; NodeParse and dump_params may be null, because CRegisterNodeDef
    // tests them before each call.
    if (set.Create == nullptr || set.Destroy == nullptr || set.Process == nullptr) {
      NNX_LOGE("m_registerNodeMap[%s] value someone is null create:%p destroy:%p process:%p\n",
               entry.first.c_str(), reinterpret_cast<void*>(set.Create),
               reinterpret_cast<void*>(set.Destroy), reinterpret_cast<void*>(set.Process));
      return -1;
    }
  }
  m_parser = new (std::nothrow) QVModelParser();
  if (m_parser == nullptr) return -1;
  ret = m_parser->create(model_file, nullptr, 0, key_text);
  if (ret == 0) {
    ret = m_parser->parse(m_all_defs, m_registerNodeMap);
    if (ret != 0) NNX_LOGE("model parse failed\n");
  } else {
    NNX_LOGE("create parser failed\n");
  }
  if (ret != 0) {
    // Resetting the pointer keeps destroy() away from the deleted parser. Definitions already in
    // m_all_defs stay there for destroy() to delete.
    delete m_parser;
    m_parser = nullptr;
    return ret;
  }
  m_node_defs = m_parser->getNodeDefMap();
  const std::vector<std::string> names = m_parser->getNodeNames();
  std::vector<INodeDef*> topology;
  for (size_t i = 0; i < names.size(); ++i) {
    auto found = m_node_defs.find(names[i]);
    if (found == m_node_defs.end()) continue;
    INodeDef* def = found->second;
    if (def->m_type == NodeTypeToolConfig) {
      auto* tool = static_cast<CCnnProfileNodeDef*>(def);
      m_alg_name = tool->m_alg_name;
      m_alg_version = tool->m_alg_version;
      continue;
    }
    if (def->m_type == NodeTypeConstants) {
      m_constants_nodes.push_back(names[i]);
      continue;
    }
    // This index counts every parsed name, including skipped profile and constants nodes, so it is
    // not a vertex id. With names {profile, pre, infer}, pre is recorded as 1 here but is vertex
    // 0.
    const int index = static_cast<int>(i);
    for (const std::string& bottom : def->m_bottom_names) {
      m_all_bottoms.emplace_back(bottom, index);
      if (!is_in_place_preproc(def)) m_consumers.emplace(bottom, names[i]);
    }
    for (const std::string& top : def->m_top_names) {
      m_all_tops.emplace_back(top, index);
      m_producers.emplace(top, names[i]);
    }
    m_node_names.push_back(names[i]);
    topology.push_back(def);
  }
  m_pgraph = new (std::nothrow) CDSGraph(topology);
  if (m_pgraph == nullptr || m_pgraph->build() != 0) return -1;
  find_ends();
  return 0;
}

// A top that no other node reads is a graph output, and a bottom that no other node writes is a
// graph input. For an in-place preproc on data followed by infer (data -> out), the preproc is
// skipped, so data has no writer and becomes the input, while out has no reader and becomes the
// output.
void IGraph::find_ends() {
  // Blob owners by position in the topology list, for the in-place rule.
  std::vector<const INodeDef*> defs;
  std::vector<int> indices;
  for (const std::string& name : m_node_names) defs.push_back(m_node_defs.at(name));
  std::vector<std::string> outputs;
  std::vector<std::string> inputs;
  for (const INodeDef* def : defs) {
    // Split tops count as outputs even when another node reads them, and they are collected before
    // the others.
    if (def->m_type != NodeTypeSplit) continue;
    for (const std::string& top : def->m_top_names) outputs.push_back(top);
  }
  auto used_elsewhere = [&](const std::string& blob, size_t self, bool as_bottom) {
    for (size_t k = 0; k < defs.size(); ++k) {
      if (k == self || is_in_place_preproc(defs[k])) continue;
      const auto& names = as_bottom ? defs[k]->m_bottom_names : defs[k]->m_top_names;
      if (std::find(names.begin(), names.end(), blob) != names.end()) return true;
    }
    return false;
  };
  for (size_t n = 0; n < defs.size(); ++n) {
    if (is_in_place_preproc(defs[n])) continue;
    for (const std::string& top : defs[n]->m_top_names) {
      if (!used_elsewhere(top, n, true)) outputs.push_back(top);
    }
  }
  for (size_t n = 0; n < defs.size(); ++n) {
    if (is_in_place_preproc(defs[n])) continue;
    for (const std::string& bottom : defs[n]->m_bottom_names) {
      if (!used_elsewhere(bottom, n, false)) inputs.push_back(bottom);
    }
  }
  // Two nodes reading the same outside blob each push it, so duplicates are dropped here, keeping
  // first-seen order.
  for (const std::string& name : inputs) append_unique(m_input_names, name);
  for (const std::string& name : outputs) append_unique(m_output_names, name);
}

// Pointers are nulled and lists cleared, so a second call finds nothing left to free. That happens
// in practice: QVOP_NNX_Graph_Destroy calls this and then deletes the graph, whose destructor
// calls it again.
int IGraph::destroy() {
  if (m_users != 0) {
    NNX_LOGE("call releaseRef first because there are still %d users\n", m_users);
    return -1;
  }
  for (INodeDef* def : m_all_defs) delete def;
  m_all_defs.clear();
  m_node_defs.clear();
  if (m_parser != nullptr) {
    m_parser->destroy();
    delete m_parser;
    m_parser = nullptr;
  }
  delete m_pgraph;
  m_pgraph = nullptr;
  return 0;
}

int IGraph::releaseCnn() {
  if (m_parser == nullptr) {
    NNX_LOGW("pModel already have been released\n");
    return 0;
  }
  const int ret = m_parser->releaseCnn();
  // The definitions pointed into the released sections: a later engine
  // must find no model rather than freed memory.
  for (INodeDef* def : m_all_defs) {
    if (def == nullptr || def->m_type != NodeTypeInference) continue;
    auto* infer = static_cast<CInferenceNodeDef*>(def);
    infer->m_weight_data = nullptr;
    infer->m_weight_size = 0;
  }
  return ret;
}

INodeDef* IGraph::get_node_def(const std::string& name) const {
  auto found = m_node_defs.find(name);
  return found != m_node_defs.end() ? found->second : nullptr;
}

// Without exact, the blob name with m_transpose_suffix added is tried before the plain name. An
// unknown blob gives an empty string.
std::string IGraph::get_node_name_by_blob(const std::string& blob, bool consumer,
                                          bool exact) const {
  const auto& map = consumer ? m_consumers : m_producers;
  if (exact) {
    auto found = map.find(blob);
    return found != map.end() ? found->second : "";
  }
  auto suffixed = map.find(blob + m_transpose_suffix);
  if (suffixed != map.end()) return suffixed->second;
  auto found = map.find(blob);
  return found != map.end() ? found->second : "";
}

// emplace leaves an existing entry for the blob in place, so this adds a producer but does not
// replace one.
int IGraph::set_blob_producer(const std::string& blob, const std::string& node) {
  m_producers.emplace(blob, node);
  return 0;
}

int IGraph::set_blob_consumer(const std::string& blob, const std::string& node) {
  m_consumers.emplace(blob, node);
  return 0;
}

// The position in m_node_names is the vertex id. The result is -1 for a name outside the topology,
// which includes profile and constants nodes.
int IGraph::vertex_of(const std::string& name) const {
  for (size_t i = 0; i < m_node_names.size(); ++i) {
    if (m_node_names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// NodeTypeInvaild acts as a wildcard that accepts every neighbour. function carries the public
// caller's name, so that the log entry points there and not at this helper.
std::vector<std::string> IGraph::neighbours(const std::string& name, int type, bool prev,
                                            const char* function) const {
  std::vector<std::string> out;
  if (m_pgraph == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, function, "m_pgraph is NULL, construct obj may failed\n");
    return out;
  }
  const DSVertex* v = m_pgraph->vertex(vertex_of(name));
  if (v == nullptr) return out;
  for (const DSEdge* e = prev ? v->prev : v->next; e != nullptr; e = e->next) {
    const INodeDef* def = m_pgraph->m_nodes[e->vertex->id];
    if (type == NodeTypeInvaild || def->m_type == type) out.push_back(def->m_name);
  }
  return out;
}

std::vector<std::string> IGraph::get_next_nodes(const std::string& name, int type) const {
  return neighbours(name, type, false, "get_next_nodes");
}

std::vector<std::string> IGraph::get_prev_nodes(const std::string& name, int type) const {
  return neighbours(name, type, true, "get_prev_nodes");
}

// Depth-first search that records a match and does not walk past it. on_path marks just the
// current path, which stops cycles but lets a node be reported once per route: in a diamond
// A->B->D and A->C->D, a walk down from A that wants only D's type lists D twice.
void IGraph::walk(int id, int type, bool prev, const std::vector<int>* stop_types,
                  std::vector<bool>& on_path, std::vector<std::string>& out) const {
  const DSVertex* v = m_pgraph->vertex(id);
  if (v == nullptr) return;
  on_path[id] = true;
  for (const DSEdge* e = prev ? v->prev : v->next; e != nullptr; e = e->next) {
    const int other = e->vertex->id;
    const INodeDef* def = m_pgraph->m_nodes[other];
    // Stop types are tested before the wanted type, so a type in both is not reported. A hit ends
    // the scan of this vertex's edge list.
    if (stop_types != nullptr &&
        std::find(stop_types->begin(), stop_types->end(), def->m_type) != stop_types->end()) {
      break;
    }
    if (def->m_type == type) {
      out.push_back(def->m_name);
    } else if (!on_path[other]) {
      walk(other, type, prev, stop_types, on_path, out);
    }
  }
  on_path[id] = false;
}

std::vector<std::string> IGraph::get_upstream_nodes(const std::string& name, int type) const {
  std::vector<std::string> out;
  if (m_pgraph == nullptr) {
    NNX_LOGE("m_pgraph is NULL, construct obj may failed\n");
    return out;
  }
  std::vector<bool> on_path(m_node_names.size(), false);
  walk(vertex_of(name), type, true, nullptr, on_path, out);
  return out;
}

std::vector<std::string> IGraph::get_upstream_nodes(const std::string& name, int type,
                                                    const std::vector<int>& stop_types) const {
  std::vector<std::string> out;
  if (m_pgraph == nullptr) {
    NNX_LOGE("m_pgraph is NULL, construct obj may failed\n");
    return out;
  }
  std::vector<bool> on_path(m_node_names.size(), false);
  walk(vertex_of(name), type, true, &stop_types, on_path, out);
  return out;
}

std::vector<std::string> IGraph::get_downstream_nodes(const std::string& name, int type) const {
  std::vector<std::string> out;
  if (m_pgraph == nullptr) {
    NNX_LOGE("m_pgraph is NULL, construct obj may failed\n");
    return out;
  }
  std::vector<bool> on_path(m_node_names.size(), false);
  walk(vertex_of(name), type, false, nullptr, on_path, out);
  return out;
}

void IGraph::print_params() const {
  std::printf("\n===============%s================\n", m_alg_name.c_str());
  print_names("nodes\t\t:", m_node_names);
  print_names("bottom blobs\t:", m_input_names);
  print_names("top blobs\t:", m_output_names);
  for (const std::string& name : m_node_names) {
    INodeDef* def = get_node_def(name);
    if (def == nullptr) continue;
    def->dump_params();
    print_node_def_params(def);
  }
}

}  // namespace NNX
}  // namespace QVOP

using QVOP::NNX::IGraph;

extern "C" {

// *out is set to null once the arguments pass and receives the graph only after create() succeeds.
// A failed version check returns its own negative code, the other failures -1.
int QVOP_NNX_Graph_Create_inner(IGraph** out, const char* model_file, const char* key_text) {
  if (model_file == nullptr) {
    NNX_LOGE("model_file is null and mem:%p == null or size:%d == 0\n", static_cast<void*>(nullptr),
             0);
    return -1;
  }
  const int version = QVOP::NNX::check_framework_version(nullptr);
  if (version < 0) {
    NNX_LOGE("version check failed\n");
    return version;
  }
  if (out == nullptr || key_text == nullptr || *key_text == '\0') return -1;
  *out = nullptr;
  IGraph* graph = new (std::nothrow) IGraph();
  if (graph == nullptr) return -1;
  if (graph->create(model_file, key_text, nullptr, 0) < 0) {
    delete graph;
    return -1;
  }
  if (QVOP::NNX::get_graph_print_params_switch() != 0) graph->print_params();
  *out = graph;
  return QVOP_NNX_SOK;
}

// When destroy() refuses because users remain, the graph is not deleted and stays usable.
int QVOP_NNX_Graph_Destroy(IGraph* graph) {
  if (graph == nullptr) return -1;
  int ret = -1;
  if (graph->isValid()) ret = graph->destroy();
  if (ret != 0) {
    NNX_LOGE("Destroy graph(%p) failed, maybe it has been destroyed\n", static_cast<void*>(graph));
    return ret;
  }
  delete graph;
  return QVOP_NNX_SOK;
}

namespace {
// With names null, *num receives the full count; otherwise *num is the capacity going in and the
// number written coming out. With 3 names and a capacity of 2, two pointers are written and the
// call still succeeds. The pointers refer to the strings in list, so the caller must not free
// them.
int nnx_graph_list_names(const std::vector<std::string>& list, const char** names, unsigned* num) {
  if (num == nullptr) return -1;
  if (names == nullptr) {
    *num = static_cast<unsigned>(list.size());
    return QVOP_NNX_SOK;
  }
  if (*num == 0) return -1;
  unsigned k = 0;
  for (; k < *num && k < list.size(); ++k) names[k] = list[k].c_str();
  *num = k;
  return QVOP_NNX_SOK;
}
}  // namespace

int QVOP_NNX_Graph_GetInputNames(IGraph* graph, const char** names, unsigned* num) {
  if (graph == nullptr) return -1;
  return nnx_graph_list_names(graph->get_input_names(), names, num);
}

int QVOP_NNX_Graph_GetOutputNames(IGraph* graph, const char** names, unsigned* num) {
  if (graph == nullptr) return -1;
  return nnx_graph_list_names(graph->get_output_names(), names, num);
}

}  // extern "C"
