// The component graph with recording doubles: finding by alias, push and pull connections, the
// visiting order, removal, waiting for the leaves, printing, trace-event dumps and release.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/graph/component_graph.h"
#include "engine/catalogue/component_loader.h"
#include "framework/qva_component.h"
#include "platform/file.h"
#include "tests/engine/catalogue/loader_test_support.h"
#include "tests/support/debug_capture.h"
#include "tests/support/test_paths.h"
#include "tests/support/waiting.h"

namespace orx::test {
namespace {

// What a double has and answers.
struct DoubleSetup {
  // The three has-flags decide which entries of the method table Make leaves null. The defaults
  // describe a component that accepts a push, so a case only names what it takes away.
  bool hasGetInputPin = true;
  QVAStatus getInputPinStatus = QVA_SUCCESS;
  bool hasConnectInput = true;
  bool hasStart = true;
  // GetState reads this through g_setups at each call, so a test can change the state of a double
  // that is already in a graph.
  uint32_t state = QVA_STATE_NONE;
  // GetParam lists these for QVA_PARAM_LOG. The double doesn't own them: the test that creates the
  // managers destroys them.
  std::vector<EventManager*> managers;
};

// A setup changed by fn.
template <class Fn>
DoubleSetup Configured(Fn fn) {
  // Working on a default setup and returning it by value lets a const case table hold a changed
  // setup in a single expression.
  DoubleSetup setup;
  fn(setup);
  return setup;
}

// One log for all doubles, because the tests compare the order of calls across components. Tests
// clear it just before the step they check, so that calls made while building the graph don't
// count.
std::vector<std::string> g_calls;
// Keyed by the instance's address. A lookup with [] on an instance that Make didn't register would
// insert a default setup, not fail.
std::map<const ComponentInstance*, DoubleSetup> g_setups;

// Takes a void pointer because ConnectOutput gets its downstream peer as an untyped context. That
// context must be a ComponentInstance or null, or the cast reads foreign memory.
std::string Name(const void* instance) {
  return instance != nullptr ? static_cast<const ComponentInstance*>(instance)->shortName : "null";
}

void Record(const std::string& call) { g_calls.push_back(call); }

// DummyGet and DummyDeliver move no data. GetInputPin lends their addresses so that a connection
// can be told from a disconnection, which passes null instead.
QVAStatus DummyGet(void*, ComponentBuffer**) { return QVA_SUCCESS; }
QVAStatus DummyDeliver(void*, ComponentBuffer*) { return QVA_SUCCESS; }

// Null for both outputs is how the graph clears an input pin, and it is logged with "none" at the
// end. The entry points are filled in even when the setup's status is a refusal, so the graph has
// to judge by the status, not by the pointers it got back.
QVAStatus GetInputPin(ComponentInstance* c, uint32_t pin, QVAGetEmptyBufferFn* get, QVADeliverBufferFn* deliver) {
  Record("GetInputPin " + Name(c) + " " + std::to_string(pin) + (get == nullptr && deliver == nullptr ? " none" : ""));
  if (get != nullptr) *get = DummyGet;
  if (deliver != nullptr) *deliver = DummyDeliver;
  return g_setups[c].getInputPinStatus;
}
// A null get is a disconnection and is logged as "none"; otherwise the line ends with the
// downstream name, as in "ConnectOutput UP 0 DOWN".
QVAStatus ConnectOutput(ComponentInstance* c, uint32_t pin, QVAGetEmptyBufferFn get, QVADeliverBufferFn, void* context) {
  Record("ConnectOutput " + Name(c) + " " + std::to_string(pin) + " " + (get != nullptr ? Name(context) : "none"));
  return QVA_SUCCESS;
}
// The pin in the log is the downstream one: connecting UP pin 0 to DOWN pin 1 gives "ConnectInput
// DOWN UP 1". The two unnamed arguments are not recorded.
QVAStatus ConnectInput(ComponentInstance* c, ComponentInstance* up, uintptr_t, uint32_t pin, uintptr_t) {
  Record("ConnectInput " + Name(c) + " " + Name(up) + " " + std::to_string(pin));
  return QVA_SUCCESS;
}
QVAStatus Start(ComponentInstance* c) {
  Record("Start " + Name(c));
  return QVA_SUCCESS;
}
QVAStatus End(ComponentInstance* c) {
  Record("End " + Name(c));
  return QVA_SUCCESS;
}
QVAStatus SendCommand(ComponentInstance* c, uint32_t command, uintptr_t p1, uintptr_t p2, uintptr_t, uintptr_t,
                      uint32_t timeout) {
  std::ostringstream call;
  // std::hex stays set for the rest of the stream, so p2 and the timeout are hexadecimal too,
  // though without a 0x before them. A p2 of 16 would read "10".
  call << "Command " << Name(c) << " 0x" << std::hex << command << " 0x" << p1 << " " << p2 << " " << timeout;
  Record(call.str());
  // Only the component named AENC refuses a stop. In the graph of BuildTwoRoots it is visited
  // last, which lets a test see whose status the graph answers.
  return command == CMD_STOP && Name(c) == "AENC" ? QVA_ERR_WRONGSTATE : QVA_SUCCESS;
}
// The id is logged in decimal, so 0x50005 appears as 327685. The data pointer is not read, and a
// null one is accepted.
QVAStatus SetParam(ComponentInstance* c, uint32_t id, void*, uint32_t size) {
  Record("SetParam " + Name(c) + " " + std::to_string(id) + " " + std::to_string(size));
  return QVA_SUCCESS;
}
QVAStatus GetParam(ComponentInstance* c, uint32_t id, void* data, uint32_t size) {
  // The size is checked before anything is written, so a caller with a smaller buffer gets a
  // refusal and its memory stays as it was.
  if (id != QVA_PARAM_LOG || size < sizeof(LogSetup)) return QVA_ERR_UNSUPPORTED;
  auto* setup = static_cast<LogSetup*>(data);
  const std::vector<EventManager*>& managers = g_setups[c].managers;
  // A double without managers answers success with a count of 0, which is different from refusing
  // the query.
  setup->managerCount = static_cast<uint32_t>(managers.size());
  for (size_t k = 0; k < managers.size(); ++k) setup->managers[k] = managers[k];
  return QVA_SUCCESS;
}
QVAStatus GetState(ComponentInstance* c, uint32_t* state) {
  *state = g_setups[c].state;
  return QVA_SUCCESS;
}

// Owns every double until the test object is destroyed. A component removed from a graph therefore
// stays valid and can be added again, and one double can be in two graphs at once.
class Doubles {
 public:
  ComponentInstance* Make(const char* shortName, DoubleSetup setup = {}) {
    auto instance = std::make_unique<ComponentInstance>();
    instance->interfaceVersion = QVA_INTERFACE_VERSION;
    instance->typesVersion = QVA_TYPES_VERSION;
    // The version and build appear in the printed trees as "c2" and "b1B", the build in
    // hexadecimal. Changing either means changing the expected texts of the print tests.
    instance->compVersion = 2;
    instance->compBuild = 0x1B;
    std::strncpy(instance->shortName, shortName, sizeof instance->shortName - 1);
    QVACompMethods& m = instance->methods;
    // A missing method is a null entry in the table, and this is what the graph has to test before
    // it calls.
    m.QVAComp_GetInputPin = setup.hasGetInputPin ? GetInputPin : nullptr;
    m.QVAComp_ConnectOutput = ConnectOutput;
    m.QVAComp_ConnectInput = setup.hasConnectInput ? ConnectInput : nullptr;
    m.QVAComp_Start = setup.hasStart ? Start : nullptr;
    m.QVAComp_End = End;
    m.QVAComp_SendCommand = SendCommand;
    m.QVAComp_SetParam = SetParam;
    m.QVAComp_GetParam = GetParam;
    m.QVAComp_GetState = GetState;
    // The setup is moved away here, so its flags must have been read into the method table before
    // this line.
    g_setups[instance.get()] = std::move(setup);
    owned_.push_back(std::move(instance));
    // The vector holds pointers, so the address handed out stays the same when later doubles make
    // the vector grow.
    return owned_.back().get();
  }

