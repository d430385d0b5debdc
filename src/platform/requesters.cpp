// Requesters: message boxes and the file, folder and string requesters. Each request goes down a line of back
// ends until one shows it: the answers of QZ_REQUESTER_SCRIPT (tests), the desktop (SDL's message box; zenity,
// else kdialog, for the others, started with an argument vector), the terminal, and last the headless answer
// "cancelled", so that a run without a person in front of it never waits and never gets a choice nobody made.
#include "platform/requesters.h"

#include <SDL.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_codes.h"
#include "platform/child_process.h"
#include "platform/event_source.h"
#include "platform/platform.h"
#include "platform/qzos.h"
#include "platform/window_system.h"

namespace qz {

// ---- shared rules

std::vector<std::string> PatternExtensions(std::string_view pattern) {
  std::vector<std::string> out;
  if (pattern.empty() || pattern.front() == '*' || pattern == "#?") return out;
  for (;;) {
    const std::size_t bar = pattern.find('|');
    std::string_view part = pattern.substr(0, bar);
    if (!part.empty()) out.push_back(part.front() == '.' ? std::string(part) : "." + std::string(part));
    if (bar == std::string_view::npos) break;
    pattern.remove_prefix(bar + 1);
  }
  return out;
}

std::string CaseFreeGlob(std::string_view extension) {
  std::string out = "*";
  for (const char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u) && u < 128) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

bool MatchesExtensions(std::string_view name, const std::vector<std::string>& extensions) {
  if (extensions.empty()) return true;
  for (const std::string& e : extensions) {
    if (name.size() < e.size()) continue;
    const std::string_view tail = name.substr(name.size() - e.size());
    bool same = true;
    for (std::size_t i = 0; i < e.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(tail[i])) == std::tolower(static_cast<unsigned char>(e[i]));
    if (same) return true;
  }
  return false;
}

bool IsNumberText(std::string_view text) {
  if (text.empty()) return false;
  if (text == "-" || text == "." || text == "-.") return true;
  std::size_t i = text.front() == '-' ? 1 : 0;
  bool point = false, digit = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (point) return false;
      point = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  return digit || point;
}

std::string TypeIntoField(std::string_view initial, std::string_view typed, int kind, int maxLength) {
  std::string field(initial);
  // A text that is no number stays none whatever follows; a number (or nothing) takes a digit always, a point
  // when it has none, a minus only as its first character. Deciding per character keeps a long answer linear.
  const bool numeric = kind == 3;
  if (numeric && !field.empty() && !IsNumberText(field)) return field;
  bool point = field.find('.') != std::string::npos;
  for (const char c : typed) {
    if (maxLength > 0 && field.size() + 1 > static_cast<std::size_t>(maxLength)) break;  // the field stays full
    if (numeric) {
      if (c == '.') {
        if (point) continue;
        point = true;
      } else if (c == '-') {
        if (!field.empty()) continue;
      } else if (c < '0' || c > '9') {
        continue;
      }
    }
    field += c;
  }
  return field;
}

std::string DefaultStringText(std::string_view defaultText, int kind, int maxLength) {
  if (kind == 3) return IsNumberText(defaultText) ? std::string(defaultText) : "0";
  if (maxLength > 0 && defaultText.size() > static_cast<std::size_t>(maxLength))
    return std::string(defaultText.substr(0, maxLength));
  return std::string(defaultText);
}

namespace {

// The folder of a path up to and with its last '/' ("" when it has none).
std::string_view FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

}  // namespace

void SplitReplyPaths(const std::vector<std::string>& paths, std::string* directory, std::vector<std::string>* names) {
  directory->clear();
  names->clear();
  if (paths.empty()) return;
  const std::string_view folder = FolderOf(paths.front());
  bool oneFolder = true;
  for (const std::string& p : paths) oneFolder = oneFolder && FolderOf(p) == folder;
  if (!oneFolder) {
    // Joined to an empty folder a full path stays itself.
    *names = paths;
    return;
  }
  *directory = std::string(folder);
  for (const std::string& p : paths) names->push_back(p.substr(folder.size()));
}

// ---- the dialog programs

namespace {

// A file dialog's starting point: the folder (with a '/' so that the dialog opens inside it) and the name.
std::string StartPath(const std::string& folder, const std::string& file) {
  std::string out = qzosToSystemText(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  return out + qzosToSystemText(file);
}

}  // namespace

std::string FindDialogProgram() {
  if (!HaveDesktop()) return {};
  for (const char* program : {"zenity", "kdialog"})
    if (InPath(program)) return program;
  return {};
}

std::vector<std::string> DialogArguments(const std::string& program, const FileRequestSpec& spec) {
  const std::vector<std::string> extensions = PatternExtensions(spec.pattern);
  const std::string start = StartPath(spec.path, spec.file);
  std::vector<std::string> a{program};
  if (program == "zenity") {
    a.push_back("--file-selection");
    a.push_back("--title=" + qzosToSystemText(spec.title));
    if (spec.mode == 1) {
      a.push_back("--multiple");
      a.push_back("--separator=\n");
    }
    if (spec.mode == 2) {
      a.push_back("--save");
      a.push_back("--confirm-overwrite");
    }
    if (!start.empty()) a.push_back("--filename=" + start);
    if (!extensions.empty() && spec.mode != 2) {
      std::string filter = "--file-filter=";
      for (std::size_t i = 0; i < extensions.size(); ++i) filter += (i ? " " : "") + CaseFreeGlob(extensions[i]);
      a.push_back(filter);
    }
    return a;
  }
  // kdialog: the starting point, then the filter, as positional arguments after "--".
  a.push_back("--title");
  a.push_back(qzosToSystemText(spec.title));
  a.push_back(spec.mode == 2 ? "--getsavefilename" : "--getopenfilename");
  if (spec.mode == 1) {
    a.push_back("--multiple");
    a.push_back("--separate-output");
  }
  a.push_back("--");
  a.push_back(start.empty() ? "." : start);
  std::string filter;
  for (std::size_t i = 0; i < extensions.size(); ++i) filter += (i ? " " : "") + CaseFreeGlob(extensions[i]);
  if (!filter.empty()) a.push_back(filter);
  return a;
}

std::vector<std::string> DialogArguments(const std::string& program, const PathRequestSpec& spec) {
  std::string start = qzosToSystemText(spec.path);
  if (program == "zenity") {
    std::vector<std::string> a{program, "--file-selection", "--directory", "--title=" + qzosToSystemText(spec.title)};
    if (!start.empty()) a.push_back("--filename=" + (start.back() == '/' ? start : start + "/"));
    return a;
  }
  return {
      program, "--title", qzosToSystemText(spec.title), "--getexistingdirectory", "--", start.empty() ? "." : start};
}

std::vector<std::string> DialogArguments(const std::string& program, const StringRequestSpec& spec) {
  const std::string title = qzosToSystemText(spec.title), text = qzosToSystemText(spec.text);
  const std::string start = qzosToSystemText(spec.defaultText);
  if (program == "zenity") {
    std::vector<std::string> a{program, "--entry", "--no-markup", "--title=" + title, "--text=" + text};
    if (spec.password) a.push_back("--hide-text");
    a.push_back("--entry-text=" + start);
    return a;
  }
  if (spec.password) return {program, "--title", title, "--password", text};
  return {program, "--title", title, "--inputbox", text, "--", start};
}

namespace {

// Keeps the program's windows painted while a dialog runs: window events go on as usual, input is dropped.
void PumpWhileDialogRuns() {
  Platform& p = platform();
  if (!p.events) return;
  OsEvent ev;
  while (p.events->poll(ev)) {
    switch (ev.kind) {
      case OsEventKind::MouseButton:
      case OsEventKind::MouseMotion:
      case OsEventKind::Wheel:
      case OsEventKind::KeyDown:
      case OsEventKind::KeyUp:
      case OsEventKind::Text:
      case OsEventKind::DropBegin:
      case OsEventKind::DropFile:
      case OsEventKind::DropComplete: break;
      default: TranslateEvent(ev); break;
    }
  }
  if (p.win) PresentDirtyWindows();
}

int RunDialog(const std::vector<std::string>& args, std::string* output) {
  return RunProgram(args, {}, output, PumpWhileDialogRuns);
}

constexpr std::size_t kMaxLabels = 32;

// The paths of a typed or scripted answer: one, or (`tabs`) several separated by tabs; empty ones are left out.
void AppendPaths(std::string_view text, bool tabs, std::vector<std::string>* paths) {
  for (;;) {
    const std::size_t tab = tabs ? text.find('\t') : std::string_view::npos;
    if (!text.substr(0, tab).empty()) paths->emplace_back(text.substr(0, tab));
    if (tab == std::string_view::npos) return;
    text.remove_prefix(tab + 1);
  }
}

// The button number for the i-th label (0-based): 1, 2, ... and 0 for the last.
int AnswerFor(std::size_t index, std::size_t count) { return index + 1 == count ? 0 : static_cast<int>(index + 1); }

// -- QZ_REQUESTER_SCRIPT

class ScriptedRequesters final : public RequesterBackend {
 public:
  int message(const std::string&, const std::string&, const std::vector<std::string>& labels, int,
              int* button) override {
    std::string line;
    if (!next(&line)) return -1;
    *button = 0;
    if (line.rfind("button ", 0) == 0) {
      const long n = std::strtol(line.c_str() + 7, nullptr, 10);
      if (n >= 1 && static_cast<std::size_t>(n) <= labels.size())
        *button = AnswerFor(static_cast<std::size_t>(n - 1), labels.size());
    }
    return 0;
  }
  int file(const FileRequestSpec& spec, RequestAnswer* answer) override {
    std::string line;
    if (!next(&line)) return -1;
    if (line.rfind("file ", 0) == 0) {
      answer->ok = true;
      answer->paths = {line.substr(5)};
    } else if (line.rfind("files ", 0) == 0) {
      AppendPaths(std::string_view(line).substr(6), true, &answer->paths);
      // A requester for one file takes the first.
      if (spec.mode != 1 && answer->paths.size() > 1) answer->paths.resize(1);
      answer->ok = !answer->paths.empty();
    }
    return 0;
  }
  int path(const PathRequestSpec&, RequestAnswer* answer) override {
    std::string line;
    if (!next(&line)) return -1;
    if (line.rfind("path ", 0) == 0) {
      answer->ok = true;
      answer->paths = {line.substr(5)};
    }
    return 0;
  }
  int string(const StringRequestSpec& spec, RequestAnswer* answer) override {
    std::string line;
    if (!next(&line)) return -1;
    if (line == "ok") {
      answer->ok = true;
      answer->text = qzosToSystemText(spec.defaultText);
    } else if (line.rfind("string ", 0) == 0 || line == "string") {
      answer->ok = true;
      // The text is typed into the field after its default has been selected and replaced.
      answer->text = line.size() > 7 ? line.substr(7) : std::string();
    }
    return 0;
  }
  const char* name() const override { return "script"; }

