// The topology of a model's nodes: one vertex per topology node (at most
// 64), with its predecessors and successors in ascending index order.
#pragma once

#include <cstdint>
#include <vector>

namespace QVOP {
namespace NNX {

class INodeDef;

struct DSVertex;
struct DSEdge {
  DSVertex* vertex;
  DSEdge* next;
};
struct DSVertex {
  int32_t id;
  DSEdge* prev;
  DSEdge* next;
};

class IBaseDSGraph {
 public:
  static constexpr int MAX_VERTEX_NUM = 64;

  IBaseDSGraph() = default;
  virtual ~IBaseDSGraph();
  IBaseDSGraph(const IBaseDSGraph&) = delete;
  IBaseDSGraph& operator=(const IBaseDSGraph&) = delete;

  // Vertices 0 .. num - 1; -1 above MAX_VERTEX_NUM or when one cannot be
  // allocated.
  int initGraph(int num);
  // Adds `other` to the predecessor (prev) or successor list of `cur`
  // unless it is there already. -1 when an entry cannot be allocated.
  int insertEdges(int cur, int other, bool prev);
  DSVertex* vertex(int id) const;

  int32_t m_vertex_num = 0;
  DSVertex* m_vertices[MAX_VERTEX_NUM] = {};

 protected:
  DSVertex* createVertex(int id);
};

class CDSGraph : public IBaseDSGraph {
 public:
  explicit CDSGraph(std::vector<INodeDef*> nodes) : m_nodes(std::move(nodes)) {}
  // Vertices and the edges between nodes whose tops and bottoms share a
  // blob name. 0 or -1.
  int build();

  std::vector<INodeDef*> m_nodes;
};

}  // namespace NNX
}  // namespace QVOP
