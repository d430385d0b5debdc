// The process-wide error state of the script runtime (main thread only): the
// arguments of the next message, the last error, ExitOnError, the callback
// nesting count, the stop flag and the location of the error.
#pragma once

#include <cstdint>

inline constexpr int kQzErrorTextSize = 1024;
inline constexpr int kQzFunctionNameSize = 128;
inline constexpr int kQzChunkNameSize = 1024;

struct qzErrorState {
  char text[kQzErrorTextSize];             // fills "%s"
  int32_t number;                          // fills "%ld" / "%d"
  int32_t lastError;                       // code of the last failed command, 0 = none
  int32_t exitOnError;                     // default 1
  int32_t callbackNesting;                 // script callbacks run by commands
  int32_t stop;                            // once set, the script unwinds; stays set
  int32_t currentLine;                     // line of the error in the chunk's numbering, -1 = none
  char functionName[kQzFunctionNameSize];  // "----" = not captured
  char chunkName[kQzChunkNameSize];        // "?" = not captured
  int32_t lineMapping;                     // set right before the main chunk runs
  const char* noFileName;                  // "---"
  int32_t debugOutput;                     // DebugOutput: trace every command call on the console
};

extern qzErrorState gErrorState;

// Back to the defaults above (start-up and tests).
void ResetErrorState();

// Copies the text (cut to the buffer) into the text argument and returns the buffer.
const char* SetErrorText(const char* text);
void SetErrorNumber(int32_t n);
// The file name of a file error as the text argument of the next message.
void SetFileErrorText(const char* path);

inline void ClearLastError() { gErrorState.lastError = 0; }
inline bool IsStopRequested() { return gErrorState.stop != 0; }
inline void RequestStop() { gErrorState.stop = 1; }

// Resets the location buffers to "not captured" (function name "----",
// current line -1; the chunk name to "?").
void ResetErrorLocation();
