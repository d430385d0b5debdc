#include "player/startup.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/memory.h"
#include "graphics/startup_displays.h"
#include "libs/events/raw_queue.h"
#include "platform/qzos.h"
#include "player/libraries.h"
#include "player/options.h"
#include "player/preload.h"
#include "runtime/files/file_layer.h"
#include "runtime/reader/applet.h"
#include "runtime/road/command_errors.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/commands.h"
#include "runtime/road/libraries.h"
#include "runtime/road/messages.h"
#include "runtime/road/option_tags.h"
#include "runtime/utility.h"
#include "vm/api.h"
#include "vm/call.h"

qzTempFile* gTempFiles = nullptr;

namespace {

// The record lies once in the executable's constant data, so a tool can find it and patch the offset field.
extern "C" __attribute__((used)) volatile const unsigned char qzAppletOffsetRecord[kQzAppletRecordSize] = {
    'B', 'r', 'a',  'c',  'k',  'e',  'n',  'm',  'o',  'o',  'r',  'w',  'o',  'r',  'k',
    's', ' ', 'E',  'n',  't',  'e',  'r',  't',  'a',  'i',  'n',  'm',  'e',  'n',  't',
    0,   0,   0xDE, 0xAD, 0xC0, 0xDE, 0xC0, 0xDE, 0xCA, 0xFE, 0xC0, 0xCA, 0xC0, 0x1A, 0};

bool CopyPath(char (&field)[kQzPathSize], std::string_view path) {
  if (path.size() >= kQzPathSize) return false;  // never cut a path: a cut one names another file
  std::memcpy(field, path.data(), path.size());
  field[path.size()] = '\0';
  return true;
}

// Steps 8 to 13: the executable's path, the arguments, the applet, the configuration file and the options.
int ReadOptions(int argc, char** argv, qzCmdLineConfig* config, qzAppletInfo* applet) {
  qzOptionArray options;
  if (!qzosGetProgramPath(argc, argv, config->executablePath)) config->executablePath[0] = '\0';

  // Names from the system become Latin-1 once, here. The system never starts this player with stored
  // arguments, so argv is always the option source.
  std::vector<std::string> words;
  words.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) words.push_back(qzosFromSystemText(argv[i]));
  std::vector<std::string_view> views(words.begin(), words.end());
  if (int rc = ParseArguments(views, options, config)) return rc;

  const char* document = nullptr;
  if (!options[kOptFileName].set) document = qzosGetOpenedDocument();
  if (options[kOptFileName].set || document != nullptr) {
    std::string_view path = options[kOptFileName].set ? std::string_view(options[kOptFileName].value) : document;
    if (!CopyPath(config->appletPath, path)) {
      SetErrorText(std::string(path).c_str());
      return kErrCannotReadFile;
    }
    if (options[kOptCompile].set && !CopyPath(config->compileTarget, options[kOptCompile].value)) {
      SetErrorText(options[kOptCompile].value.c_str());
      return kErrCannotReadFile;
    }
  }
  if (gAppletOffset != 0) {
    std::memcpy(config->appletPath, config->executablePath, sizeof config->appletPath);
  } else if (!options[kOptFileName].set && document == nullptr) {
    return kErrUserAbort;
  }

  // The configuration file: beside a stand-alone applet; for an appended applet, named after the executable in
  // the folder that stands in for the bundle's resources.
  std::string iniPath;
  if (gAppletOffset != 0) {
    char folder[QZOS_PATH_MAX];
    if (!qzosGetBundlePath(folder)) folder[0] = '\0';
    std::string name = ConfigFileName(FindFilePart(std::string_view(config->executablePath)));
    if (!qzosJoinPath(folder, name)) return 0;
    iniPath = folder;
  } else {
    iniPath = ConfigFileName(config->appletPath);
  }
  if (int rc = ReadConfigFile(iniPath.c_str(), options, config)) return rc;
  return ApplyOptions(config, options, applet);
}

// Steps 16 and 17: the configuration records in the registry, the include-level table and "_g".
struct AppletJob {
  qzCmdLineConfig* config;
  qzAppletInfo* applet;
  int rc;
};

