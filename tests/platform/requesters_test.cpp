/*
 * Tests the requesters (message boxes, file, folder and text requests) through the qzos calls, and
 * the text rules beneath them directly. Answers come from a script file, a desktop dialog program,
 * or a console back end, and with none of these a request is cancelled or takes the last button.
 * The base fixture gives a test its own folder, script and log, and the log's last field tells
 * which source answered. Derived fixtures put fake zenity and kdialog programs first in PATH, or
 * replace the back ends with the console one reading a prepared stream. Scripts are written before
 * qzosInit, and console back ends are installed after it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "platform/platform.h"
#include "platform/qzos.h"
#include "platform/requesters.h"

namespace {

// Each test runs the requesters between qzosInit and qzosCleanup with its own script and log files.
class Requesters : public ::testing::Test {
 protected:
  void SetUp() override {
    char dirTemplate[] = "/tmp/qzreq-XXXXXX";
    // mkdtemp writes the final name over the X characters, which is why the template is a writable
    // array and not a pointer to a literal.
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir = dirTemplate;
    scriptPath = dir + "/answers";
    logPath = dir + "/log";
    setenv("QZ_REQUESTER_LOG", logPath.c_str(), 1);
    // Run from a terminal, the tests must not ask it: no requester here may wait for a person.
    if (isatty(0) == 1) {
      ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    }
    // A script named in the environment the tests were started from would otherwise supply answers
    // to tests that expect none.
    unsetenv("QZ_REQUESTER_SCRIPT");
  }
  // rmdir removes only an empty folder, so the files go first. Removing a file the test did not
  // create simply fails and does no harm.
  void TearDown() override {
    qzosCleanup();
    unsetenv("QZ_REQUESTER_LOG");
    unsetenv("QZ_REQUESTER_SCRIPT");
    std::remove(scriptPath.c_str());
    std::remove(logPath.c_str());
    rmdir(dir.c_str());
  }
  void Script(const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before the variable names it.
    std::ofstream(scriptPath) << text;
    setenv("QZ_REQUESTER_SCRIPT", scriptPath.c_str(), 1);
  }
  // Gives the whole log so far, or an empty string when no log file exists.
  std::string Log() {
    std::ifstream in(logPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir, scriptPath, logPath;
};

TEST_F(Requesters, ScriptedAnswersAreTakenInOrderAndNumberTheLastButtonZero) {
  Script("button 1\nbutton 3  # the last of three\nbutton 2\nok\n");
  ASSERT_EQ(qzosInit(), 0);
  EXPECT_EQ(qzosSystemRequest("T", "a", "Yes|Maybe|No", 0), 1);
  // Buttons count from 1 at the left, but the last one answers 0. For Yes|Maybe|No the results are
  // 1, 2 and 0, so the scripted "button 3" comes back as 0.
  EXPECT_EQ(qzosSystemRequest("T", "b", "Yes|Maybe|No", 0), 0);
  EXPECT_EQ(qzosSystemRequest("T", "c", "Yes|No", 0), 0);  // the second of two is the last
  EXPECT_EQ(qzosSystemRequest("T", "d", nullptr, 2), 0);
  // The script is used up: the headless answer is the last button's.
  EXPECT_EQ(qzosSystemRequestPlain(nullptr, "T", "e", "Yes|No"), 0);
  // One line per request with tabs between the fields: kind, title, text, buttons, answer and
  // source. A null button list leaves its field empty, and "none" marks the request made after the
  // script ran out.
  EXPECT_EQ(Log(),
            "message\tT\ta\tYes|Maybe|No\t1\tscript\n"
            "message\tT\tb\tYes|Maybe|No\t0\tscript\n"
            "message\tT\tc\tYes|No\t0\tscript\n"
            "message\tT\td\t\t0\tscript\n"
            "message\tT\te\tYes|No\t0\tnone\n");
}

TEST_F(Requesters, HeadlessBoxesPutTheirTextOnStandardErrorAndEscapeTheLog) {
  ASSERT_EQ(qzosInit(), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(qzosSystemRequest("CorvalunePlayer", "Out of memory!\nFile: x (line 3)", nullptr, 2), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Out of memory!\nFile: x (line 3)\n");
  // The line break inside the message is logged as a backslash and an n, so a request still takes
  // exactly one line; standard error got the real line break.
  EXPECT_EQ(Log(), "message\tCorvalunePlayer\tOut of memory!\\nFile: x (line 3)\t\t0\tnone\n");
}

TEST_F(Requesters, OutOfRangeScriptedButtonsAnswerAsTheLast) {
  // With three buttons, 9 is past the range, 0 is below it and the third line is no answer at all.
  // Each request still gets 0, the last button's number.
  Script("button 9\nbutton 0\nnonsense\n");
  ASSERT_EQ(qzosInit(), 0);
  EXPECT_EQ(qzosSystemRequest("T", "x", "A|B|C", 0), 0);
  EXPECT_EQ(qzosSystemRequest("T", "x", "A|B|C", 0), 0);
  EXPECT_EQ(qzosSystemRequest("T", "x", "A|B|C", 0), 0);
}

// A box has room for 32 buttons: with more it cannot be shown, and nothing is answered for it.
TEST_F(Requesters, ABoxOfMoreThanThirtyTwoButtonsCannotBeShown) {
  Script("button 32\nbutton 1\n");
  ASSERT_EQ(qzosInit(), 0);
  std::string labels = "B1";
  for (int i = 2; i <= 32; ++i) labels += "|B" + std::to_string(i);
  EXPECT_EQ(qzosSystemRequest("T", "x", labels.c_str(), 0), 0) << "32 buttons: the last answers 0";
  labels += "|B33";
  // Refusal is -1, which cannot be mistaken for an answer, since 0 already means the last button.
  EXPECT_EQ(qzosSystemRequest("T", "x", labels.c_str(), 0), -1);
  EXPECT_EQ(qzosSystemRequestPlain(nullptr, "T", "x", labels.c_str()), -1);
  // Had a refused box taken "button 1", the script would be empty here and this request would
  // answer 0, as the headless default does.
  EXPECT_EQ(qzosSystemRequest("T", "x", "A|B", 0), 1) << "the refused boxes took no scripted answer";
}

}  // namespace

namespace {

using qz::CaseFreeGlob;
using qz::DefaultStringText;
using qz::IsNumberText;
using qz::MatchesExtensions;
using qz::PatternExtensions;
using qz::TypeIntoField;

// A pattern is a list split at |. A part without a leading dot gets one, letter case is kept and
// empty parts are dropped. Wildcard patterns and the empty pattern give an empty list, which means
// no filtering.
TEST(RequesterRules, PatternsListExtensionsOrShowEveryFile) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {}},
      {"#?", {}},
      {"*.txt", {}},
      {"txt", {".txt"}},
      {"png|.JPG", {".png", ".JPG"}},
      {"png||gif", {".png", ".gif"}},
  };
  for (const auto& [pattern, want] : cases) EXPECT_EQ(PatternExtensions(pattern), want) << pattern;
}

TEST(RequesterRules, FiltersMatchExtensionsWhateverTheirCase) {
  EXPECT_EQ(CaseFreeGlob(".png"), "*.[pP][nN][gG]");
  EXPECT_EQ(CaseFreeGlob(".tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  // Letters become two-case sets, while characters special to a glob get a backslash so that they
  // match only themselves: * turns into \* and [ into \[.
  EXPECT_EQ(CaseFreeGlob(".a*[b]"), "*.[aA]\\*\\[[bB]\\]");
  const std::vector<std::string> txt = PatternExtensions("txt");
  EXPECT_TRUE(MatchesExtensions("notes.txt", txt));
  EXPECT_TRUE(MatchesExtensions("NOTES.TXT", txt));
  EXPECT_FALSE(MatchesExtensions("notes.txt.bak", txt));
  // The name must end in ".txt" with its dot, so a file called just "txt" does not match.
  EXPECT_FALSE(MatchesExtensions("txt", txt));
  EXPECT_TRUE(MatchesExtensions("anything", PatternExtensions("#?")));
}

TEST(RequesterRules, TheNumericFieldRefusesWhatIsNoNumber) {
  // Unfinished numbers such as "-", "." and "-." pass because the check also runs while a number
  // is being typed. A minus may stand only in front, one point is allowed, and plus signs and
  // exponents are refused.
  const std::pair<const char*, bool> numbers[] = {
      {"", false},  {"-", true},      {".", true},    {"-.", true},  {"12", true},   {"-1.5", true}, {"1.", true},
      {".5", true}, {"1.2.3", false}, {"--1", false}, {"1-", false}, {"12a", false}, {"+1", false},  {"1e5", false},
  };
  for (const auto& [text, want] : numbers) EXPECT_EQ(IsNumberText(text), want) << text;

  // In these cases kind 3 is the number field and kind 0 takes free text. A maxLength of 0 sets no
  // limit.
  struct Typing {
    const char* typed;
    int kind, maxLength;
    const char* field;
  };
  const Typing cases[] = {
      {"1.2.3", 3, 0, "1.23"},  // the second point is refused, the 3 after it is taken
      {"-", 3, 0, "-"},        {"12a4", 3, 0, "124"}, {"-.5", 3, 0, "-.5"},
      {"abcdef", 0, 3, "abc"}, {"12345", 3, 2, "12"}, {"a1b", 0, 0, "a1b"},
  };
  // A refused character is skipped and typing goes on: "12a4" loses the a and becomes "124". With
  // a limit of 2, "12345" stops at "12".
  for (const Typing& t : cases) EXPECT_EQ(TypeIntoField("", t.typed, t.kind, t.maxLength), t.field) << t.typed;
  // Typing on from a field that already holds text: a number goes on, a text that is none takes nothing more.
  EXPECT_EQ(TypeIntoField("-1", "2.-3.4", 3, 0), "-12.34");
  // The field already has a point, so the typed one is refused and only the 2 is added: "1.5"
  // becomes "1.52".
  EXPECT_EQ(TypeIntoField("1.5", ".2", 3, 0), "1.52");
  EXPECT_EQ(TypeIntoField("x", "12", 3, 0), "x");
}

TEST(RequesterRules, AVeryLongAnswerIsTypedCharacterByCharacterStill) {
  // A dialog may hand back megabytes; each character is judged against the field as it stands.
  std::string typed(3'000'000, '7');
  // The text now starts "7..x777". A number field takes the first point and refuses the second and
  // the x, at indexes 2 and 3, which is what the erase below takes out of the expected text.
  // Looking over the whole field again for each of three million characters would take trillions
  // of steps.
  typed[1] = '.';
  typed[2] = '.';
  typed[3] = 'x';
  std::string want = typed;
  want.erase(2, 2);
  EXPECT_EQ(TypeIntoField("", typed, 3, 0), want);
  EXPECT_EQ(TypeIntoField("", typed, 0, 0), typed);
}

TEST(RequesterRules, TheDefaultTextFollowsTheFieldsRules) {
  // A number field must not open with text that is no number, so both "abc" and the empty string
  // turn into "0". Free text is only cut to the length limit.
  EXPECT_EQ(DefaultStringText("abc", 3, 0), "0");
  EXPECT_EQ(DefaultStringText("", 3, 0), "0");
  EXPECT_EQ(DefaultStringText("-2.5", 3, 0), "-2.5");
  EXPECT_EQ(DefaultStringText("abcdef", 0, 4), "abcd");
  EXPECT_EQ(DefaultStringText("abc", 0, 0), "abc");
  EXPECT_EQ(DefaultStringText("", 0, 5), "");
}

TEST(RequesterRules, RepliesSplitIntoFolderAndNames) {
  std::string dir;
  std::vector<std::string> names;
  // A shared folder is split off with its trailing slash and the names are left bare. For a file
  // in the root the folder is "/" and not empty.
  qz::SplitReplyPaths({"/a.png"}, &dir, &names);
  EXPECT_EQ(dir, "/");
  EXPECT_EQ(names, std::vector<std::string>{"a.png"});
  qz::SplitReplyPaths({"/home/u/a.png", "/home/u/b c.png"}, &dir, &names);
  EXPECT_EQ(dir, "/home/u/");
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b c.png"}));
  // Files from several folders keep their whole paths.
  qz::SplitReplyPaths({"/home/u/a.png", "/tmp/b.png"}, &dir, &names);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(names, (std::vector<std::string>{"/home/u/a.png", "/tmp/b.png"}));
}

TEST_F(Requesters, ScriptedFileRequestsGiveFolderAndNames) {
  Script("file /tmp/in/a.png\nfiles /tmp/in/a.png\t/tmp/in/b.png\nfiles /x/a\t/y/b\ncancel\nfile /tmp/s\xC3\xA9.txt\n");
  ASSERT_EQ(qzosInit(), 0);
  // The one reply is reused for all requests, so a request must overwrite what the last one left;
  // after the cancel, names has to be empty although two were there before.
  qzFileRequestReply reply;
  // The number after the pattern is the mode: 0 opens one file, 1 allows several and 2 saves.
  ASSERT_EQ(qzosFileRequest(nullptr, "Open", "png", 0, "/tmp", nullptr, &reply), 0);
  EXPECT_EQ(reply.ok, 1);
  EXPECT_EQ(reply.directory, "/tmp/in/");
  EXPECT_EQ(reply.names, std::vector<std::string>{"a.png"});

  ASSERT_EQ(qzosFileRequest(nullptr, "Open", "png", 1, nullptr, nullptr, &reply), 0);
  EXPECT_EQ(reply.directory, "/tmp/in/");
  EXPECT_EQ(reply.names, (std::vector<std::string>{"a.png", "b.png"}));

  ASSERT_EQ(qzosFileRequest(nullptr, "Open", "", 1, nullptr, nullptr, &reply), 0);
  EXPECT_EQ(reply.directory, "");
  EXPECT_EQ(reply.names, (std::vector<std::string>{"/x/a", "/y/b"}));

  ASSERT_EQ(qzosFileRequest(nullptr, "Save", "", 2, "/tmp", "out.txt", &reply), 0);
  // Cancelling a file request is no error: the call still returns 0 and only ok tells the
  // difference.
  EXPECT_EQ(reply.ok, 0);
  EXPECT_TRUE(reply.names.empty());

  // A UTF-8 name comes back in Latin-1.
  ASSERT_EQ(qzosFileRequest(nullptr, "Save", "", 2, nullptr, nullptr, &reply), 0);
  EXPECT_EQ(reply.names, std::vector<std::string>{"s\xE9.txt"});

  // The fifth field is the starting point: a folder gets a trailing slash and a suggested name is
  // joined to it, as in /tmp/out.txt. Chosen paths stay in UTF-8 here although the reply is
  // Latin-1, and the tab between two files is escaped so that it does not start a new field.
  EXPECT_EQ(Log(),
            "file\tOpen\tpng\t0\t/tmp/\t/tmp/in/a.png\tscript\n"
            "file\tOpen\tpng\t1\t\t/tmp/in/a.png\\t/tmp/in/b.png\tscript\n"
            "file\tOpen\t\t1\t\t/x/a\\t/y/b\tscript\n"
            "file\tSave\t\t2\t/tmp/out.txt\tcancel\tscript\n"
            "file\tSave\t\t2\t\t/tmp/s\xC3\xA9.txt\tscript\n");
}

TEST_F(Requesters, ScriptedPathAndStringRequests) {
  Script("path /home/u\ncancel\nstring 1.2.3\nok\nstring  two  blanks # kept\ncancel\nstring abcdef\n");
  ASSERT_EQ(qzosInit(), 0);
  std::optional<std::string> folder;
  ASSERT_EQ(qzosPathRequest(nullptr, "Folder", 0, "/tmp", &folder), 0);
  EXPECT_EQ(folder, "/home/u");
  ASSERT_EQ(qzosPathRequest(nullptr, "Folder", 0, nullptr, &folder), 0);
  // The value from the first request must be gone, so that a cancelled request cannot be read as
  // the old folder.
  EXPECT_FALSE(folder.has_value());

  std::string text = "untouched";
  EXPECT_EQ(qzosStringRequest(nullptr, "T", "Number?", "7", 3, 0, 0, &text), 0);
  EXPECT_EQ(text, "1.23");  // typed: the second point is refused
  EXPECT_EQ(qzosStringRequest(nullptr, "T", "Number?", "abc", 3, 0, 0, &text), 0);
  EXPECT_EQ(text, "0");  // ok confirms the default, which for a number field must be one
  EXPECT_EQ(qzosStringRequest(nullptr, "T", "Name?", "", 0, 0, 0, &text), 0);
  // One blank separates the keyword from its text, so the second of the two blanks belongs to the
  // answer. A # is kept too, unlike after a button answer.
  EXPECT_EQ(text, " two  blanks # kept");  // the rest of the line, as it stands
  text = "untouched";
  // Unlike file and folder requests, a cancelled text request returns an error code, and the
  // caller's string is left as it was.
  EXPECT_EQ(qzosStringRequest(nullptr, "T", "Name?", "x", 0, 0, 0, &text), kErrUserAbort);
  EXPECT_EQ(text, "untouched");
  // The last number makes it a password field and the 4 before it limits its length, so "abcdef"
  // is cut to "abcd". The log shows one asterisk for each character kept.
  EXPECT_EQ(qzosStringRequest(nullptr, "T", "Secret", "", 0, 4, 1, &text), 0);
  EXPECT_EQ(text, "abcd");
  // The script is used up: nobody is asked, and nothing is made up.
  ::testing::internal::CaptureStderr();
  text = "untouched";
  // The default "x" is not used as an answer here: when nobody can be asked, the request counts as
  // cancelled.
  EXPECT_EQ(qzosStringRequest(nullptr, "T", "Name?", "x", 0, 0, 0, &text), kErrUserAbort);
  EXPECT_EQ(text, "untouched");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Requester cancelled"), std::string::npos);

  EXPECT_EQ(Log(),
            "path\tFolder\t\t\t/tmp\t/home/u\tscript\n"
            "path\tFolder\t\t\t\tcancel\tscript\n"
            "string\tT\tNumber?\t7\t3/0\tok 1.23\tscript\n"
            "string\tT\tNumber?\t0\t3/0\tok 0\tscript\n"
            "string\tT\tName?\t\t0/0\tok  two  blanks # kept\tscript\n"
            "string\tT\tName?\tx\t0/0\tcancel\tscript\n"
            "string\tT\tSecret\t\t0/4/password\tok ****\tscript\n"
            "string\tT\tName?\tx\t0/0\tcancel\tnone\n");
}

TEST_F(Requesters, WithoutAnswersEveryRequesterIsCancelledAtOnce) {
  ASSERT_EQ(qzosInit(), 0);
  ::testing::internal::CaptureStderr();
  qzFileRequestReply reply;
  ASSERT_EQ(qzosFileRequest(nullptr, "Open", "png", 1, nullptr, nullptr, &reply), 0);
  EXPECT_EQ(reply.ok, 0);
  std::optional<std::string> folder = "x";
  ASSERT_EQ(qzosPathRequest(nullptr, "Folder", 0, nullptr, &folder), 0);
  EXPECT_FALSE(folder.has_value());
  std::string text;
  EXPECT_EQ(qzosStringRequest(nullptr, "T", "Name?", "x", 0, 0, 0, &text), kErrUserAbort);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Requester cancelled"), std::string::npos) << err;
}

// Fake dialog programs first in PATH: each writes its arguments (NUL-separated) to a file and prints an answer.
// The platform is not started here: with DISPLAY set, SDL's start would reach for the session bus.
class DialogPrograms : public Requesters {
 protected:
  // The base fixture runs first because it creates the folder that bin and argvPath live in. PATH
  // keeps its old entries behind bin, so a fake wins over an installed program of the same name.
  void SetUp() override {
    Requesters::SetUp();
    bin = dir + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    argvPath = dir + "/argv";
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* display = std::getenv("DISPLAY");
    // An unset DISPLAY is kept apart from an empty one, so that TearDown can restore either state
    // exactly.
    oldDisplay = display ? std::optional<std::string>(display) : std::nullopt;
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    setenv("DISPLAY", ":77", 1);
  }
  // Runs in the reverse order of SetUp: the fakes and the argument file must be gone before the
  // base class can remove the folder, which has to be empty by then.
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    if (oldDisplay) setenv("DISPLAY", oldDisplay->c_str(), 1);
    else unsetenv("DISPLAY");
    for (const char* f : {"/zenity", "/kdialog"}) std::remove((bin + f).c_str());
    rmdir(bin.c_str());
    std::remove(argvPath.c_str());
    Requesters::TearDown();
  }
  // The fake program prints `answer` and ends with `status`.
  void Fake(const std::string& program, const std::string& answer, int status = 0) {
    const std::string path = bin + "/" + program;
    // The answer and the path stand in single quotes in the shell script, so neither may contain
    // one. The stream closes with this statement, which matters because Linux refuses to execute a
    // file still open for writing.
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > '" << argvPath
                        << "'\nprintf '%s' '" << answer << "'\nexit " << status << "\n";
    chmod(path.c_str(), 0755);
  }
  // Gives the arguments of the last run, with the program's path cut to its name, and deletes the
  // record. An empty result therefore means that no fake has run since the previous call.
  std::vector<std::string> Argv() {
    std::ifstream in(argvPath, std::ios::binary);
    std::vector<std::string> out;
    for (std::string a; std::getline(in, a, '\0');) out.push_back(a);
    if (!out.empty()) out.front() = out.front().substr(out.front().rfind('/') + 1);
    std::remove(argvPath.c_str());
    return out;
  }
  std::string bin, argvPath, oldPath;
  std::optional<std::string> oldDisplay;
};

TEST_F(DialogPrograms, ZenityGetsOneArgumentPerTextForEveryMode) {
  Fake("zenity", "/home/u/a.png\n");
  qzFileRequestReply reply;
  // The leading dash, quotes and shell substitutions must arrive unchanged inside one argument,
  // which they would not if a shell parsed the command line.
  const char* title = "-x \"q\" $(rm -rf /) `id`";
  ASSERT_EQ(qzosFileRequest(nullptr, title, "png|jpg", 0, "/home/u", "a.png", &reply), 0);
  EXPECT_EQ(Argv(),
            (std::vector<std::string>{"zenity", "--file-selection", std::string("--title=") + title,
                                      "--filename=/home/u/a.png", "--file-filter=*.[pP][nN][gG] *.[jJ][pP][gG]"}));
  EXPECT_EQ(reply.ok, 1);
  EXPECT_EQ(reply.directory, "/home/u/");
  EXPECT_EQ(reply.names, std::vector<std::string>{"a.png"});

  // Several paths come back one per line, matching the separator argument. The "#?" pattern shows
  // every file, so no filter argument is passed.
  Fake("zenity", "/home/u/a.png\n/home/u/b.png\n");
  ASSERT_EQ(qzosFileRequest(nullptr, "Open", "#?", 1, nullptr, nullptr, &reply), 0);
  EXPECT_EQ(Argv(),
            (std::vector<std::string>{"zenity", "--file-selection", "--title=Open", "--multiple", "--separator=\n"}));
  EXPECT_EQ(reply.names, (std::vector<std::string>{"a.png", "b.png"}));

  Fake("zenity", "/tmp/new.txt\n");
  ASSERT_EQ(qzosFileRequest(nullptr, "Save", "txt", 2, "/tmp", "new.txt", &reply), 0);
  EXPECT_EQ(Argv(), (std::vector<std::string>{"zenity", "--file-selection", "--title=Save", "--save",
                                              "--confirm-overwrite", "--filename=/tmp/new.txt"}));
  EXPECT_EQ(reply.names, std::vector<std::string>{"new.txt"});

  // Cancelled: status 1 and nothing printed.
  Fake("zenity", "", 1);
  ASSERT_EQ(qzosFileRequest(nullptr, "Open", "", 0, nullptr, nullptr, &reply), 0);
  EXPECT_EQ(reply.ok, 0);
  // Throws away the record of the cancelled run so that it cannot be taken for the next one.
  Argv();

  Fake("zenity", "/srv\n");
  std::optional<std::string> folder;
  ASSERT_EQ(qzosPathRequest(nullptr, "Where", 0, "/tmp", &folder), 0);
  EXPECT_EQ(Argv(), (std::vector<std::string>{"zenity", "--file-selection", "--directory", "--title=Where",
                                              "--filename=/tmp/"}));
  EXPECT_EQ(folder, "/srv");

  Fake("zenity", "12.5.6x\n");
  std::string text;
  // The prompt goes out in UTF-8 and the unusable default "abc" as 0. The answer then passes
  // through the typing rules: "12.5.6x" loses its second point and the x and becomes "12.56".
  ASSERT_EQ(qzosStringRequest(nullptr, "-t", "Amount \xE9?", "abc", 3, 0, 0, &text), 0);
  EXPECT_EQ(Argv(), (std::vector<std::string>{"zenity", "--entry", "--no-markup", "--title=-t",
                                              "--text=Amount \xC3\xA9?", "--entry-text=0"}));
  EXPECT_EQ(text, "12.56");

  Fake("zenity", "pw\n");
  ASSERT_EQ(qzosStringRequest(nullptr, "T", "Password", "", 0, 0, 1, &text), 0);
  EXPECT_EQ(Argv(), (std::vector<std::string>{"zenity", "--entry", "--no-markup", "--title=T", "--text=Password",
                                              "--hide-text", "--entry-text="}));
  EXPECT_EQ(text, "pw");
  EXPECT_NE(Log().find("\tzenity\n"), std::string::npos);
}

TEST_F(DialogPrograms, KdialogIsTheSecondChoice) {
  Fake("kdialog", "/home/u/a.png\n");
  qzFileRequestReply reply;
  // With kdialog the start folder and the filter are plain arguments. They follow "--", so a text
  // that begins with a dash is not read as an option.
  ASSERT_EQ(qzosFileRequest(nullptr, "-Open", "png", 1, "/home/u", nullptr, &reply), 0);
  EXPECT_EQ(Argv(), (std::vector<std::string>{"kdialog", "--title", "-Open", "--getopenfilename", "--multiple",
                                              "--separate-output", "--", "/home/u/", "*.[pP][nN][gG]"}));
  EXPECT_EQ(reply.names, std::vector<std::string>{"a.png"});

  // The fake keeps printing the same path from here on, so these later calls are checked by their
  // arguments alone. Without a start folder "." is passed.
  ASSERT_EQ(qzosFileRequest(nullptr, "Save", "", 2, nullptr, nullptr, &reply), 0);
  EXPECT_EQ(Argv(), (std::vector<std::string>{"kdialog", "--title", "Save", "--getsavefilename", "--", "."}));

  std::optional<std::string> folder;
  ASSERT_EQ(qzosPathRequest(nullptr, "Where", 0, nullptr, &folder), 0);
  EXPECT_EQ(Argv(), (std::vector<std::string>{"kdialog", "--title", "Where", "--getexistingdirectory", "--", "."}));

  std::string text;
  ASSERT_EQ(qzosStringRequest(nullptr, "T", "Name", "$(x)", 0, 0, 0, &text), 0);
  EXPECT_EQ(Argv(), (std::vector<std::string>{"kdialog", "--title", "T", "--inputbox", "Name", "--", "$(x)"}));
  // The password form gets no default text, so the arguments end with the prompt.
  ASSERT_EQ(qzosStringRequest(nullptr, "T", "Secret", "", 0, 0, 1, &text), 0);
  EXPECT_EQ(Argv(), (std::vector<std::string>{"kdialog", "--title", "T", "--password", "Secret"}));

  // With zenity there as well, zenity is asked.
  Fake("zenity", "/z\n");
  ASSERT_EQ(qzosPathRequest(nullptr, "Where", 0, nullptr, &folder), 0);
  EXPECT_EQ(Argv().front(), "zenity");
}

TEST_F(DialogPrograms, WithoutADesktopTheProgramsAreNotAsked) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  Fake("zenity", "/home/u/a.png\n");
  ::testing::internal::CaptureStderr();
  qzFileRequestReply reply;
  ASSERT_EQ(qzosFileRequest(nullptr, "Open", "", 0, nullptr, nullptr, &reply), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply.ok, 0);
  // The cancelled reply alone would not prove much; the missing record shows that the program was
  // never started.
  EXPECT_TRUE(Argv().empty());
}

}  // namespace

namespace {

bool AlwaysATerminal() { return true; }
bool NeverATerminal() { return false; }

// The terminal's back end alone, reading the given lines.
class ConsoleRequesters : public Requesters {
 protected:
  // The stream is used again within a test, and str() alone would leave an end-of-input flag set,
  // so clear() resets it. Replacing the list makes the console back end the only one to answer.
  void Use(const std::string& lines, bool (*terminal)() = AlwaysATerminal) {
    input.str(lines);
    input.clear();
    qz::platform().requesters.clear();
    qz::platform().requesters.push_back(qz::MakeConsoleRequesters(input, terminal));
  }
  // A member because the back end reads from this stream long after Use has returned.
  std::istringstream input;
};

TEST_F(ConsoleRequesters, AskOnStandardErrorAndReadOneLineEach) {
  ASSERT_EQ(qzosInit(), 0);
  // In order: button 2, a file, an empty line for the second file request, a folder, an empty line
  // that keeps the default, and "abc12", of which the number field takes "12". The last two
  // requests find the input at its end.
  Use("2\n/home/u/a.txt\n\n/srv\n\nabc12\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(qzosSystemRequest("Title", "Go on?", "Yes|Maybe|No", 0), 2);
  qzFileRequestReply reply;
  ASSERT_EQ(qzosFileRequest(nullptr, "Open", "", 0, nullptr, nullptr, &reply), 0);
  EXPECT_EQ(reply.directory, "/home/u/");
  EXPECT_EQ(reply.names, std::vector<std::string>{"a.txt"});
  ASSERT_EQ(qzosFileRequest(nullptr, "Open", "", 0, nullptr, nullptr, &reply), 0);
  EXPECT_EQ(reply.ok, 0);  // an empty line cancels
  std::optional<std::string> folder;
  ASSERT_EQ(qzosPathRequest(nullptr, "Where", 0, nullptr, &folder), 0);
  EXPECT_EQ(folder, "/srv");
  std::string text;
  ASSERT_EQ(qzosStringRequest(nullptr, "T", "Count", "7", 3, 0, 0, &text), 0);
  EXPECT_EQ(text, "7");  // an empty line keeps the default
  ASSERT_EQ(qzosStringRequest(nullptr, "T", "Count", "7", 3, 0, 0, &text), 0);
  EXPECT_EQ(text, "12");
  // At the end of the input: cancelled, and a box takes its last button.
  EXPECT_EQ(qzosStringRequest(nullptr, "T", "Count", "7", 3, 0, 0, &text), kErrUserAbort);
  EXPECT_EQ(qzosSystemRequest("Title", "Again?", "Yes|No", 0), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Title\nGo on?\n  1) Yes\n  2) Maybe\n  3) No\n> "), std::string::npos) << err;
  EXPECT_NE(err.find("Count [7]: "), std::string::npos) << err;
  EXPECT_NE(Log().find("message\tTitle\tGo on?\tYes|Maybe|No\t2\tconsole\n"), std::string::npos);
}

// A line of input that notes, at the moment it is read, whether the terminal `fd` echoes what is typed.
class EchoWatchingInput final : public std::streambuf {
 public:
  EchoWatchingInput(int fd, std::string line) : fd_(fd), line_(std::move(line)) {}
  std::vector<bool> echoAtRead;

 protected:
  // Called when the reader needs text and none is buffered, so the echo state is noted just before
  // the line is handed over. The buffer points into line_, which must not be empty, and a second
  // call reports the end of input.
  int_type underflow() override {
    if (served_) return traits_type::eof();
    termios t{};
    echoAtRead.push_back(tcgetattr(fd_, &t) == 0 && (t.c_lflag & ECHO) != 0);
    served_ = true;
    setg(line_.data(), line_.data(), line_.data() + line_.size());
    return traits_type::to_int_type(line_.front());
  }

 private:
  int fd_;
  std::string line_;
  bool served_ = false;
};

// A descriptor that cannot be queried counts as not echoing.
bool EchoOn(int fd) {
  termios t{};
  return tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

TEST_F(ConsoleRequesters, APasswordIsNotShownWhileItIsTyped) {
  // A pseudo-terminal gives the test a real echo setting to watch without touching the one it was
  // started from. O_NOCTTY keeps it from becoming the controlling terminal, and the master has to
  // be unlocked before its other end can be opened.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_TRUE(EchoOn(terminal));
  ASSERT_EQ(qzosInit(), 0);
  for (const int password : {1, 0}) {
    EchoWatchingInput buffer(terminal, "secret\n");
    std::istream in(&buffer);
    qz::platform().requesters.clear();
    qz::platform().requesters.push_back(qz::MakeConsoleRequesters(in, AlwaysATerminal, terminal));
    ::testing::internal::CaptureStderr();
    std::string text;
    ASSERT_EQ(qzosStringRequest(nullptr, "Log in", "Password", "", 0, 0, password, &text), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "secret");
    // Hidden while a password is typed, shown for other texts, and the terminal as it was afterwards.
    EXPECT_EQ(buffer.echoAtRead, std::vector<bool>{password == 0}) << password;
    EXPECT_TRUE(EchoOn(terminal)) << password;
  }
  // The last back end still refers to a stream that ended with the loop body, so it is dropped
  // before anything else can ask it.
  qz::platform().requesters.clear();
  close(terminal);
  close(master);
}

TEST_F(ConsoleRequesters, AreNotUsedWithoutATerminal) {
  ASSERT_EQ(qzosInit(), 0);
  // A usable line is waiting, but the terminal check says no. The request is therefore cancelled,
  // and the log names no source for it.
  Use("/home/u/a.txt\n", NeverATerminal);
  ::testing::internal::CaptureStderr();
  qzFileRequestReply reply;
  ASSERT_EQ(qzosFileRequest(nullptr, "Open", "", 0, nullptr, nullptr, &reply), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply.ok, 0);
  EXPECT_NE(Log().find("\tcancel\tnone\n"), std::string::npos);
}

}  // namespace
