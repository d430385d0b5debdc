/*
 * Passes the path of a failed file on as the error text.
 */
#include "runtime/error_text.h"

#include "runtime/error_state.h"

void SetFileErrorText(const char* path) { SetErrorText(path); }
