// What a graph tells about itself: its printed tree, and its components' trace events.
#include <string>
#include <vector>

#include "engine/graph/component_graph.h"
#include "engine/catalogue/component_loader.h"
#include "engine/text/engine_paths.h"
#include "engine/text/engine_trace.h"
#include "engine/graph/graph_walk.h"

namespace {

// Reports on a graph in two ways: as an indented tree that follows the links, and as figures or
// files taken from the trace-event managers of its components. The tree is drawn from the
// WalkStarts nodes, so a node with two parents appears under both. The statistics and the dump
// follow the node list instead, so each node is handled once however it is linked, and both get
// their managers through ComponentManagers.
constexpr uint32_t kTrace = ENGINEDEBUG_FLAG_TRACE;

// Path holds the nodes from the start down to this one. A link back to one of them is not printed,
// which ends the recursion on a cycle. At depth 2 the line begins with six spaces and the arrow.
void PrintNode(const GraphNode* node, uint32_t depth, std::vector<const GraphNode*>& path) {
  std::string indent(2 + 2 * depth, ' ');
  if (depth > 0) indent += "->";
  const ComponentInstance* c = node->component;
  QVADebugPrintf("%s%s(%s,ver:c%X,b%X,t%X)\n", indent.c_str(), node->aliases[0], CompShortName(c).c_str(),
                 c->compVersion, c->compBuild, c->typesVersion);
  path.push_back(node);
  for (uint32_t k = 0; k < node->outputCount; ++k) {
    const GraphNode* down = node->outputs[k];
    bool onPath = false;
    for (const GraphNode* p : path) onPath = onPath || p == down;
    if (down != nullptr && !onPath) PrintNode(down, depth + 1, path);
  }
  // Taking the node off again lets a sibling branch print it too, and leaves the path empty for
  // the next start.
  path.pop_back();
}

// The component's trace-event managers, as its log parameter reports them; the query's status.
QVAStatus ComponentManagers(ComponentInstance* c, std::vector<EventManager*>* managers) {
  // Cleared before anything can fail, so that the caller never handles the previous component's
  // managers again.
  managers->clear();
  if (c->methods.QVAComp_GetParam == nullptr) return QVA_ERR_UNSUPPORTED;
  LogSetup setup{};
  setup.flags = QVA_LOGFLAG_KEEP_MANAGER;
  const QVAStatus status = c->methods.QVAComp_GetParam(c, QVA_PARAM_LOG, &setup, sizeof setup);
  if (status != QVA_SUCCESS) return status;
  // The reported count is capped at the array's size, so the loop cannot read past the record.
  const uint32_t count = setup.managerCount < std::size(setup.managers) ? setup.managerCount : std::size(setup.managers);
  for (uint32_t k = 0; k < count; ++k) {
    if (setup.managers[k] != nullptr) managers->push_back(setup.managers[k]);
  }
  return status;
}

// Zero stands for no value on both sides: 500, 0 and 300 in turn leave 300.
void KeepSmallestNonZero(uint64_t value, uint64_t* kept) {
  if (value != 0 && (*kept == 0 || value < *kept)) *kept = value;
}

}  // namespace

QVAStatus QVAgraph_Print(QVAHandle graphHandle, const char* title) {
  Graph* graph = GraphFromHandle(graphHandle);
  if (graph == nullptr) return QVA_ERR_BADHANDLE;
  if (title != nullptr) {
    const std::string text(title);
    // A title that already ends its line gets no second line break.
    QVADebugPrintf("%s%s", title, !text.empty() && text.back() == '\n' ? "" : "\n");
  }
  if (graph->first == nullptr) {
    QVADebugPrintf(" empty\n");
    return QVA_ERR_BADHANDLE;
  }
  std::vector<const GraphNode*> path;
  for (const GraphNode* start : WalkStarts(graph)) PrintNode(start, 0, path);
  return QVA_SUCCESS;
}

QVAStatus QVAgraph_GetStats(QVAHandle graphHandle, uint64_t* outFirstTime, uint64_t* outFirstCycles) {
  Graph* graph = GraphFromHandle(graphHandle);
  if (graph == nullptr) return QVA_ERR_BADHANDLE;
  uint64_t firstTime = 0;
  uint64_t firstCycles = 0;
  QVAStatus status = QVA_SUCCESS;
  std::vector<EventManager*> managers;
  for (GraphNode* node = graph->first; node != nullptr; node = node->next) {
    // The status is overwritten for each node, while the minima gathered so far are kept even if a
    // later query fails.
    status = ComponentManagers(node->component, &managers);
    for (EventManager* manager : managers) {
      EventStats summary{};
      EventManager_GetSummary(manager, &summary);
      KeepSmallestNonZero(summary.firstTime, &firstTime);
      KeepSmallestNonZero(summary.firstCycles, &firstCycles);
    }
  }
  // Written whatever the status; 0 means that no manager gave a non-zero value.
  if (outFirstTime != nullptr) *outFirstTime = firstTime;
  if (outFirstCycles != nullptr) *outFirstCycles = firstCycles;
  return status;
}

QVAStatus graph_DumpEvents(QVAHandle graphHandle, const char* folder, uint64_t timeOrigin, uint64_t cycleOrigin) {
  Graph* graph = GraphFromHandle(graphHandle);
  if (graph == nullptr) return QVA_ERR_BADHANDLE;
  const std::string dumpFolder = ResolveRootRelativePath(folder != nullptr ? folder : "");
  QVAStatus status = QVA_SUCCESS;
  bool fileFailed = false;
  std::vector<EventManager*> managers;
  for (GraphNode* node = graph->first; node != nullptr; node = node->next) {
    // A file that could not be opened or written stays the answer: a later component's query
    // would otherwise report a dump that wrote nothing, or a part, as done.
    const QVAStatus queried = ComponentManagers(node->component, &managers);
    if (!fileFailed) status = queried;
    for (size_t k = 0; k < managers.size(); ++k) {
      // The number counts the managers kept, not their places in the record: with an empty place
      // between two managers, the files are numbered 0 and 1.
      const std::string name = "em_" + CompShortName(node->component) + std::to_string(k) + ".log";
      const std::string path = JoinPath(dumpFolder, name);
      QVAHandle file = QVAOpenFileWrite(path.c_str(), 1);
      if (file == nullptr) {
        status = QVA_ERR_OPEN;
        fileFailed = true;
        // Only this file is given up; the remaining managers are still dumped.
        continue;
      }
      // The origins go in negated, as offsets to add, cycles before time: with a time origin of
      // 1000, an event at 1500 is written as 500.
      const QVAStatus dumped = EventManagerDump(managers[k], file, 0xFFFFFFFFu, 0, -static_cast<int64_t>(cycleOrigin),
                                                -static_cast<int64_t>(timeOrigin), kEventDumpCsv);
      // Closed even after a failed dump, so the handle is not leaked; a failure of the close
      // itself also counts.
      const QVAStatus closed = QVACloseFile(file);
      if (dumped != QVA_SUCCESS || closed != QVA_SUCCESS) {
        // The dump's error takes precedence over the close's. Among several failed files, the last
        // one's status is returned.
        status = dumped != QVA_SUCCESS ? dumped : closed;
        fileFailed = true;
      }
    }
    QVAengine_Trace(nullptr, kTrace, "graph_SetParam() done: 0x%X\n", status);
  }
  QVAengine_Trace(nullptr, kTrace, "graph_DumpEvents() done: 0x%X\n", status);
  return status;
}
