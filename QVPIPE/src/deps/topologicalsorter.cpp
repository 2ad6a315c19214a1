/*
 * Orders the nodes of a directed graph, given as indices from 0, so that a node comes out only
 * after the nodes with edges into it. Edges are gathered first; the first TakeNext closes the
 * graph to further edges, counts incoming edges and fills a min-heap with the nodes that have
 * none. Further calls pop the smallest ready index and release its successors. If nodes remain
 * while the heap is empty, one cycle is extracted for the caller.
 */
#include "deps/topologicalsorter.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "log/qvpipe_log.h"

namespace qvpipe {

TopologicalSorter::TopologicalSorter(int num_nodes) : num_nodes_(num_nodes) {
  QVPIPE_CHECK_GE(num_nodes_, 0);
  successors_.resize(static_cast<size_t>(std::max(num_nodes_, 0)));
}

void TopologicalSorter::AddEdge(int from, int to) {
  QVPIPE_CHECK(!traversal_started_ && from < num_nodes_ && to < num_nodes_ && from >= 0 && to >= 0);
  successors_[from].push_back(to);
}

void TopologicalSorter::StartTraversal() {
  traversal_started_ = true;
  pending_inputs_.assign(successors_.size(), 0);
  for (std::vector<int>& successors : successors_) {
    // Repeated edges collapse before counting: 0->1 added twice gives node 1 a single pending
    // input, matched by the single decrement in TakeNext.
    std::sort(successors.begin(), successors.end());
    successors.erase(std::unique(successors.begin(), successors.end()), successors.end());
    for (int to : successors) ++pending_inputs_[to];
  }
  for (int node = 0; node < num_nodes_; ++node) {
    if (pending_inputs_[node] == 0) {
      ready_.push_back(node);
      std::push_heap(ready_.begin(), ready_.end(), std::greater<int>());
    }
  }
  remaining_ = num_nodes_;
}

bool TopologicalSorter::TakeNext(int* node_index, bool* cyclic, std::vector<int>* cycle_nodes) {
  if (!traversal_started_) StartTraversal();
  *cyclic = false;
  if (remaining_ == 0) return false;
  if (ready_.empty()) {
    *cyclic = true;
    FindCycle(cycle_nodes);
    return false;
  }
  std::pop_heap(ready_.begin(), ready_.end(), std::greater<int>());
  *node_index = ready_.back();
  ready_.pop_back();
  --remaining_;
  std::vector<int> successors = std::move(successors_[*node_index]);
  successors_[*node_index].clear();
  for (int to : successors) {
    if (--pending_inputs_[to] == 0) {
      ready_.push_back(to);
      std::push_heap(ready_.begin(), ready_.end(), std::greater<int>());
    }
  }
  return true;
}

// Iterative depth-first search that stops at the first edge back into the current path. Nodes
// already taken have empty successor lists and finish at once. With path 0, 1, 2 and an edge 2->1,
// the result is {1, 2}.
void TopologicalSorter::FindCycle(std::vector<int>* cycle_nodes) {
  cycle_nodes->clear();
  std::vector<bool> done(successors_.size(), false);
  std::vector<bool> on_path(successors_.size(), false);
  std::vector<std::pair<int, size_t>> path;  // (node, position in its successor list)
  for (int start = 0; start < num_nodes_; ++start) {
    if (done[start]) continue;
    path.emplace_back(start, 0);
    on_path[start] = true;
    while (!path.empty()) {
      // These are references into path, so position is advanced before emplace_back can reallocate
      // the vector.
      auto& [node, position] = path.back();
      const std::vector<int>& successors = successors_[node];
      if (position == successors.size()) {
        done[node] = true;
        on_path[node] = false;
        path.pop_back();
        continue;
      }
      const int next = successors[position++];
      if (done[next]) continue;
      if (on_path[next]) {
        auto entry =
            std::find_if(path.begin(), path.end(),
                         [next](const std::pair<int, size_t>& p) { return p.first == next; });
        for (; entry != path.end(); ++entry) cycle_nodes->push_back(entry->first);
        return;
      }
      path.emplace_back(next, 0);
      on_path[next] = true;
    }
  }
}

}  // namespace qvpipe
