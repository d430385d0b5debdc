// The applet reader. Every count and length in the file is checked against the bytes that remain before anything
// is allocated or looped over, and the end of the file inside a record is 1198, so a truncated or hostile applet
// fails with the system's own codes.
#include "runtime/reader/applet.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/memory.h"
#include "platform/qzos.h"
#include "runtime/files/file_layer.h"
#include "runtime/reader/applet_inflate.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/messages.h"
#include "runtime/road/option_tags.h"
#include "runtime/utility.h"
#include "vm/api.h"
#include "vm/call.h"

uint32_t gAppletOffset = 0;

namespace {

constexpr uint32_t kMagicPlain = 0x515A4100u;       // "QZA\0"
constexpr uint32_t kMagicCompressed = 0x515A5A00u;  // "QZZ\0"
constexpr int kNewestMajor = 4, kNewestMinor = 5;

// Bytes of the applet from its first byte on, from a file or from memory.
class Source {
 public:
  virtual ~Source() = default;
  uint64_t size = 0;  // bytes from the applet's start
  uint64_t pos = 0;
  // Callers set pos directly, so the subtraction is guarded: a position past size counts as
  // nothing left, not as a wrapped huge number.
  uint64_t Left() const { return pos <= size ? size - pos : 0; }
  // The length is compared with what is left instead of being added to pos, so it cannot overflow.
  // pos moves only after a complete read.
  bool Read(void* out, std::size_t n) {
    if (n > Left()) return false;
    if (!ReadAt(pos, out, n)) return false;
    pos += n;
    return true;
  }
  bool Skip(uint64_t n) {
    if (n > Left()) return false;
    pos += n;
    return true;
  }
  virtual bool ReadAt(uint64_t at, void* out, std::size_t n) = 0;
};

struct FileHandleCloser {
  void operator()(qzFileHandle* file) const noexcept { CloseFileHandle(file); }
};
using FileHandlePtr = std::unique_ptr<qzFileHandle, FileHandleCloser>;

// Reads through a handle it does not own, so the handle must outlive it. Positions count from
// base_: with a base of 4000, position 4 is byte 4004 of the file.
class FileSource final : public Source {
 public:
  FileSource(qzFileHandle* f, int64_t base) : file_(f), base_(base) {}
  bool ReadAt(uint64_t at, void* out, std::size_t n) override {
    // Consecutive reads need no seek, since filePos_ follows the handle. A skip or a jump to an
    // object's name makes the two differ and brings a seek. The initial UINT64_MAX makes the first
    // read seek too.
    if (at != filePos_) {
      SeekFileHandle(file_, base_ + static_cast<int64_t>(at), kQzSeekStart);
      filePos_ = at;
    }
    const std::size_t got = ReadFileHandle(file_, out, n);
    filePos_ += got;
    return got == n;
  }

 private:
  qzFileHandle* file_;
  int64_t base_;
  uint64_t filePos_ = UINT64_MAX;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const unsigned char> bytes) : bytes_(bytes) { size = bytes.size(); }
  bool ReadAt(uint64_t at, void* out, std::size_t n) override {
    if (at > bytes_.size() || n > bytes_.size() - at) return false;
    std::memcpy(out, bytes_.data() + at, n);
    return true;
  }

 private:
  std::span<const unsigned char> bytes_;
};

// The section reader: a failed read leaves `error` set and every later read failing.
class Reader {
 public:
  Reader(Source& s) : src(s) {}
  Source& src;
  int error = 0;

