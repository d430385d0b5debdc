// Requesters behind the qzos functions: what a request asks and what its answer is, the back ends that answer
// (the answers of QZ_REQUESTER_SCRIPT, SDL's message box, the zenity or kdialog dialog programs, the terminal,
// and the headless "cancelled"), and the pure rules every back end shares (file patterns, the string
// requester's typing filter and default text, building a file reply). Only src/platform/ and tests include it.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

struct FileRequestSpec {
  std::string title, pattern;  // Latin-1
  int mode = 0;                // 0 open one file, 1 open several, 2 save
  std::string path, file;      // initial folder and name; empty = none
};
struct PathRequestSpec {
  std::string title, path;
};
struct StringRequestSpec {
  std::string title, text;
  std::string defaultText;  // already brought to the rules of DefaultStringText
  int kind = 0;             // 0 any text, 3 a number
  int maxLength = 0;        // 0 = no limit
  bool password = false;
};

// What the user chose: ok false for a cancelled requester. Paths in the file system's encoding (UTF-8).
struct RequestAnswer {
  bool ok = false;
  std::vector<std::string> paths;  // files (one or several) or the folder
  std::string text;                // the string requester's text, as typed (before the filter)
};

// One way of showing requesters. Each returns 0 with the answer, -1 when it cannot show this requester (the next
// back end in line is asked then).
class RequesterBackend {
 public:
  virtual ~RequesterBackend() = default;
  // labels: the buttons in order (empty: a single OK). *button: 1 for the first, ..., 0 for the last.
  virtual int message(const std::string& title, const std::string& text, const std::vector<std::string>& labels,
                      int icon, int* button) = 0;
  virtual int file(const FileRequestSpec& spec, RequestAnswer* answer) = 0;
  virtual int path(const PathRequestSpec& spec, RequestAnswer* answer) = 0;
  virtual int string(const StringRequestSpec& spec, RequestAnswer* answer) = 0;
  // A short word for the log ("script", "sdl", "zenity", "console", "none").
  virtual const char* name() const = 0;
};

// -- Shared rules --

// The extensions a file pattern lists ("png|.jpg" gives ".png", ".jpg"); none for "", "#?" or a pattern that
// begins with "*" (every file shows).
std::vector<std::string> PatternExtensions(std::string_view pattern);
// A glob that matches the extension whatever its case: ".png" gives "*.[pP][nN][gG]".
std::string CaseFreeGlob(std::string_view extension);
// Whether a file name ends, ignoring case, in one of the extensions (every name with none).
bool MatchesExtensions(std::string_view name, const std::vector<std::string>& extensions);

// The numeric string requester's idea of a number (also a number being typed: "-", ".", "-.").
bool IsNumberText(std::string_view text);
// The text that typing `typed` character by character leaves in the field: an insertion is refused when it makes
// the text longer than a positive maxLength, or (kind 3) when the text would not be a number.
std::string TypeIntoField(std::string_view initial, std::string_view typed, int kind, int maxLength);
// The field's first text: kind 3 takes the default only when it is a number (else "0", also for ""); other kinds
// cut it to a positive maxLength.
std::string DefaultStringText(std::string_view defaultText, int kind, int maxLength);

// A confirmed reply's folder and names from the chosen paths. Open: the folder of the first file (up to and with
// its last '/'; "/" for the root) and the name part of each, unless the files lie in different folders: then
// the folder is "" and the names are the full paths. Save: the path's folder and its name.
void SplitReplyPaths(const std::vector<std::string>& paths, std::string* directory, std::vector<std::string>* names);

// -- Back ends --
// The program the dialogs run ("zenity", "kdialog") when it is found in PATH and a desktop is there to show it
// on; else empty.
std::string FindDialogProgram();
// The argument vector for a dialog program (argv[0] is the program), and how its output reads.
std::vector<std::string> DialogArguments(const std::string& program, const FileRequestSpec& spec);
std::vector<std::string> DialogArguments(const std::string& program, const PathRequestSpec& spec);
std::vector<std::string> DialogArguments(const std::string& program, const StringRequestSpec& spec);

// The terminal's back end: prompts on standard error, answers read a line at a time from `in`, used only while
// `terminal()` says both standard input and standard error are a terminal. While a password is typed, the echo of
// the terminal `echoFd` (the one `in` reads) is off, so the secret never shows.
std::unique_ptr<RequesterBackend> MakeConsoleRequesters(std::istream& in, bool (*terminal)(), int echoFd = 0);

}  // namespace qz