 private:
  // The next answer, or false when the script is absent or used up.
  static bool next(std::string* line) {
    RequesterScript& script = platform().requesterScript;
    if (!script.loaded) {
      script.loaded = true;
      if (const char* path = std::getenv("QZ_REQUESTER_SCRIPT"); path != nullptr && *path != '\0') {
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);) {
          if (!l.empty() && l.back() == '\r') l.pop_back();
          // A string answer is the rest of its line, as it stands; other lines may carry a comment.
          if (l.rfind("string ", 0) != 0) {
            const std::size_t hash = l.find('#');
            if (hash != std::string::npos) l.erase(hash);
            while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.pop_back();
          }
          if (!l.empty()) script.lines.push_back(l);
        }
      }
    }
    if (script.next >= script.lines.size()) return false;
    *line = script.lines[script.next++];
    return true;
  }
};

// -- The desktop: SDL's message box, the dialog programs for the rest

bool RealVideoDriver() {
  if (!platform().win || !platform().win->sdlVideo) return false;
  const char* d = SDL_GetCurrentVideoDriver();
  return d != nullptr && std::strcmp(d, "dummy") != 0 && std::strcmp(d, "offscreen") != 0;
}

class DesktopRequesters final : public RequesterBackend {
 public:
  int message(const std::string& title, const std::string& text, const std::vector<std::string>& labels, int icon,
              int* button) override {
    if (!RealVideoDriver()) return -1;
    const std::string utfTitle = qzosToSystemText(title), utfText = qzosToSystemText(text);
    std::vector<std::string> utfLabels;
    for (const auto& l : labels) utfLabels.push_back(qzosToSystemText(l));
    if (utfLabels.empty()) utfLabels.emplace_back("OK");
    std::vector<SDL_MessageBoxButtonData> buttons(utfLabels.size());
    for (std::size_t i = 0; i < utfLabels.size(); ++i) {
      buttons[i].flags = 0;
      buttons[i].buttonid = labels.empty() ? 0 : AnswerFor(i, labels.size());
      buttons[i].text = utfLabels[i].c_str();
    }
    buttons.front().flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    buttons.back().flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    SDL_MessageBoxData data{};
    // 0 and 4 ask for no icon, which SDL's box does not have: the note stands in. Unknown values are cautions.
    data.flags = icon == 2                             ? SDL_MESSAGEBOX_ERROR
                 : icon == 0 || icon == 1 || icon == 4 ? SDL_MESSAGEBOX_INFORMATION
                                                       : SDL_MESSAGEBOX_WARNING;
    data.title = utfTitle.c_str();
    data.message = utfText.c_str();
    data.numbuttons = static_cast<int>(buttons.size());
    data.buttons = buttons.data();
    int chosen = -1;
    if (SDL_ShowMessageBox(&data, &chosen) != 0) return -1;
    // Closing the box with its window's close control answers like the last button.
    *button = chosen < 0 ? 0 : chosen;
    used_ = "sdl";
    return 0;
  }
  int file(const FileRequestSpec& spec, RequestAnswer* answer) override {
    return run(DialogArguments(program(), spec), spec.mode == 1, answer);
  }
  int path(const PathRequestSpec& spec, RequestAnswer* answer) override {
    return run(DialogArguments(program(), spec), false, answer);
  }
  int string(const StringRequestSpec& spec, RequestAnswer* answer) override {
    const std::string prog = program();
    if (prog.empty()) return -1;
    std::string output;
    const int status = RunDialog(DialogArguments(prog, spec), &output);
    if (status < 0 || status > 1) return -1;
    used_ = prog;
    answer->ok = status == 0;
    if (!output.empty() && output.back() == '\n') output.pop_back();
    answer->text = output;
    return 0;
  }
  const char* name() const override { return used_.c_str(); }