  // Keeps the first code; later failures do not replace it. The false it returns becomes 0 in a
  // function returning int, so that failure shows only in `error`, which ReadSections tests after
  // a section.
  bool Fail(int code = kErrUnexpectedEndOfFile) {
    if (error == 0) error = code;
    return false;
  }
  bool Bytes(void* out, std::size_t n) { return error == 0 && (src.Read(out, n) || Fail()); }
  uint8_t U8() {
    uint8_t b = 0;
    Bytes(&b, 1);
    return b;
  }
  // High byte first: 00 00 01 2C gives 300. After an error it gives 0, so a run of fields can be
  // read and `error` tested once at the end.
  uint32_t U32() {
    unsigned char b[4] = {};
    if (!Bytes(b, 4)) return 0;
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int16_t I16() {
    unsigned char b[2] = {};
    if (!Bytes(b, 2)) return 0;
    return static_cast<int16_t>((b[0] << 8) | b[1]);
  }
  // A zero-ended text, kept up to capacity - 1 bytes (the rest is read and dropped).
  void Text(char* out, std::size_t capacity) {
    std::size_t n = 0;
    for (;;) {
      char c = 0;
      if (!Bytes(&c, 1)) break;
      if (c == '\0') break;
      // One place stays free for the ending zero: with a capacity of 4, "abcdef" is stored as
      // "abc".
      if (n + 1 < capacity) out[n++] = c;
    }
    if (capacity > 0) out[n] = '\0';
  }
  // The records of a count cannot take fewer bytes than `minBytes` each.
  bool CountFits(uint32_t count, uint64_t minBytes) {
    if (error != 0) return false;
    return uint64_t{count} * minBytes <= src.Left() || Fail();
  }
};

void CopyText(char* field, std::size_t capacity, const char* text) { std::snprintf(field, capacity, "%s", text); }

// Gives the address of the link that is null, which is the head itself for an empty list, so
// storing through it appends in either case.
template <class T>
T** TailOf(T** head) {
  while (*head != nullptr) head = &(*head)->next;
  return head;
}

// Carries what one section leaves for later ones during a single parse. version stays 0 until a
// version section is read, so fields that depend on it count as absent before that; 4.5 becomes
// 0x405.
struct ReadState {
  qzVmState* L;
  qzAppletInfo* applet;
  const char* path;
  int version = 0;  // (major << 8) | minor
  char title[1024] = "";
  qzDisplayDesc* display1 = nullptr;

