// Message boxes: scripted answers for tests, SDL's box on a real video driver, and a headless answer that never
// blocks a run without a person in front of it.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/qzos.h"
#include "platform/window_system.h"

namespace {

constexpr std::size_t kMaxLabels = 32;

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

// The button number the box answers for the i-th label (0-based): 1, 2, ... and 0 for the last.
int AnswerFor(std::size_t index, std::size_t count) { return index + 1 == count ? 0 : static_cast<int>(index + 1); }

// The next scripted answer, or false when the script is absent or used up.
bool NextScriptedAnswer(std::string* line) {
  qz::RequesterScript& script = qz::platform().requesterScript;
  if (!script.loaded) {
    script.loaded = true;
    if (const char* path = std::getenv("QZ_REQUESTER_SCRIPT"); path != nullptr && *path != '\0') {
      std::ifstream in(path);
      for (std::string l; std::getline(in, l);) {
        const std::size_t hash = l.find('#');
        if (hash != std::string::npos) l.erase(hash);
        while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.pop_back();
        if (!l.empty()) script.lines.push_back(l);
      }
    }
  }
  if (script.next >= script.lines.size()) return false;
  *line = script.lines[script.next++];
  return true;
}

// A scripted "button N" (1-based as shown, so N = count gives 0) or "ok".
int ScriptedAnswer(const std::string& line, std::size_t count) {
  if (line.rfind("button ", 0) == 0) {
    const long n = std::strtol(line.c_str() + 7, nullptr, 10);
    if (n < 1 || static_cast<std::size_t>(n) > count) return 0;
    return AnswerFor(static_cast<std::size_t>(n - 1), count);
  }
  return 0;
}

bool RealVideoDriver() {
  if (!qz::platform().win || !qz::platform().win->sdlVideo) return false;
  const char* d = SDL_GetCurrentVideoDriver();
  return d != nullptr && std::strcmp(d, "dummy") != 0 && std::strcmp(d, "offscreen") != 0;
}

int ShowSdlBox(const char* title, const char* text, const std::vector<std::string>& labels, int icon) {
  const std::string utfTitle = qzosToSystemText(title != nullptr ? title : "");
  const std::string utfText = qzosToSystemText(text != nullptr ? text : "");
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
  data.flags = icon == 2 ? SDL_MESSAGEBOX_ERROR : icon == 3 ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
  data.title = utfTitle.c_str();
  data.message = utfText.c_str();
  data.numbuttons = static_cast<int>(buttons.size());
  data.buttons = buttons.data();
  int chosen = -1;
  if (SDL_ShowMessageBox(&data, &chosen) != 0) return -1;
  // Closing the box without a button is the escape button's answer.
  return chosen < 0 ? 0 : chosen;
}

// One line per request: kind, title, text, labels and the answer, with line breaks and tabs escaped.
void LogRequest(const char* title, const char* text, const char* labels, int answer, const char* how) {
  const char* path = std::getenv("QZ_REQUESTER_LOG");
  if (path == nullptr || *path == '\0') return;
  auto escape = [](const char* s) {
    std::string out;
    for (const char* p = s != nullptr ? s : ""; *p != '\0'; ++p) {
      if (*p == '\n') out += "\\n";
      else if (*p == '\t') out += "\\t";
      else if (*p == '\\') out += "\\\\";
      else out += *p;
    }
    return qzosToSystemText(out);
  };
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "message\t%s\t%s\t%s\t%d\t%s\n", escape(title).c_str(), escape(text).c_str(),
                 escape(labels).c_str(), answer, how);
    std::fclose(f);
  }
}

}  // namespace

int qzosSystemRequest(const char* title, const char* text, const char* labels, int icon) {
  std::vector<std::string> buttons;
  // A 33rd button has no place: the box cannot be shown, which the caller reports, rather than answering for a
  // box whose last buttons were dropped.
  if (!SplitLabels(labels, &buttons)) return -1;
  std::string line;
  int answer = 0;
  const char* how = "none";
  if (NextScriptedAnswer(&line)) {
    answer = ScriptedAnswer(line, buttons.size());
    how = "script";
  } else if (RealVideoDriver() && (answer = ShowSdlBox(title, text, buttons, icon)) >= 0) {
    how = "sdl";
  } else {
    // Headless: the text reaches the console, and the answer is the last button's (cancel), so nothing waits.
    qzosConsoleWrite(2, std::string(text != nullptr ? text : "") + "\n");
    answer = 0;
  }
  LogRequest(title, text, labels, answer, how);
  return answer;
}

int qzosSystemRequestPlain(qzVmState* /*vm*/, const char* title, const char* text, const char* labels) {
  return qzosSystemRequest(title, text, labels, 0);
}
