// Graph creation, nodes and their aliases, connections, removal and release.
#include "engine/graph/component_graph.h"

#include <cstring>
#include <string>

#include "engine/catalogue/component_loader.h"
#include "engine/text/engine_strings.h"
#include "engine/text/engine_trace.h"
#include "engine/graph/graph_walk.h"

namespace {

// Keeps a doubly linked list of nodes, one per component, and remembers the links between them so
// that removal can undo them. A graph is created empty, components are added and then connected;
// connecting stores the peer and pin at both ends. Removing a node walks those stored links, tells
// the components at the other ends and clears their references before the node is freed. Releasing
// the graph repeats that removal from the head until the list is empty, then gives up the handle.
constexpr uint32_t kTrace = ENGINEDEBUG_FLAG_TRACE;

// The alias without a pin suffix "[d]", and the suffix digit (or -1).
std::string AliasBase(const char* alias, int* pin) {
  // strnlen bounds the read, so an alias that fills its whole place without a terminator is still
  // handled.
  const size_t length = strnlen(alias, kGraphAliasSize);
  *pin = -1;
  // Only a single digit counts as a pin: "mux[2]" gives "mux" and 2, while "mux[12]" stays whole
  // with pin -1, because the third character from the end is not "[".
  if (length >= 3 && alias[length - 3] == '[' && IsTextDigit(alias[length - 2]) && alias[length - 1] == ']') {
    *pin = alias[length - 2] - '0';
    return std::string(alias, length - 3);
  }
  return std::string(alias, length);
}

// Adds at the tail, so the list keeps the order of adding. QVAgraph_FindComp depends on that order
// when two nodes share an alias: the earlier one wins.
void AppendNode(Graph* graph, GraphNode* node) {
  GraphNode** tail = &graph->first;
  GraphNode* prev = nullptr;
  // tail points at the link to fill, either graph->first or the last node's next, so an empty list
  // needs no separate case.
  while (*tail != nullptr) {
    prev = *tail;
    tail = &(*tail)->next;
  }
  node->prev = prev;
  *tail = node;
}

// Only takes the node out of the list; its links to other nodes stay, and RemoveNode still needs
// them afterwards.
void UnlinkNode(Graph* graph, GraphNode* node) {
  if (node->prev != nullptr) node->prev->next = node->next;
  else graph->first = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
  node->prev = node->next = nullptr;
}

// The place a new link takes in a node's list: the first empty one, else the next one; -1 when
// all four are taken.
int FreeLinkPlace(GraphNode* const* links, uint32_t count) {
  // Removal leaves holes below count instead of moving later links. With count 3 and place 1 empty
  // this gives 1; with three filled places it gives 3; with four filled it gives -1.
  for (uint32_t k = 0; k < count; ++k) {
    if (links[k] == nullptr) return static_cast<int>(k);
  }
  return count < kGraphLinks ? static_cast<int>(count) : -1;
}

// Expects a place from FreeLinkPlace, never -1. The count is a high-water mark: filling hole 1
// with count 3 leaves it at 3, while place 3 raises it to 4.
void StoreLink(GraphNode** links, uint32_t* pins, uint32_t* count, int place, GraphNode* peer, uint32_t pin) {
  links[place] = peer;
  pins[place] = pin;
  if (static_cast<uint32_t>(place) >= *count) *count = static_cast<uint32_t>(place) + 1;
}

// Null callbacks and a null peer stand for "no connection" on that output pin.
QVAStatus DisconnectOutput(ComponentInstance* component, uint32_t pin) {
  if (component->methods.QVAComp_ConnectOutput == nullptr) return QVA_ERR_UNSUPPORTED;
  return component->methods.QVAComp_ConnectOutput(component, pin, nullptr, nullptr, nullptr);
}

// Disconnects every link of the node on the pins it was made with, unlinks the node from the graph
// and frees it; the status of the last disconnect (0 without links).
QVAStatus RemoveNode(Graph* graph, GraphNode* node) {
  QVAStatus status = QVA_SUCCESS;
  UnlinkNode(graph, node);
  // The node's input side: each upstream component is told to drop its output, using the pin kept
  // in its own node.
  for (uint32_t i = 0; i < node->inputCount; ++i) {
    GraphNode* up = node->inputs[i];
    if (up == nullptr) continue;
    for (uint32_t k = 0; k < up->outputCount; ++k) {
      // One pass clears all outputs of this upstream node that lead here, so a second input from
      // the same peer finds nothing left and no pin is disconnected twice.
      if (up->outputs[k] != node) continue;
      status = DisconnectOutput(up->component, up->outputPins[k]);
      // The peer outlives this node, so its pointer has to be cleared before the delete below; the
      // empty place can then be reused.
      up->outputs[k] = nullptr;
    }
  }
  for (uint32_t k = 0; k < node->outputCount; ++k) {
    GraphNode* down = node->outputs[k];
    if (down == nullptr) continue;
    // The output side takes two steps: first this component's own output pin, then the input of
    // the downstream one. The later status replaces the earlier.
    status = DisconnectOutput(node->component, node->outputPins[k]);
    for (uint32_t j = 0; j < down->inputCount; ++j) {
      if (down->inputs[j] != node) continue;
      ComponentInstance* d = down->component;
      // The downstream component is told through GetInputPin with both result pointers null, in
      // contrast to ConnectComponents, which passes places for the callbacks.
      status = d->methods.QVAComp_GetInputPin != nullptr ? d->methods.QVAComp_GetInputPin(d, down->inputPins[j], nullptr, nullptr)
                                                         : QVA_ERR_UNSUPPORTED;
      down->inputs[j] = nullptr;
    }
  }
  delete node;
  return status;
}

// Push connection, with the pull connection as the fallback.
QVAStatus ConnectComponents(ComponentInstance* up, uint32_t outPin, ComponentInstance* down, uint32_t inPin,
                            uint32_t* outPull) {
  // The names are taken before the null check because CompShortName accepts null and gives
  // "(null)", so the trace also shows a bad call.
  const std::string upName = CompShortName(up);
  const std::string downName = CompShortName(down);
  QVAengine_Trace(nullptr, kTrace, "graph_ConnectPins(%s[%d], %s[%d]) enter\n", upName.c_str(),
                  static_cast<int>(outPin), downName.c_str(), static_cast<int>(inPin));
  if (up == nullptr || down == nullptr) return QVA_ERR_BADHANDLE;
  uint32_t pull = 0;
  QVAStatus status = QVA_ERR_UNSUPPORTED;
  QVAGetEmptyBufferFn getEmpty = nullptr;
  QVADeliverBufferFn deliver = nullptr;
  // Push model: the downstream component hands out its two buffer callbacks, and the upstream one
  // receives them together with down as their peer.
  if (down->methods.QVAComp_GetInputPin != nullptr &&
      (status = down->methods.QVAComp_GetInputPin(down, inPin, &getEmpty, &deliver)) == QVA_SUCCESS) {
    status = up->methods.QVAComp_ConnectOutput != nullptr
                 ? up->methods.QVAComp_ConnectOutput(up, outPin, getEmpty, deliver, down)
                 : QVA_ERR_UNSUPPORTED;
    QVAengine_Trace(nullptr, kTrace, "QVAgraph_ConnectPins() Connected: %s[%d] -> %s[%d]\n", upName.c_str(),
                    static_cast<int>(outPin), downName.c_str(), static_cast<int>(inPin));
  } else {
    // Reached only when GetInputPin is missing or fails; a failing ConnectOutput above does not
    // lead here. The result of this attempt replaces the status of GetInputPin.
    status = down->methods.QVAComp_ConnectInput != nullptr
                 ? down->methods.QVAComp_ConnectInput(down, up, 0, inPin, 0)
                 : QVA_ERR_UNSUPPORTED;
    if (status == QVA_SUCCESS) {
      // Set only after ConnectInput succeeded, so a failed connection reports 0.
      pull = 1;
      QVAengine_Trace(nullptr, kTrace, "QVAgraph_ConnectPins() Connected: %p[%d] -> %p[%d]\n",
                      static_cast<void*>(up), static_cast<int>(outPin), static_cast<void*>(down),
                      static_cast<int>(inPin));
    }
  }
  if (outPull != nullptr) *outPull = pull;
  QVAengine_Trace(nullptr, kTrace, "graph_ConnectPins() done: bPullModel=%d\n", static_cast<int>(pull));
  return status;
}

}  // namespace

