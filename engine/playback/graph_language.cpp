// Reading a graph text into statements, and connecting the graph it describes.
#include "engine/playback/graph_language.h"

#include <cstdarg>
#include <cstdio>

#include "engine/playback/engine_record.h"
#include "engine/text/arg_tokenizer.h"
#include "engine/text/engine_strings.h"
#include "engine/text/text_scanners.h"

namespace {

constexpr uint32_t kMostValues = 8;  // values of one assignment

// Tested only on the first character of a token, to tell a name from punctuation; a leading digit
// passes too.
bool IsNameChar(char c) { return IsTextLetter(c) || IsTextDigit(c) || c == '_'; }

// Returns the new offset and leaves the caller's alone, so it also serves to look ahead. It has no
// end check of its own, so the terminating NUL must not count as white space.
uint32_t SkipWhite(const char* text, uint32_t at) {
  while (IsTextWhiteSpace(text[at])) ++at;
  return at;
}

bool StartsWith(const char* text, const char* prefix) {
  // A text shorter than the prefix mismatches at its NUL, so nothing past the end is read.
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (*text != *prefix) return false;
  }
  return true;
}

// Only the first character of a pin token counts: a digit, else pin 0.
uint32_t PinOf(const std::string& token) { return !token.empty() && IsTextDigit(token[0]) ? token[0] - '0' : 0; }

// One-pass reader in which each step moves at_ forward and ReadStatement appends one finished
// record to parsed_. For "a.1 -> b;" the record holds left "a", leftPin 1, kConnect, right "b" and
// rightPin 0.
class GraphReader {
 public:
  explicit GraphReader(const char* text) : text_(text) {}

  ParsedGraph Read() {
    while (ReadStatement()) {
    }
    // Moving hands over the name strings themselves; a copy would leave the statements pointing at
    // strings that die with the reader. A reader is therefore good for one Read.
    return std::move(parsed_);
  }

 private:
  void Message(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[512];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 511 characters.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    parsed_.messages.emplace_back(line);
  }

  // Returns false so that a caller can record the status and end the Read loop in one return.
  bool Fail(QVAStatus status) {
    parsed_.status = status;
    return false;
  }

  // The pointer stays valid because a deque doesn't move its elements when it grows at the end; a
  // vector would move short strings along with their characters.
  const char* Keep(std::string text) { return parsed_.names.emplace_back(std::move(text)).c_str(); }

  std::string Token() {
    std::string token;
    at_ += ScanToken(text_ + at_, &token);
    return token;
  }

  // ".pin" or ".Function"; false when no '.' follows.
  bool DotToken(std::string* token) {
    // Looks past white space without committing, so at_ is unchanged when no dot follows.
    const uint32_t next = SkipWhite(text_, at_);
    if (text_[next] != '.') return false;
    at_ = next + 1;
    *token = Token();
    return true;
  }

  // The values of an assignment as the configuration reader reads them: up to eight tokens,
  // each maybe followed by ',', '|' or ':', ended by ';' (used up). The value text is the span
  // of the values, the ending ';' left out.
  std::string AssignedValues() {
    at_ = SkipWhite(text_, at_);
    const uint32_t start = at_;
    // Trails at_ so that white space and separators after the last value stay out of the returned
    // text.
    uint32_t end = at_;
    for (uint32_t count = 0; count < kMostValues; ++count) {
      ArgToken token;
      // A failed or empty token ends the list without an error; the zero check also rules out
      // rounds that make no progress.
      if (TokenizeArgs(text_ + at_, &token) != QVA_SUCCESS || token.consumed == 0) break;
      at_ += token.consumed;
      end = at_;
      at_ = SkipWhite(text_, at_);
      if (text_[at_] == ',' || text_[at_] == '|' || text_[at_] == ':') ++at_;
      if (text_[at_] == ';') {
        ++at_;
        break;
      }
    }
    return std::string(text_ + start, end - start);
  }

