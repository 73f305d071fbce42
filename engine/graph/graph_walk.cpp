#include "engine/graph/graph_walk.h"

#include <algorithm>

namespace {

bool Contains(const std::vector<GraphNode*>& nodes, const GraphNode* node) {
  return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

void VisitFrom(GraphNode* node, std::vector<GraphNode*>& path, const std::function<void(GraphNode*)>& visit) {
  path.push_back(node);
  for (uint32_t k = 0; k < node->outputCount; ++k) {
    GraphNode* down = node->outputs[k];
    if (down != nullptr && std::find(path.begin(), path.end(), down) == path.end()) VisitFrom(down, path, visit);
  }
  path.pop_back();
  visit(node);
}

}  // namespace

Graph* GraphFromHandle(QVAHandle handle) { return static_cast<Graph*>(QVAGetTypedHandle(handle, QVA_HANDLE_GRAPH)); }

bool IsGraphRoot(const GraphNode* node) {
  return std::all_of(node->inputs, node->inputs + node->inputCount, [](const GraphNode* n) { return n == nullptr; });
}

bool IsGraphLeaf(const GraphNode* node) {
  return std::all_of(node->outputs, node->outputs + node->outputCount, [](const GraphNode* n) { return n == nullptr; });
}

std::vector<GraphNode*> WalkStarts(const Graph* graph) {
  std::vector<GraphNode*> nodes;
  for (GraphNode* node = graph->first; node != nullptr; node = node->next) nodes.push_back(node);
  // What each node reaches downstream, itself included.
  std::vector<std::vector<GraphNode*>> reaches;
  for (GraphNode* node : nodes) {
    std::vector<GraphNode*> reached;
    std::vector<GraphNode*> pending{node};
    while (!pending.empty()) {
      GraphNode* n = pending.back();
      pending.pop_back();
      if (n == nullptr || Contains(reached, n)) continue;
      reached.push_back(n);
      pending.insert(pending.end(), n->outputs, n->outputs + n->outputCount);
    }
    reaches.push_back(std::move(reached));
  }
  std::vector<GraphNode*> starts;
  std::vector<GraphNode*> covered;
  auto startAt = [&](size_t i) {
    starts.push_back(nodes[i]);
    for (GraphNode* n : reaches[i]) {
      if (!Contains(covered, n)) covered.push_back(n);
    }
  };
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (IsGraphRoot(nodes[i])) startAt(i);
  }
  // Without a root above it, a cycle would take no command: a start sent to it would answer
  // success with none of its components started. A node that every node reaching it also
  // reaches heads such a cycle; the first of each cycle starts a walk.
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (Contains(covered, nodes[i])) continue;
    bool heads = true;
    for (size_t j = 0; j < nodes.size() && heads; ++j) {
      heads = !Contains(reaches[j], nodes[i]) || Contains(reaches[i], nodes[j]);
    }
    if (heads) startAt(i);
  }
  return starts;
}

void VisitPostOrder(const Graph* graph, const std::function<void(GraphNode*)>& visit) {
  std::vector<GraphNode*> path;
  for (GraphNode* start : WalkStarts(graph)) VisitFrom(start, path, visit);
}

std::vector<GraphNode*> ReachableLeaves(GraphNode* node, size_t limit) {
  std::vector<GraphNode*> leaves;
  std::vector<GraphNode*> seen;
  std::vector<GraphNode*> pending{node};
  while (!pending.empty() && leaves.size() < limit) {
    GraphNode* n = pending.back();
    pending.pop_back();
    if (n == nullptr || std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
    seen.push_back(n);
    if (IsGraphLeaf(n)) leaves.push_back(n);
    // Reverse order, so the first output is taken first.
    for (uint32_t k = n->outputCount; k > 0; --k) pending.push_back(n->outputs[k - 1]);
  }
  return leaves;
}