  // Creates display 1 when a section first needs it and returns the same record afterwards. The
  // title is copied at that moment, so a title section read later does not change it. The preload
  // list owns the record.
  int Display1(qzDisplayDesc** out) {
    if (display1 == nullptr) {
      qzPreloadObject* added = nullptr;
      if (int rc = AddDefaultDisplay(applet, title, &added)) return rc;
      display1 = static_cast<qzDisplayDesc*>(added->record);
    }
    *out = display1;
    return 0;
  }
};

// Five I32 fields make the 20 bytes of a region. Entries beyond kQzMaxRegions are still read so
// that the next field lines up: a count of 70 consumes 1400 bytes and stores 64 regions.
int ReadRegions(Reader& r, qzRegion* regions, uint32_t* count) {
  const uint32_t n = r.U32();
  if (!r.CountFits(n, 20)) return r.error;
  for (uint32_t i = 0; i < n; ++i) {
    qzRegion region{r.I32(), r.I32(), r.I32(), r.I32(), r.I32()};
    if (i < static_cast<uint32_t>(kQzMaxRegions)) regions[i] = region;
  }
  *count = n < static_cast<uint32_t>(kQzMaxRegions) ? n : static_cast<uint32_t>(kQzMaxRegions);
  return r.error;
}

qzPreloadObjectPtr NewPreloadObject() { return qzPreloadObjectPtr(AllocRecord<qzPreloadObject>().release()); }

int ReadObjectInto(Reader& r, ReadState& st, qzPreloadObject* o);

// The object joins the list only after ReadObjectInto returns 0. Until then the unique_ptr owns it
// and frees its name and record on an early return.
int ReadObject(Reader& r, ReadState& st) {
  qzPreloadObjectPtr object = NewPreloadObject();
  if (!object) return kErrOutOfMemory;
  if (int rc = ReadObjectInto(r, st, object.get())) return rc;
  *TailOf(&st.applet->preloadList) = object.release();
  return 0;
}

// The frame layout that sprites and anims share.
void ReadFrameLayout(Reader& r, qzPictureRecord* p) {
  p->width = r.I16();
  p->height = r.I16();
  p->frames = r.I16();
  p->framesPerRow = r.I16();
  p->x = r.I16();
  p->y = r.I16();
}

// Reads the fixed fields, then the record of the type, then the name from its own offset. The
// fixed part is 1 + 8 * 4 = 33 bytes, the minimum that ReadSections uses to check the object
// count.
int ReadObjectInto(Reader& r, ReadState& st, qzPreloadObject* o) {
  o->type = r.U8();
  o->id = r.U32();
  o->nameOffset = r.U32();
  o->nameLength = r.U32();
  o->dataOffset = r.U32();
  o->dataSize = r.U32();
  o->transparency = r.I32();
  o->loadAlpha = r.U32();
  o->sourceLine = r.I32();
  CopyText(o->sourcePath, sizeof o->sourcePath, st.path);
  if (r.error) return r.error;

  // The record is attached before its fields are read, so the object's deleter frees it when a
  // read fails. globalAlpha starts at -1, and only a brush replaces it from the file.
  auto picture = [&]() -> qzPictureRecord* {
    auto* p = static_cast<qzPictureRecord*>(AllocMemory(sizeof(qzPictureRecord), true));
    if (p != nullptr) p->globalAlpha = -1;
    o->record = p;
    return p;
  };
  switch (o->type) {
    case kQzPreloadBrush: {
      qzPictureRecord* p = picture();
      if (p == nullptr) return kErrOutOfMemory;
      p->width = r.I16();
      p->height = r.I16();
      p->x = r.I16();
      p->y = r.I16();
      p->globalAlpha = r.I16();
      break;
    }
    case kQzPreloadSprite: {
      qzPictureRecord* p = picture();
      if (p == nullptr) return kErrOutOfMemory;
      ReadFrameLayout(r, p);
      break;
    }
    case kQzPreloadAnim: {
      qzPictureRecord* p = picture();
      if (p == nullptr) return kErrOutOfMemory;
      // The version decides which fields are present. A 4.0 applet (0x400) has the fromDisk byte
      // but no layout; reading one there would eat 12 bytes of what follows.
      if (st.version >= 0x300) p->fromDisk = r.U8();
      if (st.version >= 0x401) ReadFrameLayout(r, p);
      break;
    }
    case kQzPreloadButton: {
      auto* b = static_cast<qzButtonRecord*>(AllocMemory(sizeof(qzButtonRecord), true));
      if (b == nullptr) return kErrOutOfMemory;
      o->record = b;
      b->x1 = r.I16();
      b->y1 = r.I16();
      b->x2 = r.I16();
      b->y2 = r.I16();
      break;
    }
    case kQzPreloadDisplay: {
      auto* d = static_cast<qzDisplayDesc*>(AllocMemory(sizeof(qzDisplayDesc), true));
      if (d == nullptr) return kErrOutOfMemory;
      o->record = d;
      d->bgpic = r.U32();
      d->x = r.I32();
      d->y = r.I32();
      d->width = r.I32();
      d->height = r.I32();
      d->color = r.U32();
      d->flags = r.U32();
      d->flagMask = r.U32();
      d->scaleWidth = r.I32();
      d->scaleHeight = r.I32();
      if (int rc = ReadRegions(r, d->dragRegions, &d->dragRegionCount)) return rc;
      if (int rc = ReadRegions(r, d->sizeRegions, &d->sizeRegionCount)) return rc;
      const int16_t n = r.I16();
      if (n < 0) return r.Fail();
      // The title is stored with a length and no ending zero, so the buffer gets one zero byte
      // more. All n bytes are consumed even when d->title holds fewer.
      std::vector<char> title(static_cast<std::size_t>(n) + 1, '\0');
      r.Bytes(title.data(), static_cast<std::size_t>(n));
      CopyText(d->title, sizeof d->title, title.data());
      break;
    }
    default: break;
  }
  if (r.error) return r.error;

  if (o->nameLength != 0) {
    // The offset counts from the applet's first byte. The sum is made in 64 bits: 4,000,000,000 +
    // 500,000,000 would wrap to 205,032,704 in 32 bits and could pass the test.
    if (uint64_t{o->nameOffset} + o->nameLength > r.src.size) return kErrUnexpectedEndOfFile;
    o->name = static_cast<char*>(AllocMemory(uint64_t{o->nameLength} + 1, true));
    if (o->name == nullptr) return kErrOutOfMemory;
    // The name may lie anywhere in the applet, so pos is put back afterwards; otherwise the next
    // object would be read from behind the name.
    const uint64_t saved = r.src.pos;
    r.src.pos = o->nameOffset;
    const bool ok = r.src.Read(o->name, o->nameLength);
    r.src.pos = saved;
    if (!ok) return kErrUnexpectedEndOfFile;
  }
  return 0;
}

int ReadIncludeLines(Reader& r, ReadState& st, bool longForm) {
  const uint32_t count = r.U32();
  // Three I32 fields and the ending zero of one text make 13 bytes; the second text of the long
  // form makes 14.
  if (!r.CountFits(count, longForm ? 14 : 13)) return r.error;
  // Found once and moved along, so the list is not walked again for each record. Starting at the
  // present end lets several sections add to one list.
  qzIncludeLine** tail = TailOf(&st.applet->includeLines);
  for (uint32_t i = 0; i < count; ++i) {
    auto line = AllocRecord<qzIncludeLine>();
    if (!line) return kErrOutOfMemory;
    line->firstLine = r.I32();
    line->lastLine = r.I32();
    line->lineOffset = r.I32();
    r.Text(line->fileName, sizeof line->fileName);
    if (longForm) r.Text(line->sourceName, sizeof line->sourceName);
    else CopyText(line->sourceName, sizeof line->sourceName, st.path);
    if (r.error) return r.error;
    *tail = line.release();
    tail = &(*tail)->next;
  }
  return 0;
}

int ReadLabels(Reader& r, ReadState& st) {
  const uint32_t count = r.U32();
  if (!r.CountFits(count, 5)) return r.error;
  // Without a VM the labels are still read and checked, but stored nowhere.
  if (st.L != nullptr) {
    VmPushString(st.L, "labels");
    VmNewTable(st.L);
    VmRawSet(st.L, kVmRegistryIndex);
  }
  char name[1024];
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t position = r.U32();
    r.Text(name, sizeof name);
    if (r.error) return r.error;
    // FindLabel looks names up lower-cased, so they are stored that way.
    if (st.L != nullptr) DefineLabel(st.L, StringToLower(name), static_cast<int>(position));
  }
  return 0;
}