// Compares by pointer. QVAgraph_AddComp refuses null components, so a search for null finds
// nothing.
GraphNode* graph_FindNodeByComp(GraphNode* first, ComponentInstance* component) {
  for (GraphNode* node = first; node != nullptr; node = node->next) {
    if (node->component == component) return node;
  }
  return nullptr;
}

QVAStatus QVAgraph_Create(QVAHandle* outGraph) {
  QVAengine_Trace(nullptr, kTrace, "QVAgraph_Create() enter\n");
  QVAStatus status = QVA_SUCCESS;
  if (outGraph == nullptr) {
    status = QVA_ERR_BADARG;
  } else {
    // The null list head marks an empty graph; AppendNode and the walks rely on it.
    const Graph initial{QVAGetTime(), nullptr};
    *outGraph = QVAAllocHandle(QVA_HANDLE_GRAPH, &initial, sizeof initial);
    if (*outGraph == nullptr) status = QVA_ERR_NOMEMORY;
  }
  QVAengine_Trace(nullptr, kTrace, "QVAgraph_Create() done: eResult=0x%08X\n", status);
  return status;
}

QVAStatus QVAgraph_AddComp(QVAHandle graphHandle, ComponentInstance* component, const char* alias) {
  Graph* graph = GraphFromHandle(graphHandle);
  if (graph == nullptr) return QVA_ERR_BADHANDLE;
  if (component == nullptr) return QVA_ERR_BADARG;
  const std::string shortName = CompShortName(component);
  QVAengine_Trace(nullptr, kTrace, "QVAgraph_AddComp(%p,%s) enter\n", static_cast<void*>(component),
                  alias != nullptr ? alias : shortName.c_str());
  // A component has at most one node. Adding it again only gives that node another alias.
  GraphNode* node = graph_FindNodeByComp(graph->first, component);
  if (node != nullptr) {
    QVAengine_Trace(nullptr, kTrace, "QVAgraph_AddComp(%p,%s) already added as: %s\n", static_cast<void*>(component),
                    alias != nullptr ? alias : "", node->aliases[0]);
  } else {
    // Value-initialised, so the alias places start empty and the link counts start at zero.
    node = new GraphNode{};
    node->component = component;
    AppendNode(graph, node);
  }
  if (alias != nullptr) {
    // Takes the first empty place. When none is left the alias is not kept, and the call still
    // returns success.
    for (char* place : node->aliases) {
      if (place[0] == '\0') {
        StrCopyN(place, alias, kGraphAliasSize - 1);
        break;
      }
    }
  }
  QVAengine_Trace(nullptr, kTrace, "QVAgraph_AddComp(%p) done\n", static_cast<void*>(component));
  return QVA_SUCCESS;
}