 private:
  const std::string& program() {
    program_ = FindDialogProgram();
    return program_;
  }
  int run(const std::vector<std::string>& args, bool several, RequestAnswer* answer) {
    if (program_.empty()) return -1;
    std::string output;
    const int status = RunDialog(args, &output);
    // 0 chosen, 1 cancelled (both dialog programs); anything else did not show the dialog.
    if (status < 0 || status > 1) return -1;
    used_ = program_;
    answer->ok = status == 0;
    if (answer->ok) answer->paths = OutputLines(output);
    if (!several && answer->paths.size() > 1) answer->paths.resize(1);
    answer->ok = answer->ok && !answer->paths.empty();
    return 0;
  }
  std::string program_;
  std::string used_ = "sdl";  // what answered last, for the log
};

// -- The terminal: when both standard input and standard error are one

class ConsoleRequesters final : public RequesterBackend {
 public:
  ConsoleRequesters(std::istream& in, bool (*terminal)(), int echoFd) : in_(in), terminal_(terminal), echoFd_(echoFd) {}
  int message(const std::string& title, const std::string& text, const std::vector<std::string>& labels, int,
              int* button) override {
    if (!usable()) return -1;
    std::string prompt = title + "\n" + text + "\n";
    for (std::size_t i = 0; i < labels.size(); ++i) prompt += "  " + std::to_string(i + 1) + ") " + labels[i] + "\n";
    prompt += labels.empty() ? "[Return] " : "> ";
    std::string line;
    if (!ask(prompt, &line)) {
      *button = 0;
      return 0;
    }
    const long n = std::strtol(line.c_str(), nullptr, 10);
    *button = n >= 1 && static_cast<std::size_t>(n) <= labels.size() ? AnswerFor(n - 1, labels.size()) : 0;
    return 0;
  }
  int file(const FileRequestSpec& spec, RequestAnswer* answer) override {
    if (!usable()) return -1;
    std::string line;
    const char* what = spec.mode == 1 ? "Files (separated by tabs)" : spec.mode == 2 ? "Save as" : "File";
    if (ask(spec.title + "\n" + what + ": ", &line) && !line.empty()) {
      AppendPaths(line, spec.mode == 1, &answer->paths);
      answer->ok = !answer->paths.empty();
    }
    return 0;
  }
  int path(const PathRequestSpec& spec, RequestAnswer* answer) override {
    if (!usable()) return -1;
    std::string line;
    if (ask(spec.title + "\nFolder: ", &line) && !line.empty()) {
      answer->ok = true;
      answer->paths = {line};
    }
    return 0;
  }
  int string(const StringRequestSpec& spec, RequestAnswer* answer) override {
    if (!usable()) return -1;
    std::string line;
    const std::string shown = spec.password ? std::string() : " [" + spec.defaultText + "]";
    if (ask(spec.title + "\n" + spec.text + shown + ": ", &line, spec.password)) {
      answer->ok = true;
      // An empty line keeps the default.
      answer->text = line.empty() ? qzosToSystemText(spec.defaultText) : line;
    }
    return 0;
  }
  const char* name() const override { return "console"; }