int ReadLinkedFiles(Reader& r, ReadState& st) {
  const uint32_t count = r.U32();
  r.U32();  // total length of the names, not needed
  // The smallest record is the zero of an empty name and an I32 size.
  if (!r.CountFits(count, 5)) return r.error;
  qzLinkedFile** tail = TailOf(&st.applet->linkedFiles);
  for (uint32_t i = 0; i < count; ++i) {
    auto file = AllocRecord<qzLinkedFile>();
    if (!file) return kErrOutOfMemory;
    r.Text(file->name, sizeof file->name);
    int32_t size = r.I32();
    int64_t offset = 0;
    // A size of -1 says that the real size and an offset follow. Otherwise the data itself comes
    // next: if the size field ends at position 110 and holds 50, the offset is 110 and reading
    // goes on at 160.
    if (size == -1) {
      size = r.I32();
      offset = r.I32();
    } else {
      offset = static_cast<int64_t>(r.src.pos);
      if (size >= 0 && !r.src.Skip(static_cast<uint64_t>(size))) return r.Fail();
    }
    if (r.error) return r.error;
    // Negative values must be refused before the casts below, which would turn them into large
    // unsigned numbers.
    if (size < 0 || offset < 0) return kErrUnexpectedEndOfFile;
    file->offset = static_cast<uint32_t>(offset);
    file->size = static_cast<uint32_t>(size);
    CopyText(file->containerPath, sizeof file->containerPath, st.path);
    *tail = file.release();
    tail = &(*tail)->next;
  }
  return 0;
}

