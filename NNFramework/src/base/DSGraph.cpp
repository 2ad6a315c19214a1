/*
 * Builds a graph over a list of nodes by matching blob names, with vertex i standing for
 * m_nodes[i]. build() first creates the vertices through initGraph(), then tests the ordered pairs
 * of nodes and records a shared name as a prev edge on the consumer and a next edge on the
 * producer. Edges point at vertices that the m_vertices array owns, and the destructor releases
 * both.
 */
#include "base/DSGraph.h"

#include <cstdlib>

#include "core/NodeDef.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace ds_graph_detail {

void free_edges(DSEdge* edge) {
  while (edge != nullptr) {
    DSEdge* next = edge->next;
    std::free(edge);
    edge = next;
  }
}

bool shares_blob(const std::vector<std::string>& tops, const std::vector<std::string>& bottoms) {
  for (const std::string& top : tops)
    for (const std::string& bottom : bottoms)
      if (top == bottom) return true;
  return false;
}

}  // namespace ds_graph_detail

IBaseDSGraph::~IBaseDSGraph() {
  for (DSVertex*& v : m_vertices) {
    if (v == nullptr) continue;
    ds_graph_detail::free_edges(v->prev);
    ds_graph_detail::free_edges(v->next);
    std::free(v);
    v = nullptr;
  }
}

DSVertex* IBaseDSGraph::createVertex(int id) {
  auto* v = static_cast<DSVertex*>(std::calloc(1, sizeof(DSVertex)));
  if (v == nullptr) {
    NNX_LOGE("calloc vertex failed!!!\n");
    return nullptr;
  }
  v->id = id;
  return v;
}

int IBaseDSGraph::initGraph(int num) {
  if (num > MAX_VERTEX_NUM) {
    NNX_LOGE("Error!!! vertex num %d is big than array:%d\n", num, MAX_VERTEX_NUM);
    return -1;
  }
  for (int id = 0; id < num; ++id) {
    m_vertices[id] = createVertex(id);
    if (m_vertices[id] == nullptr) return -1;
    // The count grows with each created vertex, so vertex() does not hand out an id whose
    // allocation failed.
    m_vertex_num = id + 1;
  }
  return 0;
}

DSVertex* IBaseDSGraph::vertex(int id) const {
  return id >= 0 && id < m_vertex_num ? m_vertices[id] : nullptr;
}

// Walks the chosen list to its end through a pointer to the link itself, so an empty list needs no
// special case. An edge that already exists counts as success and is not added twice.
int IBaseDSGraph::insertEdges(int cur, int other, bool prev) {
  DSVertex* v = vertex(cur);
  DSVertex* o = vertex(other);
  if (v == nullptr || o == nullptr) return -1;
  DSEdge** link = prev ? &v->prev : &v->next;
  while (*link != nullptr) {
    if ((*link)->vertex == o) return 0;
    link = &(*link)->next;
  }
  auto* edge = static_cast<DSEdge*>(std::calloc(1, sizeof(DSEdge)));
  if (edge == nullptr) {
    NNX_LOGE(prev ? "insert prev edge failed!!! cur_v:%d prev_v:%d\n"
                  : "insert next edge failed!!! cur_v:%d next_v:%d\n",
             cur, other);
    return -1;
  }
  edge->vertex = o;
  *link = edge;
  return 0;
}

int CDSGraph::build() {
  const int n = static_cast<int>(m_nodes.size());
  if (initGraph(n) != 0) return -1;
  for (int j = 0; j < n; ++j) {
    // If node 0 has top "a" and node 1 has bottom "a", the pair j=1, i=0 adds prev 1->0 and the
    // pair j=0, i=1 adds next 0->1.
    for (int i = 0; i < n; ++i) {
      if (i == j) continue;
      if (ds_graph_detail::shares_blob(m_nodes[i]->m_top_names, m_nodes[j]->m_bottom_names) &&
          insertEdges(j, i, true) != 0) {
        return -1;
      }
      if (ds_graph_detail::shares_blob(m_nodes[i]->m_bottom_names, m_nodes[j]->m_top_names) &&
          insertEdges(j, i, false) != 0) {
        return -1;
      }
    }
  }
  return 0;
}

}  // namespace NNX
}  // namespace QVOP