QVAStatus QVAgraph_RemoveComp(QVAHandle graphHandle, ComponentInstance* component) {
  Graph* graph = GraphFromHandle(graphHandle);
  if (graph == nullptr) return QVA_ERR_BADHANDLE;
  // The instance is read here for its name and called during removal, so it must still exist:
  // remove it from the graph before unloading it.
  QVAengine_Trace(nullptr, kTrace, "QVAgraph_AddComp(%p/%s)enter\n", static_cast<void*>(component),
                  CompShortName(component).c_str());
  GraphNode* node = graph_FindNodeByComp(graph->first, component);
  if (node == nullptr) return QVA_ERR_NOTFOUND;
  const QVAStatus status = RemoveNode(graph, node);
  QVAengine_Trace(nullptr, kTrace, "QVAgraph_AddComp(%p) done\n", static_cast<void*>(component));
  return status;
}

// Finding nothing is also a success, with *outComponent null, so callers have to test the pointer.
// *outPin is written only when the matching alias carries a pin suffix, so it should be preset.
QVAStatus QVAgraph_FindComp(QVAHandle graphHandle, ComponentInstance** outComponent, const char* name,
                            uint32_t* outPin) {
  Graph* graph = GraphFromHandle(graphHandle);
  if (graph == nullptr) return QVA_ERR_BADHANDLE;
  if (outComponent == nullptr) return QVA_ERR_BADARG;
  if (name == nullptr) name = "";
  QVAengine_Trace(nullptr, kTrace, "QVAgraph_FindComp(%s) enter\n", name);
  *outComponent = nullptr;
  for (GraphNode* node = graph->first; node != nullptr && *outComponent == nullptr; node = node->next) {
    for (const char* alias : node->aliases) {
      // Unused places are skipped; otherwise an empty name, which a null name becomes, would match
      // them.
      if (alias[0] == '\0') continue;
      int pin = -1;
      // Only the stored alias loses its suffix: the name "mux" matches the alias "mux[2]" in any
      // letter case and yields pin 2.
      if (StrCompareNoCase(AliasBase(alias, &pin).c_str(), name, -1) != 0) continue;
      *outComponent = node->component;
      if (pin >= 0 && outPin != nullptr) *outPin = static_cast<uint32_t>(pin);
      // Leaves the alias loop only; the outer loop then stops because *outComponent is set.
      break;
    }
  }
  QVAengine_Trace(nullptr, kTrace, "QVAgraph_FindComp(%s) done\n", name);
  return QVA_SUCCESS;
}