// The kind decides which fields follow. A kind outside 1 to 4 takes no more bytes, so the next
// byte is read as a section tag.
int ReadBackfill(Reader& r, ReadState& st) {
  qzBackfill& b = st.applet->backfill;
  b.kind = r.U8();
  switch (b.kind) {
    case 1: b.color = r.U32(); break;
    case 2:
      b.color = r.U32();
      b.endColor = r.U32();
      break;
    case 3: b.brush = static_cast<int32_t>(r.U32()); break;
    case 4:
      b.brush = static_cast<int32_t>(r.U32());
      b.x = r.I32();
      b.y = r.I32();
      b.color = r.U32();
      b.endColor = r.U32();
      if (st.version >= 0x302) b.scale = r.U8();
      b.file[0] = '\0';
      break;
    default: break;
  }
  return r.error;
}

// A 0 byte is a decision too: flagMask gets the bit while flags stays as it was. With borderless
// off on a new display, flags stays 0x400 and flagMask becomes 0x1.
int DisplayFlag(Reader& r, ReadState& st, uint32_t flag) {
  const uint8_t on = r.U8();
  // Tested before Display1 is called, so a truncated section creates no display.
  if (r.error) return r.error;
  qzDisplayDesc* d = nullptr;
  if (int rc = st.Display1(&d)) return rc;
  if (on) d->flags |= flag;
  d->flagMask |= flag;
  return 0;
}