  // Reads one statement; false when reading ends.
  bool ReadStatement() {
    at_ = SkipWhite(text_, at_);
    if (text_[at_] == '\0' || text_[at_] == '[') return false;
    const std::string left = Token();
    if (!IsNameChar(left[0])) {
      Message("QVAengine_ConnectGraph() Syntax error, expected lvalue keyword but got: %s\n", left.c_str());
      // The status stays QVA_SUCCESS here, unlike the later errors, so the statements already read
      // can still connect.
      return false;
    }
    GraphStatement statement;
    statement.left = Keep(left);
    std::string pinOrFunction;
    if (DotToken(&pinOrFunction)) {
      // The character after the token decides: '(' makes it a function call, anything else a pin.
      const uint32_t next = SkipWhite(text_, at_);
      if (text_[next] == '(') {
        std::string argument;
        at_ = next + 1;
        at_ += ScanUntilChars(text_ + at_, &argument, ")");
        if (text_[at_] == ')') ++at_;
        while (!argument.empty() && IsTextWhiteSpace(argument.back())) argument.pop_back();
        statement.function = Keep(pinOrFunction);
        statement.argument = Keep(argument);
      } else {
        statement.leftPin = PinOf(pinOrFunction);
      }
    }
    at_ = SkipWhite(text_, at_);
    const char* op = text_ + at_;
    if (*op == ';') {
      ++at_;
      statement.op = StatementOperator::kNone;
    } else if (StartsWith(op, "-->")) {
      at_ += 3;
      statement.op = StatementOperator::kOptional;
    } else if (StartsWith(op, "->")) {
      at_ += 2;
      statement.op = StatementOperator::kConnect;
    } else if (*op == '=') {
      ++at_;
      statement.op = StatementOperator::kAssign;
      statement.argument = Keep(AssignedValues());
      parsed_.statements.push_back(statement);
      // Takes the ';' that AssignedValues leaves when it stops before one; a missing ';' is no
      // error for an assignment.
      SkipSemicolon();
      return true;
    } else {
      Message("QVAengine_ConnectGraph() Syntax error, expected assignment to %s\n", left.c_str());
      return Fail(QVA_ERR_SYNTAX);
    }
    if (statement.op != StatementOperator::kNone) {
      const std::string right = Token();
      if (right.empty() || !IsNameChar(right[0])) {
        Message("QVAengine_ConnectGraph() Syntax error, rvalue expected keyword but got: %s\n", right.c_str());
        return Fail(QVA_ERR_SYNTAX);
      }
      statement.right = Keep(right);
      std::string pin;
      if (DotToken(&pin)) statement.rightPin = PinOf(pin);
      at_ = SkipWhite(text_, at_);
      if (text_[at_] != ';') {
        Message("QVAengine_ConnectGraph() Syntax error, expected semicolon but got: %c\n",
                text_[at_] != '\0' ? text_[at_] : ' ');
        return Fail(QVA_ERR_SYNTAX);
      }
      ++at_;
    }
    // Reached only by a completely read statement, so a syntax error never leaves a partial record
    // in the list.
    parsed_.statements.push_back(statement);
    SkipSemicolon();
    return true;
  }

  void SkipSemicolon() {
    const uint32_t next = SkipWhite(text_, at_);
    if (text_[next] == ';') at_ = next + 1;
  }

  const char* text_;
  // Offset of the next unread character.
  uint32_t at_ = 0;
  ParsedGraph parsed_;
};

}  // namespace

ParsedGraph ParseGraphText(const char* text) {
  if (text == nullptr) return {};
  return GraphReader(text).Read();
}

QVAStatus ConnectGraphText(QVAHandle handle, const char* text, const char* url, uint32_t urlType,
                           bool connectClaimed) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (text == nullptr) return QVA_ERR_BADARG;
  const ParsedGraph parsed = ParseGraphText(text);
  // Passed through "%s" because a message quotes graph text, which may contain '%'.
  for (const std::string& message : parsed.messages) EngineTrace(engine, kTraceError, "%s", message.c_str());
  // A syntax error ends the connect after the statements before it ran, so it fails the same way
  // a failing statement does: nothing of the graph is kept.
  return ConnectStatements(handle, parsed.statements.data(), static_cast<uint32_t>(parsed.statements.size()), url,
                           urlType, parsed.status, connectClaimed);
}

QVAStatus QVAengine_ConnectGraph(QVAHandle handle, const char* text, const char* url, uint32_t urlType) {
  return ConnectGraphText(handle, text, url, urlType, false);
}
