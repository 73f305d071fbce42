#pragma once
// The graph language: a text of statements ("key = value;", "comp.Function(arg);",
// "comp.pin -> comp.pin;", "comp.pin --> comp.pin;", "comp.pin;") read into statement records.
// Reading is a function of the text alone; connecting the statements is ConnectStatements'.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/playback/playback_engine.h"

struct ParsedGraph {
  std::vector<GraphStatement> statements;  // point into names
  std::deque<std::string> names;           // the texts the statements point to (stable addresses)
  // 0, or 32 when a statement could not be read; the statements before it stand.
  QVAStatus status = QVA_SUCCESS;
  // The trace lines of the syntax errors met, in order.
  std::vector<std::string> messages;
};

// Reads a graph text. Reading ends at the end of the text, at a statement that begins with '['
// (the next configuration section), at a statement whose first token is not a name (the
// statements before it stand), or at the first syntax error (status 32).
ParsedGraph ParseGraphText(const char* text);

// Builds and connects the graph a text describes (see ConnectStatements); 3 for a null text.
QVAStatus QVAengine_ConnectGraph(QVAHandle handle, const char* text, const char* url, uint32_t urlType);
// The same for a caller that has claimed the connect already (connectClaimed: see
// ConnectStatements).
QVAStatus ConnectGraphText(QVAHandle handle, const char* text, const char* url, uint32_t urlType, bool connectClaimed);