// The script chunk is the one successful way out, and bytes behind it stay unread. Sections act in
// file order, so the version and title must come ahead of the sections that use them.
int ReadSections(Reader& r, ReadState& st) {
  qzAppletInfo* a = st.applet;
  for (;;) {
    uint8_t tag = 0;
    // Reads past the Reader's own test, since the loop gets here only while `error` is 0. Running
    // out of bytes here means that no script chunk came.
    if (!r.src.Read(&tag, 1)) return kErrUnexpectedEndOfFile;
    qzDisplayDesc* d = nullptr;
    int rc = 0;
    switch (tag) {
      case kQzSectionSkipped: {
        const int32_t n = r.I32();
        if (r.error) return r.error;
        if (n < 0 || !r.src.Skip(static_cast<uint64_t>(n))) return kErrUnexpectedEndOfFile;
        break;
      }
      case kQzSectionScriptChunk: {
        const uint32_t size = r.U32();
        if (r.error) return r.error;
        if (size > r.src.Left()) return kErrUnexpectedEndOfFile;
        // An empty chunk still gets one byte, so scriptChunk points at real memory even when
        // chunkSize is 0.
        qzMemoryPtr<uint8_t> chunk = AllocArray<uint8_t>(size != 0 ? size : 1, false);
        if (!chunk) return kErrOutOfMemory;
        if (!r.src.Read(chunk.get(), size)) return kErrUnexpectedEndOfFile;
        // The chunk held before is given up only once the new one has been read completely.
        FreeMemory(a->scriptChunk);
        a->scriptChunk = chunk.release();
        a->chunkSize = size;
        return 0;
      }
      case kQzSectionObjects: {
        const uint32_t count = r.U32();
        if (!r.CountFits(count, 33)) return r.error;
        // Stops at the first failure; objects already appended stay in the list, for
        // FreePreloadList to free.
        for (uint32_t i = 0; i < count && rc == 0; ++i) rc = ReadObject(r, st);
        break;
      }
      case kQzSectionDisplay1Size: {
        // Each declarator is a full expression, so w is read before h. As two arguments of one
        // call their order would not be fixed.
        const int16_t w = r.I16(), h = r.I16();
        if (r.error) return r.error;
        if ((rc = st.Display1(&d)) == 0) {
          d->width = w;
          d->height = h;
        }
        break;
      }
      case kQzSectionDisplay1Title: {
        const int16_t n = r.I16();
        if (r.error) return r.error;
        if (n < 0) return kErrUnexpectedEndOfFile;
        std::vector<char> text(static_cast<std::size_t>(n) + 1, '\0');
        if (!r.Bytes(text.data(), static_cast<std::size_t>(n))) return r.error;
        CopyText(st.title, sizeof st.title, text.data());
        break;
      }
      case kQzSectionDisplay1Color: {
        const uint32_t color = r.U32();
        if (r.error) return r.error;
        if ((rc = st.Display1(&d)) == 0) d->color = color;
        break;
      }
      case kQzSectionDisplay1Position: {
        const int32_t x = r.I32(), y = r.I32();
        if (r.error) return r.error;
        if ((rc = st.Display1(&d)) == 0) {
          d->x = x;
          d->y = y;
        }
        break;
      }
      case kQzSectionDisplayDesktop: a->displayDesktop = 1; break;
      case kQzSectionShortIncludeLines: rc = ReadIncludeLines(r, st, false); break;
      case kQzSectionLabels: rc = ReadLabels(r, st); break;
      case kQzSectionVersion: {
        const int major = r.U8(), minor = r.U8();
        if (r.error) return r.error;
        // 4.5 and 3.9 pass, while 4.6 and 5.0 are refused with the version as error text.
        if (major > kNewestMajor || (major == kNewestMajor && minor > kNewestMinor)) {
          char text[16];
          std::snprintf(text, sizeof text, "%d.%d", major, minor);
          SetErrorText(text);
          return kErrAppletNeedsNewerVersion;
        }
        st.version = (major << 8) | minor;
        break;
      }
      case kQzSectionText1:
      case kQzSectionText2:
      case kQzSectionText3:
      case kQzSectionText4:
      // Tags 11 to 15 select rows 0 to 4, so these five values must stay consecutive.
      case kQzSectionText5: r.Text(a->texts[tag - kQzSectionText1], sizeof a->texts[0]); break;
      case kQzSectionDisplayMode: a->displayMode = r.U8(); break;
      case kQzSectionBackfill: rc = ReadBackfill(r, st); break;
      case kQzSectionDisplay1Borderless: rc = DisplayFlag(r, st, kQzDisplayBorderless); break;
      case kQzSectionDisplay1Fixed: rc = DisplayFlag(r, st, kQzDisplayFixed); break;
      case kQzSectionDisplay1Sizeable: rc = DisplayFlag(r, st, kQzDisplaySizeable); break;
      case kQzSectionHideTitleBar: a->hideTitleBar = r.U8(); break;
      case kQzSectionScreenSize:
        a->screenWidth = r.I16();
        a->screenHeight = r.I16();
        break;
      case kQzSectionScreenDepth: a->screenDepth = r.U8(); break;
      case kQzSectionDisplay1HidePointer: rc = DisplayFlag(r, st, kQzDisplayHidePointer); break;
      case kQzSectionDisplay1NoModeSwitch: rc = DisplayFlag(r, st, kQzDisplayNoModeSwitch); break;
      case kQzSectionLinkedFiles: rc = ReadLinkedFiles(r, st); break;
      case kQzSectionLongIncludeLines: rc = ReadIncludeLines(r, st, true); break;
      case kQzSectionDisplay1Scaling: {
        const uint8_t mode = r.U8();
        const int32_t sw = r.I32(), sh = r.I32();
        const uint8_t smooth = r.U8();
        if (r.error) return r.error;
        if ((rc = st.Display1(&d)) == 0) {
          // Mode 0 is auto scaling and any other value is layer scaling. With mode 1 and smooth 0,
          // flags gains 0x100 and flagMask gains 0x1C0, so smoothing being off counts as decided.
          d->flags |= mode == 0 ? kQzDisplayAutoScale : kQzDisplayLayerScale;
          if (smooth) d->flags |= kQzDisplaySmoothScale;
          d->flagMask |= kQzDisplayAutoScale | kQzDisplayLayerScale | kQzDisplaySmoothScale;
          d->scaleWidth = sw;
          d->scaleHeight = sh;
        }
        break;
      }
      case kQzSectionSettingsLocked:
        SetAppletDisplayDefaults(a);
        a->settingsLocked = 1;
        break;
      case kQzSectionDisplay1NoHide: rc = DisplayFlag(r, st, kQzDisplayNoHide); break;
      // Sections have no common length field, so an unknown tag cannot be passed over.
      default: return kErrUnknownSectionInApplet;
    }
    if (rc != 0) return rc;
    // Catches failed reads in sections that store values directly, such as the screen size, where
    // rc stays 0.
    if (r.error != 0) return r.error;
  }
}

