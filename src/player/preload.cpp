#include "player/preload.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "base/ascii.h"
#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/gfx_cache.h"
#include "platform/qzos.h"
#include "runtime/files/file_layer.h"
#include "runtime/reader/applet.h"
#include "runtime/reader/config.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/option_tags.h"
#include "runtime/utility.h"
#include "vm/api.h"
#include "vm/call.h"

namespace {

constexpr const char* kNoFunction = "----";

struct ProtectedJob {
  int (*body)(qzVmState*, void*);
  void* data;
  int result;
};

int TrampolineCommand(qzVmState* L) {
  auto* job = static_cast<ProtectedJob*>(VmToUserdata(L, 1));
  job->result = job->body(L, job->data);
  return 0;
}

const char* CommandName(uint32_t type) {
  switch (type) {
    case kQzPreloadBGPic: return "LoadBGPic";
    case kQzPreloadBrush: return "LoadBrush";
    case kQzPreloadAnim: return "LoadAnim";
    case kQzPreloadMusic: return "OpenMusic";
    case kQzPreloadSample: return "LoadSample";
    case kQzPreloadButton: return "CreateButton";
    case kQzPreloadKeyDown: return "CreateKeyDown";
    case kQzPreloadSprite: return "LoadSprite";
    case kQzPreloadFile: return "OpenFile";
    case kQzPreloadFont: return "OpenFont";
    case kQzPreloadDisplay: return "CreateDisplay";
    default: return nullptr;
  }
}

bool IsPicture(uint32_t type) { return type == kQzPreloadBrush || type == kQzPreloadAnim || type == kQzPreloadSprite; }

qzPictureRecord* PictureOf(const qzPreloadObject* o) {
  return IsPicture(o->type) ? static_cast<qzPictureRecord*>(o->record) : nullptr;
}

void SetFunctionName(const char* name) { CopyTextCut(gErrorState.functionName, sizeof gErrorState.functionName, name); }

// The command line's display flags and scale size reach every declared display, except the flags the
// display decided itself; a flag is never cleared.
void ApplyCommandLineDisplaySettings(const qzAppletInfo* applet) {
  for (qzPreloadObject* o = applet->preloadList; o != nullptr; o = o->next) {
    if (o->type != kQzPreloadDisplay || o->record == nullptr) continue;
    auto* d = static_cast<qzDisplayDesc*>(o->record);
    d->flags |= applet->displayFlags & ~d->flagMask;
    if (d->scaleWidth == 0) d->scaleWidth = applet->scaleWidth;
    if (d->scaleHeight == 0) d->scaleHeight = applet->scaleHeight;
  }
}

// Repeated declarations of one picture file decode it once. The first keeps its picture in the graphics
// cache, the later ones take it from there.
void ShareRepeatedPictures(const qzAppletInfo* applet) {
  for (qzPreloadObject* first = applet->preloadList; first != nullptr; first = first->next) {
    qzPictureRecord* fr = PictureOf(first);
    if (fr == nullptr || first->name == nullptr || fr->cachedLoad != 0) continue;
    if (first->type != kQzPreloadBrush && fr->frames == 0) continue;
    for (qzPreloadObject* later = first->next; later != nullptr; later = later->next) {
      qzPictureRecord* lr = PictureOf(later);
      if (lr == nullptr || later->name == nullptr || !EqualNoCase(first->name, later->name)) continue;
      lr->cachedLoad = 1;
      fr->cache = 1;
      if (later->loadAlpha && !first->loadAlpha) fr->cacheAlpha = 1;
    }
  }
}

// The option table of a picture command (LoadBGPic, LoadBrush, LoadAnim, LoadSprite), on the stack top. The cache
// is keyed by the declared name: the name a picture is loaded from may be the window name of its data, which
// differs between two declarations of the same file.
void PushPictureOptions(qzVmState* L, const qzPreloadObject* o, const char* cacheKey) {
  VmNewTable(L);
  if (o->transparency != -1) SetFieldInt(L, "transparency", o->transparency);
  SetFieldInt(L, "loadalpha", static_cast<int32_t>(o->loadAlpha));
  const qzPictureRecord* r = PictureOf(o);
  if (r == nullptr) return;
  SetFieldInt(L, "width", r->width);
  SetFieldInt(L, "height", r->height);
  SetFieldInt(L, "x", r->x);
  SetFieldInt(L, "y", r->y);
  if (o->type == kQzPreloadBrush && r->globalAlpha != -1) SetFieldInt(L, "globalalpha", r->globalAlpha);
  if (o->type != kQzPreloadBrush) {
    SetFieldInt(L, "frames", r->frames);
    SetFieldInt(L, "fpr", r->framesPerRow);
  }
  if (o->type == kQzPreloadAnim) SetFieldInt(L, "fromdisk", r->fromDisk);
  if (r->cache == 1) {
    SetFieldString(L, "cache", cacheKey);
    SetFieldInt(L, "cachealpha", r->cacheAlpha);
  }
  if (r->cachedLoad == 1) SetFieldString(L, "cachedload", cacheKey);
}

// One declared object other than a display, made by its command.
int PreloadObject(qzVmState* L, const qzCmdLineConfig* config, const qzPreloadObject* o) {
  const char* command = CommandName(o->type);
  if (command == nullptr) return 0;  // the reader lists no other types
  SetRuntimeOption(kQzTagQuiet, 1);
  gErrorState.currentLine = o->sourceLine;
  if (o->type != kQzPreloadButton) SetFunctionName(command);

  // Data inside the applet is read through the window name of its bytes.
  std::string windowName;
  const char* name = o->name;
  if (o->dataSize != 0) {
    const char* host = o->sourcePath[0] != '\0' ? o->sourcePath : config->appletPath;
    const std::string_view declared = o->name != nullptr ? std::string_view(o->name) : std::string_view();
    try {
      windowName.resize(std::strlen(host) + declared.size() + 64);  // room for ":::chunk", the numbers and separators
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
    if (MakeChunkName(declared, windowName.data(), windowName.size(), o->dataOffset, o->dataSize, gAppletOffset,
                      host) == nullptr) {
      SetErrorText(o->name != nullptr ? o->name : "");
      return kErrCannotReadFile;
    }
    windowName.resize(std::strlen(windowName.c_str()));
    name = windowName.c_str();
  }
  const char* cacheKey = o->name != nullptr ? o->name : "";
  const int32_t id = static_cast<int32_t>(o->id);

  int rc = 0;
  switch (o->type) {
    case kQzPreloadBGPic:
    case kQzPreloadBrush:
    case kQzPreloadAnim:
    case kQzPreloadSprite:
      rc = RunProtectedCommand(L, [&](qzVmState* vm) {
        PushGlobalFunction(vm, command);
        VmPushNumber(vm, id);
        if (name != nullptr) VmPushString(vm, name);
        else VmPushNil(vm);
        PushPictureOptions(vm, o, cacheKey);
        return VmCall(vm, 3, 0);
      });
      break;
    case kQzPreloadMusic:
    case kQzPreloadSample:
    case kQzPreloadKeyDown:
      rc = RunProtectedCommand(L, [&](qzVmState* vm) {
        return RunScriptFunction(vm, command, 0, {qzScriptArg::Int(id), qzScriptArg::Text(name)});
      });
      break;
    case kQzPreloadButton: {
      // The corners are signed: a button may begin left of or above the display.
      qzButtonRecord b{};
      if (o->record != nullptr) b = *static_cast<const qzButtonRecord*>(o->record);
      rc = RunProtectedCommand(L, [&](qzVmState* vm) {
        return RunScriptFunction(vm, command, 0,
                                 {qzScriptArg::Int(id), qzScriptArg::Int(b.x1), qzScriptArg::Int(b.y1),
                                  qzScriptArg::Int(b.x2), qzScriptArg::Int(b.y2)});
      });
      break;
    }
    case kQzPreloadFile:
      rc = RunProtectedCommand(L, [&](qzVmState* vm) {
        return RunScriptFunction(vm, command, 0,
                                 {qzScriptArg::Int(id), qzScriptArg::Text(name), qzScriptArg::Unsigned(1005)});
      });
      break;
    case kQzPreloadFont:
      rc = RunProtectedCommand(L, [&](qzVmState* vm) {
        return RunScriptFunction(vm, command, 0,
                                 {qzScriptArg::Int(id), qzScriptArg::Text(name),
                                  qzScriptArg::Unsigned(static_cast<uint32_t>(o->transparency))});
      });
      break;
    default: break;
  }
  if (rc != 0) {
    gErrorState.currentLine = o->sourceLine;  // a raised error took the line of the command's frame, which has none
    return rc;
  }
  SetFunctionName(kNoFunction);
  return 0;
}

struct DisplayFlagKey {
  uint32_t flag;
  const char* key;
  int32_t value;
};
// The flags after "active" and "bgpic", in the order their keys are set.
constexpr DisplayFlagKey kDisplayFlagKeys[] = {
    {kQzDisplayHidden, "hidden", 1},           {kQzDisplayBorderless, "borderless", 1},
    {kQzDisplaySizeable, "sizeable", 1},       {kQzDisplayFixed, "fixed", 1},
    {kQzDisplayNoHide, "nohide", 1},           {kQzDisplayNoModeSwitch, "nomodeswitch", 1},
    {kQzDisplayAutoScale, "scalemode", 1},     {kQzDisplayLayerScale, "scalemode", 2},
    {kQzDisplaySmoothScale, "smoothscale", 1}, {kQzDisplayHidePointer, "hidepointer", 1},
    {kQzDisplayLayers, "layers", 1},           {kQzDisplayUseQuartz, "usequartz", 1},
    {kQzDisplayNoClose, "noclose", 1},
};

// One declared display, made by CreateDisplay with the table of its settings.
int PreloadDisplay(qzVmState* L, const qzAppletInfo* applet, const qzPreloadObject* o, bool bgpic1Declared) {
  SetRuntimeOption(kQzTagQuiet, 1);
  gErrorState.currentLine = o->sourceLine;
  SetFunctionName("CreateDisplay");
  if (o->record == nullptr) return kErrOutOfMemory;
  const auto* d = static_cast<const qzDisplayDesc*>(o->record);
  const bool desktop = applet->displayDesktop != 0 && o->id == 1;
  const int32_t width = desktop ? qzosGetAttr(nullptr, QZOS_ATTR_SCREENWIDTH) : d->width;
  const int32_t height = desktop ? qzosGetAttr(nullptr, QZOS_ATTR_SCREENHEIGHT) : d->height;

  const int rc = RunProtectedCommand(L, [&](qzVmState* vm) {
    PushGlobalFunction(vm, "CreateDisplay");
    VmPushNumber(vm, o->id);
    VmNewTable(vm);
    char title[kQzTitleSize];
    CopyTextCut(title, sizeof title, d->title);
    SetFieldString(vm, "title", title);
    SetFieldInt(vm, "x", d->x);
    SetFieldInt(vm, "y", d->y);
    if (d->scaleWidth != 0) SetFieldInt(vm, "scalewidth", d->scaleWidth);
    if (d->scaleHeight != 0) SetFieldInt(vm, "scaleheight", d->scaleHeight);
    if (d->flags & kQzDisplayActive) SetFieldInt(vm, "active", 1);
    if (d->flags & kQzDisplayUseBGPic) {
      SetFieldNumber(vm, "bgpic", d->bgpic);
    } else if (o->id == 1 && bgpic1Declared) {
      SetFieldInt(vm, "bgpic", 1);
    } else {
      SetFieldInt(vm, "width", width);
      SetFieldInt(vm, "height", height);
      SetFieldNumber(vm, "color", d->color);
    }
    for (const DisplayFlagKey& f : kDisplayFlagKeys)
      if (d->flags & f.flag) SetFieldInt(vm, f.key, f.value);
    if (desktop) SetFieldInt(vm, "private2", 1);
    if (d->dragRegionCount > 0)
      PushRegionTable(vm, "dragregion", static_cast<int>(std::min<uint32_t>(d->dragRegionCount, kQzMaxRegions)),
                      d->dragRegions);
    if (d->sizeRegionCount > 0)
      PushRegionTable(vm, "sizeregion", static_cast<int>(std::min<uint32_t>(d->sizeRegionCount, kQzMaxRegions)),
                      d->sizeRegions);
    return VmCall(vm, 2, 0);
  });
  if (rc != 0) {
    gErrorState.currentLine = o->sourceLine;
    return rc;
  }
  SetFunctionName(kNoFunction);
  return 0;
}

// The source name of the main chunk (the function on the stack top) as the error's chunk name.
void SetMainChunkName(qzVmState* L) {
  if (VmGetTop(L) < 1 || VmType(L, -1) != kVmTagFunction) return;
  qzVmDebugInfo ar{};
  VmPushValue(L, -1);
  VmGetInfo(L, ">S", &ar);
  if (ar.source != nullptr && ar.source[0] != '?' && ar.source[0] != '=')
    CopyTextCut(gErrorState.chunkName, sizeof gErrorState.chunkName, ar.source);
}

int PreloadAll(qzVmState* L, const qzCmdLineConfig* config, const qzAppletInfo* applet, bool bgpic1Declared) {
  for (const qzPreloadObject* o = applet->preloadList; o != nullptr; o = o->next)
    if (o->type != kQzPreloadDisplay)
      if (int rc = PreloadObject(L, config, o)) return rc;
  for (const qzPreloadObject* o = applet->preloadList; o != nullptr; o = o->next)
    if (o->type == kQzPreloadDisplay)
      if (int rc = PreloadDisplay(L, applet, o, bgpic1Declared)) return rc;
  return 0;
}

}  // namespace

int RunProtectedCommand(qzVmState* vm, int (*body)(qzVmState* vm, void* data), void* data) {
  const int top = VmGetTop(vm);
  ProtectedJob job{body, data, 0};
  int status = VmRunGuarded(
      vm,
      [](qzVmState* L, void* j) {
        VmPushCommand(L, TrampolineCommand, 0);
        VmPushPointer(L, j);
      },
      &job);
  if (status == 0) status = VmProtectedCall(vm, 1, 0, 0);
  VmSetTop(vm, top);
  return status != 0 ? status : job.result;
}

void PushRegionTable(qzVmState* vm, const char* key, int count, const qzRegion* regions) {
  VmPushString(vm, key);
  VmNewTable(vm);
  for (int i = 0; i < count; ++i) {
    const qzRegion& r = regions[i];
    VmNewTable(vm);
    SetFieldInt(vm, "type", r.type);
    SetFieldInt(vm, "x", r.x);
    SetFieldInt(vm, "y", r.y);
    SetFieldInt(vm, "width", r.width);
    SetFieldInt(vm, "height", r.height);
    VmRawSetIndex(vm, -2, i);
  }
  VmSetTable(vm, -3);
}

int PreloadObjects(qzVmState* vm, qzCmdLineConfig* config, qzAppletInfo* applet) {
  PrintStatus("Loading applet %s", config->appletPath);

  bool bgpic1Declared = false, display1Declared = false;
  for (const qzPreloadObject* o = applet->preloadList; o != nullptr; o = o->next) {
    if (o->type == kQzPreloadBGPic && o->id == 1) bgpic1Declared = true;
    if (o->type == kQzPreloadDisplay && o->id == 1) display1Declared = true;
  }
  if (!display1Declared)
    if (int rc = AddDefaultDisplay(applet, nullptr)) return rc;

  if (!applet->settingsLocked) ApplyCommandLineDisplaySettings(applet);
  ShareRepeatedPictures(applet);

  SetRuntimeOptions(nullptr, {{kQzTagPreloading, 1}, {kQzTagLineMapping, 1}});
  const int32_t lineBefore = gErrorState.currentLine;
  // An error leaves the line on the declaration and line mapping on, so that its report names the declaration.
  // Declaration lines are lines of the main chunk: with no script frame to take it from, the error's chunk is the
  // main chunk's, so that the line map places the line in its file.
  if (int rc = PreloadAll(vm, config, applet, bgpic1Declared)) {
    if (gErrorState.chunkName[0] == '?') SetMainChunkName(vm);
    return rc;
  }

  gErrorState.currentLine = lineBefore;
  SetRuntimeOptions(nullptr, {{kQzTagPreloading, 0}, {kQzTagQuiet, config->quiet}, {kQzTagLineMapping, 0}});
  FreePreloadList(applet);
  FreeGfxCache();
  PrintStatusDone();
  return 0;
}