QVAStatus QVAgraph_ConnectPins(QVAHandle graphHandle, ComponentInstance* up, uint32_t outPin, ComponentInstance* down,
                               uint32_t inPin, uint32_t* outPull) {
  Graph* graph = GraphFromHandle(graphHandle);
  if (graph == nullptr) return QVA_ERR_BADHANDLE;
  QVAengine_Trace(nullptr, kTrace, "QVAgraph_ConnectPins(%s[%d], %s[%d]) enter\n", CompShortName(up).c_str(),
                  static_cast<int>(outPin), CompShortName(down).c_str(), static_cast<int>(inPin));
  GraphNode* upNode = up != nullptr ? graph_FindNodeByComp(graph->first, up) : nullptr;
  GraphNode* downNode = down != nullptr ? graph_FindNodeByComp(graph->first, down) : nullptr;
  // The link is remembered only when both components are in this graph. Otherwise they are still
  // connected, but removal here knows nothing of that link.
  const bool record = upNode != nullptr && downNode != nullptr;
  // Both places are looked up before anything is connected, so a refusal leaves the two components
  // as they were.
  const int outPlace = record ? FreeLinkPlace(upNode->outputs, upNode->outputCount) : 0;
  const int inPlace = record ? FreeLinkPlace(downNode->inputs, downNode->inputCount) : 0;
  if (outPlace < 0 || inPlace < 0) {
    // A node keeps at most four links each way; a fifth could never be disconnected.
    QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_ERROR, "QVAgraph_ConnectPins(%s[%d], %s[%d]) refused: too many links\n",
                    CompShortName(up).c_str(), static_cast<int>(outPin), CompShortName(down).c_str(),
                    static_cast<int>(inPin));
    return QVA_ERR_CONNECT;
  }
  uint32_t pull = 0;
  const QVAStatus status = ConnectComponents(up, outPin, down, inPin, &pull);
  if (outPull != nullptr) *outPull = pull;
  if (record) {
    StoreLink(upNode->outputs, upNode->outputPins, &upNode->outputCount, outPlace, downNode, outPin);
    StoreLink(downNode->inputs, downNode->inputPins, &downNode->inputCount, inPlace, upNode, inPin);
  }
  QVAengine_Trace(nullptr, kTrace, "QVAgraph_ConnectPins() done: bPullModel=%d\n", static_cast<int>(pull));
  return status;
}

// Returns success whatever the single disconnects and unloads answered; the third argument is
// ignored.
QVAStatus QVAgraph_Release(QVAHandle graphHandle, uint32_t unload, uint32_t) {
  Graph* graph = GraphFromHandle(graphHandle);
  if (graph == nullptr) return QVA_ERR_BADHANDLE;
  QVAengine_Trace(nullptr, kTrace, "QVAgraph_Release() enter\n");
  QVAengine_Trace(nullptr, kTrace, "QVAgraph_Release() disconnect\n");
  while (graph->first != nullptr) {
    // Copied first, because RemoveNode frees the node that holds it.
    ComponentInstance* component = graph->first->component;
    // Disconnecting calls into this component and its peers, so it has to come before the unload,
    // which may also drop the component's library.
    RemoveNode(graph, graph->first);
    if (unload) CompUnload(component);
  }
  QVAengine_Trace(nullptr, kTrace, "QVAgraph_Release() QVAReleaseHandle\n");
  // The nodes are allocated apart from the handle, so the loop above must have freed them by now.
  QVAReleaseHandle(graphHandle);
  QVAengine_Trace(nullptr, kTrace, "QVAgraph_Release() done\n");
  return QVA_SUCCESS;
}

uint32_t graph_CountComps(QVAHandle graphHandle) {
  Graph* graph = GraphFromHandle(graphHandle);
  uint32_t count = 0;
  // A handle that gives no graph counts as zero components.
  for (GraphNode* node = graph != nullptr ? graph->first : nullptr; node != nullptr; node = node->next) ++count;
  return count;
}