 private:
  bool usable() const { return terminal_(); }
  // Turns the terminal's echo off for as long as it lives (nothing when the descriptor is no terminal).
  class EchoOff {
   public:
    explicit EchoOff(int fd) : fd_(fd) {
      if (tcgetattr(fd_, &saved_) != 0) return;
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
      if (!active_) return;
      tcsetattr(fd_, TCSAFLUSH, &saved_);
      qzosConsoleWrite(2, "\n");  // the Return that ended the line was not shown either
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

   private:
    int fd_;
    termios saved_{};
    bool active_ = false;
  };

  // The prompt (Latin-1) on standard error, then one line of input (not shown while it is typed when `hidden`);
  // false at its end.
  bool ask(const std::string& prompt, std::string* line, bool hidden = false) {
    qzosConsoleWrite(2, prompt);
    bool read = false;
    {
      std::optional<EchoOff> quiet;
      if (hidden) quiet.emplace(echoFd_);
      read = static_cast<bool>(std::getline(in_, *line));
    }
    if (!read) {
      in_.clear();
      return false;
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
  }
  std::istream& in_;
  bool (*terminal_)();
  int echoFd_;
};

bool StandardStreamsAreATerminal() { return isatty(0) == 1 && isatty(2) == 1; }

// -- Headless: nobody to ask

class NoRequesters final : public RequesterBackend {
 public:
  int message(const std::string&, const std::string& text, const std::vector<std::string>&, int, int* button) override {
    // The text reaches the console, and the answer is the last button's (cancel), so nothing waits.
    qzosConsoleWrite(2, text + "\n");
    *button = 0;
    return 0;
  }
  int file(const FileRequestSpec&, RequestAnswer*) override { return cancelled(); }
  int path(const PathRequestSpec&, RequestAnswer*) override { return cancelled(); }
  int string(const StringRequestSpec&, RequestAnswer*) override { return cancelled(); }
  const char* name() const override { return "none"; }

