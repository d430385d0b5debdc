// The process-wide error state and the message argument buffers.
#include "base/error_state.h"

#include "base/ascii.h"

#include <cstring>

// Holds the one error record behind the setters; the initialiser's values are repeated in
// ResetErrorState, so a changed default must be changed in both.
qzErrorState gErrorState = [] {
  qzErrorState s{};
  std::strcpy(s.functionName, "----");
  std::strcpy(s.chunkName, "?");
  s.exitOnError = 1;
  s.currentLine = -1;
  s.noFileName = "---";
  return s;
}();

void ResetErrorState() {
  gErrorState.text[0] = '\0';
  gErrorState.number = 0;
  gErrorState.lastError = 0;
  gErrorState.exitOnError = 1;
  gErrorState.callbackNesting = 0;
  gErrorState.stop = 0;
  gErrorState.lineMapping = 0;
  gErrorState.debugOutput = 0;
  gErrorState.noFileName = "---";
  std::strcpy(gErrorState.chunkName, "?");
  ResetErrorLocation();
}

// Leaves chunkName as it is; ResetErrorState restores that field itself.
void ResetErrorLocation() {
  std::strcpy(gErrorState.functionName, "----");
  gErrorState.currentLine = -1;
}

// Keeps at most 1023 bytes and the terminator; null gives an empty text.
const char* SetErrorText(const char* text) {
  CopyTextCut(gErrorState.text, sizeof gErrorState.text, text ? text : "");
  return gErrorState.text;
}

void SetErrorNumber(int32_t n) { gErrorState.number = n; }

void SetFileErrorText(const char* path) { SetErrorText(path); }