 private:
  std::vector<std::unique_ptr<ComponentInstance>> owned_;
};

class ComponentGraph : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    // The log and the setups are globals and outlive a test. Without clearing them, calls of the
    // previous test would show up in this one, and a new double could share an address with an old
    // setup.
    g_calls.clear();
    g_setups.clear();
    ASSERT_EQ(QVAgraph_Create(&graph_), 0u);
  }
  void TearDown() override {
    // A test that releases the graph itself sets graph_ to null, so that it isn't released twice.
    if (graph_ != nullptr) {
      // Released with 0, so the graph doesn't unload its components: these doubles belong to
      // doubles_ and not to the loader. The members are destroyed after TearDown, so the doubles
      // are still alive while the graph disconnects them.
      EXPECT_EQ(QVAgraph_Release(graph_, 0), 0u);
    }
    LoaderTest::TearDown();
  }
  // encoder -> mux pin 0, audio encoder -> mux pin 1, as the transcode engine builds it.
  void BuildTwoRoots() {
    enc_ = doubles_.Make("VENC");
    mux_ = doubles_.Make("CMUX");
    aenc_ = doubles_.Make("AENC");
    // The order of adding matters to the tests: VENC is the first node, whose leaves WaitForState
    // watches, and VENC is the root visited before AENC.
    ASSERT_EQ(QVAgraph_AddComp(graph_, enc_, "vtarget"), 0u);
    ASSERT_EQ(QVAgraph_AddComp(graph_, mux_, "mux"), 0u);
    ASSERT_EQ(QVAgraph_AddComp(graph_, aenc_, "atarget"), 0u);
    ASSERT_EQ(QVAgraph_ConnectPins(graph_, enc_, 0, mux_, 0, nullptr), 0u);
    ASSERT_EQ(QVAgraph_ConnectPins(graph_, aenc_, 0, mux_, 1, nullptr), 0u);
    // Drops the calls made by connecting, so a test sees only what its own step causes.
    g_calls.clear();
  }
  QVAHandle graph_ = nullptr;
  Doubles doubles_;
  // These three stay null until BuildTwoRoots has run.
  ComponentInstance* enc_ = nullptr;
  ComponentInstance* mux_ = nullptr;
  ComponentInstance* aenc_ = nullptr;
};

using Calls = std::vector<std::string>;

TEST_F(ComponentGraph, FindCompByAliasWithoutCaseAndPinSuffix) {
  ComponentInstance* aenc = doubles_.Make("AENC");
  ComponentInstance* venc = doubles_.Make("VENC");
  ASSERT_EQ(QVAgraph_AddComp(graph_, venc, "vtarget"), 0u);
  ASSERT_EQ(QVAgraph_AddComp(graph_, aenc, "atarget[1]"), 0u);
  ASSERT_EQ(QVAgraph_AddComp(graph_, venc, "encoder"), 0u);  // a second alias, same node
  EXPECT_EQ(graph_CountComps(graph_), 2u);

  struct Case {
    const char* name;
    ComponentInstance* component;
    uint32_t pin;
  };
  // A pin of 99 means that the caller's value was left alone, because the alias has no suffix.
  // "atarget[1]" is stored as alias "atarget" with pin 1, so looking for the text with its
  // brackets finds nothing.
  const Case cases[] = {
      {"atarget", aenc, 1}, {"ATARGET", aenc, 1}, {"vtarget", venc, 99},
      {"Encoder", venc, 99}, {"atarget[1]", nullptr, 99}, {"mux", nullptr, 99},
  };
  for (const Case& c : cases) {
    ComponentInstance* found = enc_;
    uint32_t pin = 99;
    // The status is success even when no node has the alias. A caller has to look at the returned
    // component to know whether there was a match.
    EXPECT_EQ(QVAgraph_FindComp(graph_, &found, c.name, &pin), 0u) << c.name;
    EXPECT_EQ(found, c.component) << c.name;
    EXPECT_EQ(pin, c.pin) << c.name;
  }
  // Four aliases at most: a fifth is dropped.
  for (const char* alias : {"a3", "a4", "a5"}) {
    // venc already has "vtarget" and "encoder", so "a3" and "a4" fill its four places and "a5"
    // finds none.
    QVAgraph_AddComp(graph_, venc, alias);
  }
  ComponentInstance* found = nullptr;
  QVAgraph_FindComp(graph_, &found, "a4", nullptr);
  EXPECT_EQ(found, venc);
  // found still holds venc from the search before, so this shows that a miss sets the output to
  // null.
  QVAgraph_FindComp(graph_, &found, "a5", nullptr);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(QVAgraph_FindComp(graph_, nullptr, "a4", nullptr), 3u);
}

