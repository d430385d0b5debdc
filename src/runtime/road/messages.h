// Error codes and their messages: the built-in message table, the message catalog that can replace texts by id,
// the finished message of an error code with its placeholder filled, where in the script it happened, and how a
// stopping error is reported at shutdown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct qzVmState;

inline constexpr uint32_t kQzNoMessage = 0xFFFFFFFFu;
inline constexpr int kQzMessageCount = 462;
inline constexpr int kQzUnknownErrorMessage = 91;
// Room for a finished message (the size of the command-line record's error text).
inline constexpr std::size_t kQzMessageSize = 2048;

// The catalog's text for the id when one is loaded and has it, else the built-in text; null when neither has one.
const char* GetMessageText(uint32_t id);
// The table message id of an error code, or kQzNoMessage (codes outside kQzFirstErrorCode..kQzLastErrorCode included).
uint32_t ErrorMessageId(int code);

// The finished message of the code: the text argument itself for kErrCannotOpenFont and kErrScriptMessage, the table
// text for other codes from kQzFirstErrorCode to kQzLastErrorCode, "Unknown error code!" for anything else (and for a
// code without a text). A "%s" takes the text argument (a linked file's own name for a window name; the file part of a
// path for the picture, file, sample and format codes), else a "%d"/"%ld" the number argument; the text is never used
// as a format. Cut to kQzMessageSize - 1 bytes. With line mapping on, *file (may be null) receives the script's file
// name ("---" when the line belongs to no file) and *line the line; off: null and 0.
std::string FormatErrorMessage(qzVmState* L, int code, const char** file, int* line);

// Fills the single placeholder ("%s", "%ld" or "%d") of a message by hand.
std::string FillPlaceholder(std::string_view message, std::string_view text, int32_t number);

// The current script line in the numbering of its source file; -1 when it cannot be translated.
int GetScriptLine(qzVmState* L);
// The file name that the current script line belongs to: the registry's "script" text, or for an applet the file
// of the line map entry that covers the line; "---" when none does.
const char* GetScriptFileName(qzVmState* L);

// Shows the error requester: the message, with the file, line and function unless `plain` is set or line mapping
// is off. Returns the requester's result.
int ShowErrorRequester(qzVmState* L, const char* message, bool plain, int icon);

// Reports a stopping error at shutdown, after ending an open progress line with "failed": on the console with the
// debug device ("file:line: message", or "Error: message" when no script position is known), else through the
// error requester. Codes 0, kErrUserAbort and kErrSilentStop report nothing.
void ReportError(qzVmState* L, int code, bool debugDevice);

// The message catalog. A valid file replaces built-in texts by id; an invalid or missing one loads nothing.
void LoadCatalog(const char* path);
// The same over bytes already in memory (the catalog is copied).
void LoadCatalogImage(std::span<const unsigned char> bytes);
void FreeCatalog();
bool IsCatalogLoaded();