// ReadApplet and LoadScriptChunk as one protected call: their VM allocations may raise.
int ReadAndLoadApplet(qzVmState* vm, qzCmdLineConfig* config, qzAppletInfo* applet) {
  AppletJob job{config, applet, 0};
  const int rc = VmRunGuarded(
      vm,
      [](qzVmState* L, void* data) {
        auto* j = static_cast<AppletJob*>(data);
        j->rc = ReadApplet(L, j->config, j->applet, AddTempFile);
        if (j->rc == 0) j->rc = LoadScriptChunk(L, j->config, j->applet);
      },
      &job);
  return rc != 0 ? rc : job.rc;
}

int OpenLibrariesGuarded(qzVmState* vm) {
  int opened = 0;
  const int rc = VmRunGuarded(
      vm, [](qzVmState* L, void* out) { *static_cast<int*>(out) = OpenLibraries(L); }, &opened);
  return rc != 0 ? rc : opened;
}

// Shutdown as the way out of start-up: from the moment the VM exists, RunPlayer leaves through ShutdownPlayer
// exactly once, whichever way it leaves, and shutdown reports the code given to Report (0 when none was).
class ShutdownOnExit {
 public:
  ShutdownOnExit(qzVmState* vm, qzMemoryPtr<qzCmdLineConfig> config, qzMemoryPtr<qzAppletInfo> applet)
      : vm_(vm), config_(std::move(config)), applet_(std::move(applet)) {}
  ShutdownOnExit(const ShutdownOnExit&) = delete;
  ShutdownOnExit& operator=(const ShutdownOnExit&) = delete;
  ~ShutdownOnExit() { ShutdownPlayer(code_, vm_, config_.release(), applet_.release()); }

  // Start-up ends with `code`; the result is RunPlayer's own (always 0).
  int Report(int code) {
    code_ = code;
    return 0;
  }

 private:
  int code_ = 0;
  qzVmState* vm_;
  qzMemoryPtr<qzCmdLineConfig> config_;
  qzMemoryPtr<qzAppletInfo> applet_;
};

// Deletes the temporary files and empties their list.
void DeleteTempFiles() {
  while (gTempFiles != nullptr) {
    qzTempFile* node = gTempFiles;
    gTempFiles = node->next;
    qzosDeleteFile(node->path);
    FreeMemory(node->path);
    FreeMemory(node);
  }
}

void PrepareRegistry(qzVmState* vm, qzCmdLineConfig* config, qzAppletInfo* applet) {
  VmSetRegistryPointer(vm, "applet", applet);
  VmSetRegistryPointer(vm, "clargs", config);
  VmPushString(vm, "inclevels");
  VmNewTable(vm);
  VmPushString(vm, "count");
  VmPushNumber(vm, 0);
  VmRawSet(vm, -3);
  VmRawSet(vm, kVmRegistryIndex);
  VmPushString(vm, "_g");
  VmPushValue(vm, kVmGlobalsIndex);
  VmRawSet(vm, kVmGlobalsIndex);
  VmSetTop(vm, 0);
}

}  // namespace

uint32_t ReadAppletOffsetRecord() {
  unsigned char record[kQzAppletRecordSize];
  for (int i = 0; i < kQzAppletRecordSize; ++i) record[i] = qzAppletOffsetRecord[i];
  const unsigned char* f = record + kQzAppletRecordOffsetField;
  return (uint32_t{f[0]} << 24) | (uint32_t{f[1]} << 16) | (uint32_t{f[2]} << 8) | uint32_t{f[3]};
}

int AddTempFile(const char* path) {
  auto node = AllocRecord<qzTempFile>();
  if (!node) return kErrOutOfMemory;
  node->path = DuplicateText(path, std::strlen(path));
  if (node->path == nullptr) return kErrOutOfMemory;
  node->next = gTempFiles;
  gTempFiles = node.release();
  return 0;
}

int RunMainChunk(qzVmState* vm) { return VmProtectedCall(vm, 0, 0, 0); }

