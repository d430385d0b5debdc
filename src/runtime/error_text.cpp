#include "runtime/error_text.h"

#include "runtime/error_state.h"

// The error state arrives with the VM; until it is linked in, file errors carry no name.
const char* SetErrorText(const char* text) __attribute__((weak));

void SetFileErrorText(const char* path) {
    if (SetErrorText != nullptr) SetErrorText(path);
}