TEST_F(ComponentGraph, ConnectsByPushElsePull) {
  struct Case {
    const char* name;
    DoubleSetup downstream;
    QVAStatus status = QVA_SUCCESS;
    // Compared also for the refused connection, where it must be 0.
    uint32_t pull;  // 1 when the link is pulled
    Calls calls;
  };
  // In the first case the graph asks DOWN for the entry points of pin 1 and hands them to UP's
  // output pin 0, with DOWN as the context. A pull skips the upstream component altogether: only
  // DOWN is called and told who feeds it.
  const Case cases[] = {
      {.name = "the downstream pin lends its entry points: a push",
       .downstream = {},
       .pull = 0,
       .calls = {"GetInputPin DOWN 1", "ConnectOutput UP 0 DOWN"}},
      {.name = "no GetInputPin: a pull",
       .downstream = Configured([](DoubleSetup& s) { s.hasGetInputPin = false; }),
       .pull = 1,
       .calls = {"ConnectInput DOWN UP 1"}},
      {.name = "GetInputPin refuses the pin: a pull",
       .downstream = Configured([](DoubleSetup& s) { s.getInputPinStatus = QVA_ERR_BADPIN; }),
       .pull = 1,
       .calls = {"GetInputPin DOWN 1", "ConnectInput DOWN UP 1"}},
      {.name = "neither way: refused",
       .downstream = Configured([](DoubleSetup& s) { s.hasGetInputPin = s.hasConnectInput = false; }),
       .status = QVA_ERR_UNSUPPORTED,
       .pull = 0,
       .calls = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentInstance* up = doubles_.Make("UP");
    ComponentInstance* down = doubles_.Make("DOWN", c.downstream);
    QVAgraph_AddComp(graph_, up, "up");
    QVAgraph_AddComp(graph_, down, "down");
    g_calls.clear();
    // 7 is neither answer, so the comparison fails if ConnectPins leaves the output unwritten.
    uint32_t pull = 7;
    EXPECT_EQ(QVAgraph_ConnectPins(graph_, up, 0, down, 1, &pull), c.status);
    EXPECT_EQ(pull, c.pull);
    EXPECT_EQ(g_calls, c.calls);
    // The link is recorded whatever the status: removing the node disconnects it.
    g_calls.clear();
    QVAgraph_RemoveComp(graph_, up);  // answers the last disconnect's status
    // Only the first call is compared, since the doubles differ in the methods they have for what
    // follows. at() throws on an empty log, so a missing disconnection fails the test instead of
    // reading past the end.
    EXPECT_EQ(g_calls.at(0), "ConnectOutput UP 0 none");
    // Both nodes go, so the next case finds an empty graph and can use the same aliases again.
    QVAgraph_RemoveComp(graph_, down);
  }
  EXPECT_EQ(QVAgraph_ConnectPins(graph_, nullptr, 0, enc_, 0, nullptr), 28u);
}

TEST_F(ComponentGraph, FifthLinkIsRefused) {
  ComponentInstance* source = doubles_.Make("SRC");
  QVAgraph_AddComp(graph_, source, "src");
  for (uint32_t pin = 0; pin < 4; ++pin) {
    // Each link gets a sink of its own, so only the source's list of links fills up. The sinks
    // have no alias, which AddComp accepts.
    ComponentInstance* sink = doubles_.Make("SINK");
    QVAgraph_AddComp(graph_, sink, nullptr);
    ASSERT_EQ(QVAgraph_ConnectPins(graph_, source, pin, sink, 0, nullptr), 0u);
  }
  ComponentInstance* fifth = doubles_.Make("FIFTH");
  QVAgraph_AddComp(graph_, fifth, nullptr);
  g_calls.clear();
  EXPECT_EQ(QVAgraph_ConnectPins(graph_, source, 4, fifth, 0, nullptr), 20u);
  // The limit has to be checked before any component is called. Otherwise the pins would be
  // connected without a recorded link, and removing the node could not disconnect them.
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(ComponentGraph, VisitingOrderIsPostOrderFromEachRoot) {
  BuildTwoRoots();
  struct Case {
    uint32_t command;
    Calls calls;
  };
  // A component comes after everything it feeds. CMUX hangs below both roots and is therefore
  // visited twice, so a component must bear the same command more than once. START and END call
  // the component's own methods and don't pass through its SendCommand.
  const Case cases[] = {
      {CMD_PLAY,
       {"Command CMUX 0x1 0x40000000 5 0", "Command VENC 0x1 0x40000000 5 0", "Command CMUX 0x1 0x40000000 5 0",
        "Command AENC 0x1 0x40000000 5 0"}},
      {QVA_GRAPH_CMD_START, {"Start CMUX", "Start VENC", "Start CMUX", "Start AENC"}},
      {QVA_GRAPH_CMD_END, {"End CMUX", "End VENC", "End CMUX", "End AENC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "command 0x" << std::hex << c.command);
    g_calls.clear();
    // The expected lines end in timeout 0 although the last three arguments are all 9, so none of
    // them reaches the component as its timeout.
    EXPECT_EQ(QVAgraph_SendCommand(graph_, c.command, 0x40000000, 5, 9, 9, 9), 0u);
    EXPECT_EQ(g_calls, c.calls);
  }
  // The status of the last component visited.
  EXPECT_EQ(QVAgraph_SendCommand(graph_, CMD_STOP, 0, 0), 24u);
  g_calls.clear();
  uint8_t block[212] = {};
  EXPECT_EQ(QVAgraph_SetParam(graph_, 0x50005, block, sizeof block), 0u);
  EXPECT_EQ(g_calls, (Calls{"SetParam CMUX 327685 212", "SetParam VENC 327685 212", "SetParam CMUX 327685 212",
                            "SetParam AENC 327685 212"}));

  // One root: the multiplexer alone below it; a missing start method answers 2.
  QVAHandle single = nullptr;
  ASSERT_EQ(QVAgraph_Create(&single), 0u);
  ComponentInstance* scaler = doubles_.Make("VSCALER", Configured([](DoubleSetup& s) { s.hasStart = false; }));
  QVAgraph_AddComp(single, scaler, "scaler");
  // enc_ is in graph_ as well. The two graphs keep separate nodes and links for it, so here it is
  // a leaf below the scaler.
  QVAgraph_AddComp(single, enc_, "vtarget");
  QVAgraph_ConnectPins(single, scaler, 0, enc_, 0, nullptr);
  g_calls.clear();
  // VENC is started first and succeeds, then the scaler has no start method. The missing method
  // doesn't keep the other component from being started.
  EXPECT_EQ(QVAgraph_SendCommand(single, QVA_GRAPH_CMD_START, 0, 0), 2u);
  EXPECT_EQ(g_calls, (Calls{"Start VENC"}));
  EXPECT_EQ(QVAgraph_Release(single, 0), 0u);
}

// A part of a graph that only a cycle holds has no root; its components still take every command
// and are printed, each from the first of them in the order of adding.
TEST_F(ComponentGraph, CyclesWithoutARootAreVisitedToo) {
  struct Link {
    const char* up;
    const char* down;
  };
  struct Case {
    const char* what;
    std::vector<const char*> nodes;  // in the order of adding; each alias is its name in lower case
    std::vector<Link> links;
    Calls starts;
    std::string printed;
  };
  // Trees with a root come first, whatever the order of adding: in the third case C1 is added
  // before R, yet X and R start first. Then C1 is the first node not reached. It leads to C2,
  // whose link back to C1 is not followed because C1 is already on the path, then to L, which
  // gives L, C2, C1. In the fourth case L is added first but has a feeder, so it is reached
  // through C2 and not on its own.
  const Case cases[] = {
      {"two nodes feeding each other", {"A", "B"}, {{"A", "B"}, {"B", "A"}}, {"Start B", "Start A"},
       "  a(A,ver:c2,b1B,t10001)\n    ->b(B,ver:c2,b1B,t10001)\n"},
      {"a node feeding itself", {"S"}, {{"S", "S"}}, {"Start S"}, "  s(S,ver:c2,b1B,t10001)\n"},
      {"a rooted chain beside a cycle with a leaf", {"C1", "C2", "L", "R", "X"},
       {{"R", "X"}, {"C1", "C2"}, {"C2", "C1"}, {"C2", "L"}},
       {"Start X", "Start R", "Start L", "Start C2", "Start C1"},
       "  r(R,ver:c2,b1B,t10001)\n    ->x(X,ver:c2,b1B,t10001)\n"
       "  c1(C1,ver:c2,b1B,t10001)\n    ->c2(C2,ver:c2,b1B,t10001)\n      ->l(L,ver:c2,b1B,t10001)\n"},
      {"a cycle feeding a leaf added before it", {"L", "C1", "C2"}, {{"C1", "C2"}, {"C2", "C1"}, {"C2", "L"}},
       {"Start L", "Start C2", "Start C1"},
       "  c1(C1,ver:c2,b1B,t10001)\n    ->c2(C2,ver:c2,b1B,t10001)\n      ->l(L,ver:c2,b1B,t10001)\n"},
      {"a cycle below a root", {"R", "A", "B"}, {{"R", "A"}, {"A", "B"}, {"B", "A"}},
       {"Start B", "Start A", "Start R"},
       "  r(R,ver:c2,b1B,t10001)\n    ->a(A,ver:c2,b1B,t10001)\n      ->b(B,ver:c2,b1B,t10001)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QVAHandle graph = nullptr;
    ASSERT_EQ(QVAgraph_Create(&graph), 0u);
    std::map<std::string, ComponentInstance*> byName;
    for (const char* name : c.nodes) {
      std::string alias(name);
      // The character goes through unsigned char because tolower is undefined for negative values.
      std::transform(alias.begin(), alias.end(), alias.begin(), [](unsigned char ch) { return std::tolower(ch); });
      byName[name] = doubles_.Make(name);
      ASSERT_EQ(QVAgraph_AddComp(graph, byName[name], alias.c_str()), 0u);
    }
    for (const Link& link : c.links) {
      // Every link uses pin 0 on both sides, so C2 feeds C1 and L from the same output pin. The
      // graph accepts that.
      ASSERT_EQ(QVAgraph_ConnectPins(graph, byName[link.up], 0, byName[link.down], 0, nullptr), 0u);
    }
    g_calls.clear();
    EXPECT_EQ(QVAgraph_SendCommand(graph, QVA_GRAPH_CMD_START, 0, 0), 0u);
    EXPECT_EQ(g_calls, c.starts);

    // The verbosity outlives the test, so the old value is kept and put back after printing.
    const uint32_t verbosity = QVAGetVerbosity();
    QVASetVerbosity(QVA_TEXT_DEBUGGER);
    std::string printed;
    {
      orx::test::DebugCapture capture(printed);
      // With a null title no heading is printed, and the expected texts begin with the first node.
      QVAgraph_Print(graph, nullptr);
    }
    QVASetVerbosity(verbosity);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(QVAgraph_Release(graph, 0), 0u);
  }
}

TEST_F(ComponentGraph, RemovingANodeDisconnectsItsLinks) {
  BuildTwoRoots();
  EXPECT_EQ(QVAgraph_RemoveComp(graph_, mux_), 0u);
  // The multiplexer feeds nothing, so only the outputs of its two feeders are disconnected, in the
  // order in which the links were made. The removed component itself gets no call.
  EXPECT_EQ(g_calls, (Calls{"ConnectOutput VENC 0 none", "ConnectOutput AENC 0 none"}));
  g_calls.clear();
  QVAgraph_SendCommand(graph_, CMD_PAUSE, 0, 0);  // both encoders are leaves now
  EXPECT_EQ(g_calls, (Calls{"Command VENC 0x2 0x0 0 0", "Command AENC 0x2 0x0 0 0"}));
  // The node is already gone, and removing it again is answered with 7.
  EXPECT_EQ(QVAgraph_RemoveComp(graph_, mux_), 7u);

  // A node with a downstream peer: its output is disconnected and the peer's input cleared.
  QVAgraph_AddComp(graph_, mux_, "mux");
  QVAgraph_ConnectPins(graph_, enc_, 0, mux_, 0, nullptr);
  QVAgraph_ConnectPins(graph_, aenc_, 0, mux_, 1, nullptr);
  g_calls.clear();
  EXPECT_EQ(QVAgraph_RemoveComp(graph_, enc_), 0u);
  // Only VENC's link is cleared. AENC stays connected to the multiplexer's pin 1, so the place
  // freed here is the first and not the last.
  EXPECT_EQ(g_calls, (Calls{"ConnectOutput VENC 0 none", "GetInputPin CMUX 0 none"}));
  // A new connection takes the freed place, so pin 0 is disconnected as pin 0 again.
  ComponentInstance* other = doubles_.Make("VENC2");
  QVAgraph_AddComp(graph_, other, "vtarget");
  QVAgraph_ConnectPins(graph_, other, 0, mux_, 0, nullptr);
  g_calls.clear();
  EXPECT_EQ(QVAgraph_RemoveComp(graph_, other), 0u);
  EXPECT_EQ(g_calls, (Calls{"ConnectOutput VENC2 0 none", "GetInputPin CMUX 0 none"}));
}

// A link is disconnected on the pins it was made with, whatever place it takes in its node's
// lists: a demultiplexer's third pin connected second, an audio encoder on the multiplexer's
// second pin connected first. Clearing the place's number instead left the real pin connected to
// a component that may be unloaded next, and cleared a pin another link still used.
TEST_F(ComponentGraph, RemovingANodeDisconnectsThePinsItsLinksWereMadeWith) {
  ComponentInstance* demux = doubles_.Make("DEMUX");
  ComponentInstance* decoder = doubles_.Make("VDEC");
  ComponentInstance* renderer = doubles_.Make("VREND");
  QVAgraph_AddComp(graph_, demux, "demux");
  QVAgraph_AddComp(graph_, decoder, "vdec");
  QVAgraph_AddComp(graph_, renderer, "vrend");
  ASSERT_EQ(QVAgraph_ConnectPins(graph_, demux, 0, decoder, 0, nullptr), 0u);
  ASSERT_EQ(QVAgraph_ConnectPins(graph_, decoder, 0, renderer, 0, nullptr), 0u);
  ASSERT_EQ(QVAgraph_ConnectPins(graph_, demux, 2, renderer, 1, nullptr), 0u);
  g_calls.clear();
  EXPECT_EQ(QVAgraph_RemoveComp(graph_, renderer), 0u);
  // The demultiplexer's link on pin 2 is its second one, so a disconnection by place would have
  // logged pin 1.
  EXPECT_EQ(g_calls, (Calls{"ConnectOutput VDEC 0 none", "ConnectOutput DEMUX 2 none"}));
  g_calls.clear();
  EXPECT_EQ(QVAgraph_RemoveComp(graph_, demux), 0u);
  // The link on pin 2 went with the renderer. Only the one to the decoder is left, and both of its
  // ends are cleared.
  EXPECT_EQ(g_calls, (Calls{"ConnectOutput DEMUX 0 none", "GetInputPin VDEC 0 none"}));

  // The multiplexer's second pin taken first: removing the audio encoder clears pin 1, not the
  // video encoder's pin 0.
  ComponentInstance* aenc = doubles_.Make("AENC");
  ComponentInstance* venc = doubles_.Make("VENC");
  ComponentInstance* mux = doubles_.Make("CMUX");
  QVAgraph_AddComp(graph_, aenc, "atarget");
  QVAgraph_AddComp(graph_, venc, "vtarget");
  QVAgraph_AddComp(graph_, mux, "mux");
  ASSERT_EQ(QVAgraph_ConnectPins(graph_, aenc, 0, mux, 1, nullptr), 0u);
  ASSERT_EQ(QVAgraph_ConnectPins(graph_, venc, 0, mux, 0, nullptr), 0u);
  g_calls.clear();
  EXPECT_EQ(QVAgraph_RemoveComp(graph_, aenc), 0u);
  EXPECT_EQ(g_calls, (Calls{"ConnectOutput AENC 0 none", "GetInputPin CMUX 1 none"}));
  g_calls.clear();
  // With AENC gone, VENC is the multiplexer's only feeder, so a single disconnection is expected.
  EXPECT_EQ(QVAgraph_RemoveComp(graph_, mux), 0u);
  EXPECT_EQ(g_calls, (Calls{"ConnectOutput VENC 0 none"}));
}

TEST_F(ComponentGraph, WaitForStateWatchesTheLeavesOfTheFirstNode) {
  EXPECT_EQ(QVAgraph_WaitForState(graph_, QVA_STATE_PLAYING, 0), 26u);  // no node, no leaf
  BuildTwoRoots();
  // VENC is the first node, and the multiplexer is the leaf below it. Only the leaf's state is
  // set, and VENC's own state plays no part.
  g_setups[mux_].state = QVA_STATE_PLAYING;
  // The states are a mask, and one matching bit is enough. The leaf is already playing, so the
  // infinite wait returns.
  EXPECT_EQ(QVAgraph_WaitForState(graph_, QVA_STATE_PLAYING | QVA_STATE_PAUSED, QVA_INFINITE), 0u);
  // A wait that runs out gives the same 26 as a graph without a leaf, so the status alone doesn't
  // tell the two apart.
  EXPECT_EQ(QVAgraph_WaitForState(graph_, QVA_STATE_STOPPED, 250), 26u);
  uint32_t states = 0;
  EXPECT_EQ(graph_GetRenderersState(graph_, &states), 0u);
  EXPECT_EQ(states, QVA_STATE_PLAYING);
  EXPECT_EQ(graph_GetRenderersState(graph_, nullptr), 28u);

  // The multiplexer first: only it is watched, whatever the encoders do.
  QVAHandle muxFirst = nullptr;
  ASSERT_EQ(QVAgraph_Create(&muxFirst), 0u);
  // Added first and feeding nothing, the multiplexer is both the first node and its own leaf.
  QVAgraph_AddComp(muxFirst, mux_, "mux");
  QVAgraph_AddComp(muxFirst, enc_, "vtarget");
  QVAgraph_ConnectPins(muxFirst, enc_, 0, mux_, 0, nullptr);
  g_setups[enc_].state = QVA_STATE_STOPPED;
  EXPECT_EQ(QVAgraph_WaitForState(muxFirst, QVA_STATE_STOPPED, 0), 26u);
  g_setups[mux_].state = QVA_STATE_STOPPED;
  EXPECT_EQ(QVAgraph_WaitForState(muxFirst, QVA_STATE_STOPPED, 0), 0u);
  EXPECT_EQ(QVAgraph_Release(muxFirst, 0), 0u);

  // A first node whose every path runs in a circle has no leaf.
  QVAHandle circle = nullptr;
  ASSERT_EQ(QVAgraph_Create(&circle), 0u);
  ComponentInstance* a = doubles_.Make("A");
  ComponentInstance* b = doubles_.Make("B");
  QVAgraph_AddComp(circle, a, "a");
  QVAgraph_AddComp(circle, b, "b");
  QVAgraph_ConnectPins(circle, a, 0, b, 0, nullptr);
  QVAgraph_ConnectPins(circle, b, 0, a, 0, nullptr);
  // With no leaf to watch, even an infinite wait has to come back at once. A search that followed
  // the circle without noticing it would never end.
  EXPECT_EQ(QVAgraph_WaitForState(circle, 0xFFFFFFFF, QVA_INFINITE), 26u);
  EXPECT_EQ(QVAgraph_Release(circle, 0), 0u);
}

TEST_F(ComponentGraph, PrintShowsEveryRootsTree) {
  const uint32_t verbosity = QVAGetVerbosity();
  QVASetVerbosity(QVA_TEXT_DEBUGGER);
  std::string printed;
  {
    orx::test::DebugCapture capture(printed);
    // An empty graph still prints its title and a line saying so, but answers 28. The title is
    // given without a line end here and with one below, and both come out as one line.
    EXPECT_EQ(QVAgraph_Print(graph_, "Target graph"), 28u);
    BuildTwoRoots();
    EXPECT_EQ(QVAgraph_Print(graph_, "Target graph\n"), 0u);
  }
  QVASetVerbosity(verbosity);
  // The multiplexer is printed under each of its feeders, just as it is visited once for each
  // root.
  EXPECT_EQ(printed,
            "Target graph\n"
            " empty\n"
            "Target graph\n"
            "  vtarget(VENC,ver:c2,b1B,t10001)\n"
            "    ->mux(CMUX,ver:c2,b1B,t10001)\n"
            "  atarget(AENC,ver:c2,b1B,t10001)\n"
            "    ->mux(CMUX,ver:c2,b1B,t10001)\n");
}

// A clock set by hand, so each event gets a known time, whatever the speed of the machine.
uint64_t g_now = 0;
uint64_t Now() { return g_now; }

// Binary mode keeps the \r\n line ends as they are in the file. A file that can't be opened reads
// as an empty string, so the search in it fails the test.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Closes the descriptor for real before reporting the error, so the failing case leaks none.
int FailingClose(int fd) {
  ::close(fd);
  errno = EIO;
  return -1;
}

TEST_F(ComponentGraph, TraceEventsGiveStatsAndDumpFiles) {
  QVASetTimeSource(Now);
  EventManager* encoderEvents = EventManager_Create(8, "venc");
  EventManager* encoderGpu = EventManager_Create(8, "gpu");
  EventManager* muxEvents = EventManager_Create(8, "mux");
  g_now = 5000;
  EventManager_Add(encoderEvents, 1, "frame %d", 1);
  g_now = 3000;
  // This event is added second but has the earliest time, and it belongs to the second node. The
  // first time must therefore be the smallest over all components, not the one of the first
  // manager.
  EventManager_Add(muxEvents, 1, "pack %d", 1);
  g_now = 7000;
  EventManager_Add(encoderGpu, 1, "copy %d", 2);
  // Puts the usual time source back before the graph is used. The recorded events keep the times
  // they were given.
  QVASetTimeSource(nullptr);

  ComponentInstance* enc = doubles_.Make("VENC", Configured([&](DoubleSetup& s) { s.managers = {encoderEvents, encoderGpu}; }));
  ComponentInstance* mux = doubles_.Make("CMUX", Configured([&](DoubleSetup& s) { s.managers = {muxEvents}; }));
  ComponentInstance* none = doubles_.Make("NONE");
  QVAgraph_AddComp(graph_, enc, "vtarget");
  QVAgraph_AddComp(graph_, mux, "mux");
  QVAgraph_AddComp(graph_, none, "none");
  QVAgraph_ConnectPins(graph_, enc, 0, mux, 0, nullptr);

  uint64_t firstTime = 0;
  uint64_t firstCycles = 0;
  EXPECT_EQ(QVAgraph_GetStats(graph_, &firstTime, &firstCycles), 0u);
  EXPECT_EQ(firstTime, 3000u);
  EventStats stats{};
  EventManager_GetSummary(encoderEvents, &stats);
  EXPECT_NE(firstCycles, 0u);
  // The cycle counts are not set by the test, so only their order can be checked: the earliest
  // count of the graph can't be later than that of one of its managers.
  EXPECT_LE(firstCycles, stats.firstCycles);

  const std::string folder = MakeTempDir("graph-dump");
  EXPECT_EQ(graph_DumpEvents(graph_, folder.c_str(), 1000, 0), 0u);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
  std::sort(files.begin(), files.end());
  // A file is named after the component and the manager's place in its list, so VENC's second
  // manager gives em_VENC1.log. NONE has no managers and leaves no file.
  EXPECT_EQ(files, (std::vector<std::string>{"em_CMUX0.log", "em_VENC0.log", "em_VENC1.log"}));
  const std::string dump = ReadFile(folder + "/em_VENC1.log");
  EXPECT_EQ(dump.rfind("ev_id,ev_time,ev_cycle,ev_cat,ev_lentime,ev_lencycles,ev_desc\r\n", 0), 0u) << dump;
  EXPECT_NE(dump.find(",6000,"), std::string::npos) << dump;  // 7000 ms counted from 1000
  EXPECT_NE(dump.find("\"copy 2\""), std::string::npos) << dump;
  // The multiplexer's event at 3000 is also counted from 1000, which gives 2000.
  EXPECT_NE(ReadFile(folder + "/em_CMUX0.log").find(",2000,"), std::string::npos);

  // A dump into a folder that is not there writes nothing and says so, though the last
  // component has no managers and answers its query.
  const std::string missing = folder + "/missing";
  EXPECT_EQ(graph_DumpEvents(graph_, missing.c_str(), 1000, 0), QVA_ERR_OPEN);
  EXPECT_FALSE(std::filesystem::exists(missing));

  // A file that did not take the whole dump fails it too: a write or a close that failed was
  // answered as a dump done.
  struct FailedDump {
    const char* name;
    bool onFullDevice;  // em_VENC1.log names /dev/full, where every write fails
    orx::platform::CloseFileFn closeHook;
  };
  const FailedDump failures[] = {
      {.name = "a write fails", .onFullDevice = true, .closeHook = nullptr},
      {.name = "a close fails", .onFullDevice = false, .closeHook = FailingClose},
  };
  for (const FailedDump& failure : failures) {
    SCOPED_TRACE(failure.name);
    const std::string failing = MakeTempDir("graph-dump-failing");
    // The link is in place before the dump, so opening em_VENC1.log leads to the device. It
    // belongs to the first node, so its failure has to survive the multiplexer's file, which is
    // written without trouble.
    if (failure.onFullDevice) std::filesystem::create_symlink("/dev/full", failing + "/em_VENC1.log");
    const orx::platform::CloseFileFn previous = orx::platform::SetCloseFileHook(failure.closeHook);
    EXPECT_EQ(graph_DumpEvents(graph_, failing.c_str(), 1000, 0), QVA_ERR_WRITE);
    // The hook is shared by the whole process. Left in place, it would make later closes fail in
    // the next case and in other tests.
    orx::platform::SetCloseFileHook(previous);
  }

  for (EventManager* m : {encoderEvents, encoderGpu, muxEvents}) EventManager_Destroy(m);
}

// Built-in components that make doubles, so that a graph can unload what it holds.
std::vector<std::string> g_released;
// Numbers the doubles in the order of creation: D0, D1, D2.
int g_made = 0;
// The create entry is a plain function and can't carry an object, so the running test leaves its
// Doubles here. It must be set before the loader creates a component.
Doubles* g_factory = nullptr;
QVAStatus CreateDouble(const uint8_t*, ComponentInstance** out) {
  *out = g_factory->Make(("D" + std::to_string(g_made++)).c_str());
  return QVA_SUCCESS;
}
// Only records the name. The memory stays with the Doubles object, so freeing it here would free
// it twice.
QVAStatus ReleaseDouble(ComponentInstance* instance) {
  g_released.push_back(Name(instance));
  return QVA_SUCCESS;
}

TEST_F(ComponentGraph, ReleaseUnloadsInTheOrderOfAdding) {
  g_factory = &doubles_;
  g_made = 0;
  g_released.clear();
  std::vector<ComponentInstance*> made;
  for (const char* name : {"enc", "mux", "aenc"}) {
    StaticCompRecord record{};
    std::strcpy(record.name, name);
    record.create = CreateDouble;
    record.release = ReleaseDouble;
    ASSERT_EQ(CompRegisterStatic(&record, 0), 0u);
    made.push_back(CompCreateByName(name, 0, 0));
    ASSERT_NE(made.back(), nullptr);
  }
  // The order differs from the order of creation: mux is D1, enc is D0 and aenc is D2. The
  // expected D1, D0, D2 can therefore only come from the order of adding.
  QVAgraph_AddComp(graph_, made[1], "mux");
  QVAgraph_AddComp(graph_, made[0], "vtarget");
  QVAgraph_AddComp(graph_, made[2], "atarget");
  QVAgraph_ConnectPins(graph_, made[0], 0, made[1], 0, nullptr);
  QVAgraph_ConnectPins(graph_, made[2], 0, made[1], 1, nullptr);
  g_calls.clear();
  EXPECT_EQ(QVAgraph_Release(graph_, 1), 0u);
  // Keeps TearDown from releasing the graph a second time.
  graph_ = nullptr;
  EXPECT_EQ(g_released, (std::vector<std::string>{"D1", "D0", "D2"}));
  // The multiplexer leaves first and takes both links with it, so the two encoders have nothing
  // left to disconnect when their turn comes.
  EXPECT_EQ(g_calls, (Calls{"ConnectOutput D0 0 none", "ConnectOutput D2 0 none"}));
  EXPECT_EQ(CompGetActiveCount(), 0u);
}

TEST_F(ComponentGraph, HandlesOfAnotherTypeAreRefused) {
  // A valid handle with another type code. The calls below must look at the type before they treat
  // its 16 bytes as a graph.
  QVAHandle other = QVAAllocHandle(0x80001, nullptr, 16);
  ComponentInstance* c = doubles_.Make("X");
  ComponentInstance* found = nullptr;
  uint32_t state = 0;
  EXPECT_EQ(QVAgraph_AddComp(other, c, "x"), 28u);
  EXPECT_EQ(QVAgraph_RemoveComp(other, c), 28u);
  EXPECT_EQ(QVAgraph_FindComp(other, &found, "x", nullptr), 28u);
  EXPECT_EQ(QVAgraph_ConnectPins(other, c, 0, c, 0, nullptr), 28u);
  EXPECT_EQ(QVAgraph_SendCommand(other, CMD_PLAY, 0, 0), 28u);
  EXPECT_EQ(QVAgraph_SetParam(other, 1, nullptr, 0), 28u);
  EXPECT_EQ(QVAgraph_GetStats(other, nullptr, nullptr), 28u);
  EXPECT_EQ(graph_DumpEvents(other, "", 0, 0), 28u);
  EXPECT_EQ(QVAgraph_WaitForState(other, 1, 0), 28u);
  EXPECT_EQ(QVAgraph_Print(other, nullptr), 28u);
  EXPECT_EQ(graph_GetRenderersState(other, &state), 28u);
  // This function answers a count and no status, so a wrong handle looks like an empty graph.
  EXPECT_EQ(graph_CountComps(other), 0u);
  // A refused release must leave the handle alone, because the test still frees it at the end.
  EXPECT_EQ(QVAgraph_Release(other, 1), 28u);
  EXPECT_EQ(QVAgraph_Create(nullptr), 3u);
  EXPECT_TRUE(g_calls.empty());
  QVAReleaseHandle(other);
}

}  // namespace
}  // namespace orx::test

namespace orx::test {
namespace {

using GraphWithComponents = LoaderTest;

// What an export does with its target graph, on two fixture components loaded from files: add,
// connect by push, start, play, wait for the leaf, end and release with unloading.
TEST_F(GraphWithComponents, MainRoadOnLoadedComponents) {
  // The same fixture is copied to two file names, so the process maps two separate libraries and
  // each can be checked for unloading. One file name has the "lib" prefix and the other doesn't,
  // and both are found by the plain component name.
  const std::string encoderPath = Install(kFixtureLibrary, "libqvavenc.so");
  const std::string muxPath = Install(kFixtureLibrary, "qvacmux.so");
  ComponentInstance* encoder = CompCreateByName("qvavenc", 0, 0);
  ComponentInstance* mux = CompCreateByName("qvacmux", 0, 0);
  ASSERT_TRUE(encoder && mux);
  QVAHandle graph = nullptr;
  ASSERT_EQ(QVAgraph_Create(&graph), 0u);
  // The multiplexer is added first and feeds nothing, so it is the leaf that WaitForState watches
  // below.
  ASSERT_EQ(QVAgraph_AddComp(graph, mux, "mux"), 0u);
  ASSERT_EQ(QVAgraph_AddComp(graph, encoder, "vtarget"), 0u);
  // Starts at 1, so the 0 checked below must have been written by the connection.
  uint32_t pull = 1;
  EXPECT_EQ(QVAgraph_ConnectPins(graph, encoder, 0, mux, 0, &pull), 0u);
  EXPECT_EQ(pull, 0u);
  ComponentInstance* found = nullptr;
  QVAgraph_FindComp(graph, &found, "VTARGET", nullptr);
  EXPECT_EQ(found, encoder);

  EXPECT_EQ(QVAgraph_SendCommand(graph, QVA_GRAPH_CMD_START, 0x40000000, 0), 0u);
  EXPECT_EQ(QVAgraph_SendCommand(graph, CMD_PLAY, 0x40000000, 0), 0u);
  // Either state ends the wait, so a leaf that is still starting is enough.
  EXPECT_EQ(QVAgraph_WaitForState(graph, QVA_STATE_STARTING | QVA_STATE_PLAYING,
                                   static_cast<uint32_t>(orx::test::kPatience.count())), 0u);
  EXPECT_EQ(QVAgraph_SendCommand(graph, QVA_GRAPH_CMD_END, 0x40000000, 0), 0u);
  EXPECT_EQ(QVAgraph_Release(graph, 1), 0u);
  // Checks the files themselves, because a loader count of 0 wouldn't show that a library is still
  // mapped.
  EXPECT_FALSE(IsLibraryMapped(encoderPath));
  EXPECT_FALSE(IsLibraryMapped(muxPath));
  EXPECT_EQ(CompGetActiveCount(), 0u);
}

}  // namespace
}  // namespace orx::test