int ParseApplet(qzVmState* L, Source& src, const char* path, qzAppletInfo* applet) {
  Reader r(src);
  ReadState st{L, applet, path};
  src.pos = 4;  // after the magic
  return ReadSections(r, st);
}

uint32_t MagicOf(Source& src) {
  unsigned char b[4] = {};
  src.pos = 0;
  // At least one byte must follow the magic. The 0 returned otherwise equals neither magic, so
  // short or unreadable input ends as kErrNotAnApplet.
  if (src.size <= 4 || !src.Read(b, 4)) return 0;
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

}  // namespace

// Does not follow next, so an object must be unlinked before it is deleted. The record is freed as
// one block; a record type owning further memory would need its own release here.
void qzPreloadObjectDeleter::operator()(qzPreloadObject* object) const noexcept {
  FreeMemory(object->name);
  FreeMemory(object->record);
  FreeMemory(object);
}

int AddDefaultDisplay(qzAppletInfo* applet, const char* title, qzPreloadObject** added) {
  qzPreloadObjectPtr object = NewPreloadObject();
  auto d = AllocRecord<qzDisplayDesc>();
  // Both owners exist before the test, so when one allocation fails the other is freed.
  if (!object || !d) return kErrOutOfMemory;
  CopyText(d->title, sizeof d->title, title != nullptr && title[0] != '\0' ? title : "Corvalune");
  d->flags = kQzDisplayActive;
  d->x = d->y = kQzCenterPosition;
  d->width = 640;
  d->height = 480;
  object->type = kQzPreloadDisplay;
  object->id = 1;
  object->transparency = -1;
  object->record = d.release();
  if (added != nullptr) *added = object.get();
  *TailOf(&applet->preloadList) = object.release();
  return 0;
}

void FreePreloadList(qzAppletInfo* applet) {
  while (applet->preloadList != nullptr) {
    // The head moves on before `o` is destroyed at the end of the pass. It ends null, so a second
    // call finds nothing to free.
    qzPreloadObjectPtr o(applet->preloadList);
    applet->preloadList = o->next;
  }
}

int ReadAppletSections(qzVmState* L, std::span<const unsigned char> bytes, const char* path, qzAppletInfo* applet) {
  MemorySource src(bytes);
  // Nothing inflates on this path, so compressed bytes are refused here as well.
  if (MagicOf(src) != kMagicPlain) {
    SetErrorText(FindFilePart(path));
    return kErrNotAnApplet;
  }
  return ParseApplet(L, src, path, applet);
}

