// Orders nodes 0 .. n-1 joined by directed edges so that every node comes
// after all of its predecessors, always the smallest ready node first; when
// the remaining nodes wait on each other it reports one cycle among them.
// One thread at a time.
#pragma once

#include <vector>

namespace qvpipe {

class TopologicalSorter {
 public:
  // A negative count is a broken invariant (fatal).
  explicit TopologicalSorter(int num_nodes);

  // The edge from -> to; repeated edges count once. Only before the first
  // TakeNext and with both numbers in range (fatal otherwise).
  void AddEdge(int from, int to);

  // True and the next node in `node_index`; false once every node was handed
  // out (cycle flag false) or when none is ready (cycle flag true and one
  // cycle in `cycle_nodes`, in path order).
  bool TakeNext(int* node_index, bool* cyclic, std::vector<int>* cycle_nodes);

 private:
  void StartTraversal();
  void FindCycle(std::vector<int>* cycle_nodes);

  int num_nodes_;
  std::vector<std::vector<int>> successors_;
  bool traversal_started_ = false;
  int remaining_ = 0;
  std::vector<int> ready_;  // a min-heap
  std::vector<int> pending_inputs_;
};

}  // namespace qvpipe