int RunPlayer(int argc, char** argv) {
  // The appended applet's offset.
  uint32_t recordOffset = ReadAppletOffsetRecord();

  // The configuration records and the VM.
  qzMemoryPtr<qzCmdLineConfig> configRecord = AllocRecord<qzCmdLineConfig>();
  qzMemoryPtr<qzAppletInfo> appletRecord = AllocRecord<qzAppletInfo>();
  if (!configRecord || !appletRecord) {
    qzosConsoleWrite(1, "Not enough memory.\n");
    return 0;
  }
  InstallCommandRoad();
  qzVmState* vm = VmOpen();
  if (vm == nullptr) {
    qzosConsoleWrite(1, "Not enough memory.\n");
    return 0;
  }
  qzCmdLineConfig* config = configRecord.get();
  qzAppletInfo* applet = appletRecord.get();
  ShutdownOnExit shutdown(vm, std::move(configRecord), std::move(appletRecord));

  // The platform layer, and the message catalog beside the program.
  if (int rc = qzosInit()) return shutdown.Report(rc);
  qzosSetMainChunkRunner(RunMainChunk);
  LoadCatalog("PROGDIR:Corvalune.catalog");

  // Defaults.
  SetAppletDisplayDefaults(applet);
  config->masterVolume = 30;
  config->exeTypeBits = 0x200;
  gAppletOffset = recordOffset != kQzNoAppletAppended ? recordOffset : 0;

  // Options, the applet's name and its configuration file.
  if (int rc = ReadOptions(argc, argv, config, applet)) return shutdown.Report(rc);

  // An appended applet is always quiet.
  if (gAppletOffset != 0) config->quiet = 1;
  SetRuntimeOption(kQzTagQuiet, config->quiet);
  // The raw event queue.
  if (int rc = CreateEventQueue()) return shutdown.Report(rc);

  // Registry and globals.
  try {
    PrepareRegistry(vm, config, applet);
  } catch (const qzVmError& e) {
    return shutdown.Report(e.code);
  }

  // The eighteen libraries in their fixed order (as a protected call, so that a VM error there is reported), the
  // option setters and getters of the graphics and sound libraries, and the sound options.
  if (int rc = OpenLibrariesGuarded(vm)) return shutdown.Report(rc);
  if (int rc = RegisterOptionHandlers()) return shutdown.Report(rc);
  SetRuntimeOptions(nullptr, {{kQzTagNoSound, config->noSound}, {kQzTagMasterVolume, config->masterVolume}});

  // Developer dumps end start-up without reading an applet.
  if (config->private1 != nullptr || config->private2 != nullptr) {
    if (config->private1 != nullptr) DumpCommandNames(config->private1);
    if (config->private2 != nullptr) DumpConstantNames(vm, config->private2);
    return shutdown.Report(0);
  }

  // The applet and its chunk; COMPILE is refused once the chunk has loaded.
  if (int rc = ReadAndLoadApplet(vm, config, applet)) return shutdown.Report(rc);
  if (config->compileRequested) return shutdown.Report(kErrCompilationNotPossible);

  // The declared objects and displays, then the windows. Both run their commands as protected calls, so a VM
  // error inside them is reported like any other error.
  if (int rc = PreloadObjects(vm, config, applet)) return shutdown.Report(rc);
  if (int rc = RunProtectedCommand(vm, [applet](qzVmState* L) { return OpenStartupDisplays(L, applet); }))
    return shutdown.Report(rc);

  // The script itself, with its errors located in its own files.
  SetRuntimeOption(kQzTagLineMapping, 1);
  return shutdown.Report(qzosRunMainChunk(vm));
}

int ShutdownPlayer(int code, qzVmState* vm, qzCmdLineConfig* configRecord, qzAppletInfo* appletRecord) {
  // Both records are shutdown's from here; each goes at its place in the order below.
  qzMemoryPtr<qzCmdLineConfig> config(configRecord);
  qzMemoryPtr<qzAppletInfo> applet(appletRecord);

  // Progress output ends.
  SetRuntimeOptions(nullptr, {{kQzTagPreloading, 0}, {kQzTagQuiet, config->quiet}});
  qzosEndStartupOutput();

  // The libraries' objects, in their fixed order.
  FreeLibraryObjects();

  // The script's options and the developer option copies.
  FreeScriptArguments(config.get());
  FreeMemory(config->private1);
  FreeMemory(config->private2);
  config->private1 = config->private2 = nullptr;

  // The pending error: on the console with DEBUGDEVICE, else in the error requester.
  ReportError(vm, code, config->debugDevice != 0);

  // The raw event queue with the data of every event still queued.
  FreeEventQueue();
  // The applet's lists and the VM.
  if (applet) {
    FreePreloadList(applet.get());
    FreeAppletLists(applet.get());
    applet.reset();
  }
  if (vm != nullptr) VmClose(vm);
  FreeOptionHandlers();
  FreeLibraryRecords();

  // Temporary files.
  DeleteTempFiles();

  // The configuration record and the platform layer, last.
  config.reset();
  FreeCatalog();
  qzosCleanup();
  return 0;
}