 private:
  static int cancelled() {
    qzosConsoleWrite(2, HaveDesktop() ? "Requester cancelled: install zenity or kdialog to show it.\n"
                                      : "Requester cancelled: no desktop to show it on.\n");
    return 0;
  }
};

}  // namespace

std::unique_ptr<RequesterBackend> MakeConsoleRequesters(std::istream& in, bool (*terminal)(), int echoFd) {
  return std::make_unique<ConsoleRequesters>(in, terminal, echoFd);
}

namespace {

// The back ends in the order they are asked (made at the first request, dropped at cleanup).
std::vector<std::unique_ptr<RequesterBackend>>& Backends() {
  auto& list = platform().requesters;
  if (list.empty()) {
    list.push_back(std::make_unique<ScriptedRequesters>());
    list.push_back(std::make_unique<DesktopRequesters>());
    list.push_back(MakeConsoleRequesters(std::cin, StandardStreamsAreATerminal));
    list.push_back(std::make_unique<NoRequesters>());
  }
  return list;
}

// Asks each back end in turn; the one that answered (the last one always does).
template <class Ask>
RequesterBackend& AskInTurn(Ask ask) {
  auto& list = Backends();
  for (auto& b : list)
    if (ask(*b) == 0) return *b;
  static NoRequesters fallback;
  ask(fallback);
  return fallback;
}

// -- QZ_REQUESTER_LOG: one line per requester shown, tab-separated, line breaks and tabs escaped.

std::string Escape(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

void LogLine(const std::vector<std::string>& fields) {
  const char* path = std::getenv("QZ_REQUESTER_LOG");
  if (path == nullptr || *path == '\0') return;
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + qzosToSystemText(Escape(fields[i]));
  line += '\n';
  if (FILE* f = std::fopen(path, "a")) {
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
}

// A reply's paths for the log, joined by (escaped) tabs; "cancel" when there is none.
std::string AnswerText(const RequestAnswer& answer) {
  if (!answer.ok) return "cancel";
  std::string out;
  for (std::size_t i = 0; i < answer.paths.size(); ++i) out += (i ? "\t" : "") + answer.paths[i];
  return out;
}

// The labels in order; false when there are more than a box has room for.
bool SplitLabels(const char* labels, std::vector<std::string>* out) {
  if (labels == nullptr) return true;
  std::string_view rest(labels);
  for (;;) {
    if (out->size() == kMaxLabels) return false;
    const std::size_t bar = rest.find('|');
    out->emplace_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) return true;
    rest.remove_prefix(bar + 1);
  }
}

std::string Text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

}  // namespace qz

using qz::platform;

int qzosSystemRequest(const char* title, const char* text, const char* labels, int icon) {
  std::vector<std::string> buttons;
  // A 33rd button has no place: the box cannot be shown, which the caller reports, rather than answering for a
  // box whose last buttons were dropped.
  if (!qz::SplitLabels(labels, &buttons)) return -1;
  int answer = 0;
  qz::RequesterBackend& by = qz::AskInTurn(
      [&](qz::RequesterBackend& b) { return b.message(qz::Text(title), qz::Text(text), buttons, icon, &answer); });
  qz::LogLine({"message", qz::Text(title), qz::Text(text), qz::Text(labels), std::to_string(answer), by.name()});
  return answer;
}

int qzosSystemRequestPlain(qzVmState* /*vm*/, const char* title, const char* text, const char* labels) {
  return qzosSystemRequest(title, text, labels, 0);
}

int qzosFileRequest(qzVmState* /*vm*/, const char* title, const char* pattern, int mode, const char* path,
                    const char* file, qzFileRequestReply* reply) {
  *reply = {};
  const qz::FileRequestSpec spec{qz::Text(title), qz::Text(pattern), mode, qz::Text(path), qz::Text(file)};
  qz::RequestAnswer answer;
  qz::RequesterBackend& by = qz::AskInTurn([&](qz::RequesterBackend& b) {
    answer = {};
    return b.file(spec, &answer);
  });
  qz::LogLine({"file", spec.title, spec.pattern, std::to_string(mode), qz::StartPath(spec.path, spec.file),
               qz::AnswerText(answer), by.name()});
  if (!answer.ok) return 0;
  // Paths come back in the file system's encoding; the folder and the names are brought to Latin-1 alike.
  std::vector<std::string> paths;
  for (const std::string& p : answer.paths) paths.push_back(qzosFromSystemText(p));
  qz::SplitReplyPaths(paths, &reply->directory, &reply->names);
  reply->ok = 1;
  return 0;
}

int qzosPathRequest(qzVmState* /*vm*/, const char* title, int /*mode*/, const char* path,
                    std::optional<std::string>* out) {
  out->reset();
  const qz::PathRequestSpec spec{qz::Text(title), qz::Text(path)};
  qz::RequestAnswer answer;
  qz::RequesterBackend& by = qz::AskInTurn([&](qz::RequesterBackend& b) {
    answer = {};
    return b.path(spec, &answer);
  });
  qz::LogLine({"path", spec.title, "", "", qzosToSystemText(spec.path), qz::AnswerText(answer), by.name()});
  if (answer.ok && !answer.paths.empty()) *out = qzosFromSystemText(answer.paths.front());
  return 0;
}

int qzosStringRequest(qzVmState* /*vm*/, const char* title, const char* text, const char* defaultText, int kind,
                      int maxLength, int password, std::string* buffer) {
  qz::StringRequestSpec spec{qz::Text(title), qz::Text(text), {}, kind, maxLength, password != 0};
  spec.defaultText = qz::DefaultStringText(qz::Text(defaultText), kind, maxLength);
  qz::RequestAnswer answer;
  qz::RequesterBackend& by = qz::AskInTurn([&](qz::RequesterBackend& b) {
    answer = {};
    return b.string(spec, &answer);
  });
  std::string result;
  if (answer.ok) {
    // What was typed goes through the field's filter one character at a time; a text the field gave back whole
    // (a dialog's) is filtered the same way from an empty field, which is how it was typed.
    result = qz::TypeIntoField("", qzosFromSystemText(answer.text), kind, maxLength);
    if (result.size() > 1024) result.resize(1024);
  }
  const std::string mode = std::to_string(kind) + "/" + std::to_string(maxLength) + (password ? "/password" : "");
  qz::LogLine({"string", spec.title, spec.text, spec.defaultText, mode,
               answer.ok ? (password ? "ok ****" : "ok " + result) : "cancel", by.name()});
  if (!answer.ok) return kErrUserAbort;
  *buffer = result;
  return 0;
}