int ReadApplet(qzVmState* L, qzCmdLineConfig* config, qzAppletInfo* applet, qzTempFileRegistrar& registerTempFile) {
  // 1, 2. The applet must exist; from here on its path is absolute.
  if (!FileHandlePtr(OpenFileHandle(config->appletPath, kQzOpenRead))) {
    SetErrorText(config->appletPath);
    return kErrFileDoesNotExist;
  }
  char full[kQzPathSize];
  // Done before the directory changes, because the later open would look for a relative path in
  // the new folder. If no full path can be had, the given one stays.
  if (qzosFullPath(config->appletPath, full)) std::memcpy(config->appletPath, full, sizeof full);

  // 3. The applet's folder becomes the current directory.
  char folder[kQzPathSize];
  if (gAppletOffset != 0) {
    if (!qzosGetBundlePath(folder)) folder[0] = '\0';
  } else {
    std::snprintf(folder, sizeof folder, "%s", config->appletPath);
    *FindPathPartEnd(folder) = '\0';
  }
  if (folder[0] != '\0') qzosChangeDir(folder);

  // 4, 5.
  PrintStatus(GetMessageText(97), config->appletPath);
  // The handle outlives the source that reads through it.
  FileHandlePtr file(OpenFileHandle(config->appletPath, kQzOpenRead));
  if (!file) {
    SetErrorText(config->appletPath);
    return kErrCannotReadFile;
  }
  // The second seek's result is taken as the end of the file, which relies on a seek returning the
  // position it started from.
  const int64_t end = SeekFileHandle(file.get(), 0, kQzSeekEnd) >= 0
                          ? SeekFileHandle(file.get(), gAppletOffset, kQzSeekStart)
                          : 0;
  auto source = std::make_unique<FileSource>(file.get(), gAppletOffset);
  // A file of 10000 bytes with the applet at 4000 gives a size of 6000. An offset at or past the
  // end gives 0, which MagicOf turns down.
  source->size = end > static_cast<int64_t>(gAppletOffset) ? static_cast<uint64_t>(end - gAppletOffset) : 0;

  // 6. A compressed applet is inflated into a temporary file, which is then read instead.
  uint32_t magic = MagicOf(*source);
  if (magic == kMagicCompressed) {
    // The source goes before the handle it reads through, and both go before the inflater works on
    // the same path.
    source.reset();
    file.reset();
    if (int rc = InflateCompressedApplet(config, gAppletOffset, registerTempFile)) return rc;
    // A successful inflate has changed appletPath to the temporary file and gAppletOffset to 0,
    // hence the new open and the base of 0 below.
    file.reset(OpenFileHandle(config->appletPath, kQzOpenRead));
    if (!file) {
      SetErrorText(config->appletPath);
      return kErrCannotReadFile;
    }
    const int64_t size = SeekFileHandle(file.get(), 0, kQzSeekEnd) >= 0 ? SeekFileHandle(file.get(), 0, kQzSeekStart)
                                                                        : 0;
    source = std::make_unique<FileSource>(file.get(), 0);
    source->size = size > 0 ? static_cast<uint64_t>(size) : 0;
    // Checked afresh, since the inflated copy must itself be plain; a second compressed layer is
    // refused below.
    magic = MagicOf(*source);
  }
  config->fileIsApplet = magic == kMagicPlain ? 1 : 0;

  // 7.
  if (magic != kMagicPlain) {
    SetErrorText(FindFilePart(config->appletPath));
    return kErrNotAnApplet;
  }

  // 8 to 11.
  const int rc = ParseApplet(L, *source, config->appletPath, applet);
  if (rc == 0) PrintStatusDone();
  source.reset();
  file.reset();
  // Set after a failed parse too, since rc is returned only afterwards.
  VmSetRegistryString(L, "script", ":none:");
  return rc;
}

// Needs the chunk that a successful ReadApplet left in `applet`, and leaves its ownership there.
int LoadScriptChunk(qzVmState* L, qzCmdLineConfig*, qzAppletInfo* applet) {
  PrintStatus(GetMessageText(106), nullptr);
  SetRuntimeOption(kQzTagLineMapping, 1);
  const int rc = VmLoadBuffer(L, std::span<const uint8_t>(applet->scriptChunk, applet->chunkSize), "=applet");
  // Switched off before rc is tested, so a failed load does not leave line mapping on.
  SetRuntimeOption(kQzTagLineMapping, 0);
  if (rc != 0) return rc;
  // The event pump runs between script lines, gated: only lines at which it has something to do reach it.
  VmSetHook(L, qzosLineHook, 4, 0);
  VmSetLineHookGate(L, qzosPumpGate());
  PrintStatusDone();
  return 0;
}
