// The attribute table and its getters.
#include "graphics/attributes.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/async_draw.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/clip_region.h"
#include "graphics/display.h"
#include "graphics/graphics_library.h"
#include "graphics/pointer.h"
#include "platform/display.h"
#include "runtime/road/option_tags.h"

// A name's position is its handler slot: LookupEventHandler uses it as the index into the
// display's handlers, so "modeswitch", the seventeenth name, reads handlers[16]. A changed order
// would pair names with the wrong handlers.
const std::array<const char*, 21> kQzDisplayEventNames = {"onkeydown",        "onkeyup",        "onmousemove",
                                                          "closewindow",      "movewindow",     "sizewindow",
                                                          "activewindow",     "inactivewindow", "hidewindow",
                                                          "showwindow",       "onmousedown",    "onmouseup",
                                                          "onrightmousedown", "onrightmouseup", "onwheeldown",
                                                          "onwheelup",        "modeswitch",     "ondropfile",
                                                          "clipboardchange",  "onmidmousedown", "onmidmouseup"};
// These events belong to no display. The names are kept so that a query for one gets an empty
// handler, not an unknown tag error, while no event source is installed.
const std::array<const char*, 4> kQzSoundEventNames = {"onsampleloop", "onsampleend", "onmusicend", "onarexx"};
// Keeps the index taken from a name inside the handlers array. It checks the number of names, not
// their order.
static_assert(kQzDisplayEventNames.size() == QZ_DISPLAY_HANDLER_SLOTS);

namespace {

// ---- Installed sources, by type.

constexpr int32_t kTypeSlots = 64;
// Indexed by object type and filled by InstallAttributeSource. The helpers below test each routine
// before calling it, so a type with no source, or with only some routines, still gives a defined
// answer.
std::array<qzAttrSource, kTypeSlots> gSources{};

// Types outside 0 to 63 share one empty entry, so callers can read the result without a range
// check of their own.
const qzAttrSource& Source(int32_t type) {
  static const qzAttrSource kNone{};
  return type >= 0 && type < kTypeSlots ? gSources[static_cast<size_t>(type)] : kNone;
}

// A missing numbered object gives the kind's own message with the number; a missing handle the general one.
int NotFound(const qzObjectId& id, int code) {
  // A handle takes precedence: when it is set, the number is neither looked at nor stored.
  if (id.handle) return kErrObjectNotFound;
  SetErrorNumber(id.number);
  return code;
}

// The row's lookup when a library may install the kind's source.
template <int32_t Type, int Code>
int SourceLookup(const qzAttrQuery& q, const void** record) {
  // Without an installed lookup each object of the kind counts as missing: number 5 gives Code,
  // with 5 as the error number.
  if (const qzAttrLookup lookup = Source(Type).lookup) return lookup(q, record);
  return NotFound(q.id, Code);
}
template <int32_t Type>
int32_t SourceCount() {
  // Zero, not an error, so the kind still appears in ReportObjectCounts before its library has
  // installed anything.
  const qzAttrCounter count = Source(Type).count;
  return count ? count() : 0;
}
int SourceGet(const qzAttrQuery& q, const void* record, qzAttrValue* out) {
  // The source is chosen by q.type, so a query must carry the type of the kind it is put to.
  if (const qzAttrGetter get = Source(q.type).get) return get(q, record, out);
  return kErrUnknownAttribute;  // a lookup that found something installs a getter with it
}
int SourceFont(const qzAttrQuery& q, const void* record, qzAttrFont* out) {
  // Without a reader the caller gets a default font record and success, so font attributes answer
  // with its values and do not fail.
  if (const qzAttrFontReader font = Source(q.type).font) return font(q, record, out);
  *out = {};
  return 0;
}

// A lookup through the kind's finder (flags 0: records the script freed, or detached ones, are not found).
template <typename T, int (*Find)(const qzObjectId&, T**, int)>
int LookupBy(const qzAttrQuery& q, const void** record) {
  // The finder's own error code is passed on unchanged, and *record is written only on success.
  T* found = nullptr;
  if (int rc = Find(q.id, &found, 0)) return rc;
  *record = found;
  return 0;
}
template <typename T, int (*Find)(const qzObjectId&, T**)>
int LookupBy(const qzAttrQuery& q, const void** record) {
  // This overload takes finders without a flags parameter, such as FindAsyncDraw; the finder's
  // signature alone decides which of the two LookupBy templates a table row gets.
  return LookupThroughFinder<T, Find>(q, record);
}

// ---- Shapes.

int Number(qzAttrValue* out, double v) {
  *out = v;
  return 0;
}
// Truth values reach the script as the numbers 1 and 0.
int Flag(qzAttrValue* out, bool v) { return Number(out, v ? 1.0 : 0.0); }
int Ref(qzAttrValue* out, const qzObjectId& id) {
  *out = id;
  return 0;
}

// ---- The font group, shared by every kind with a font reader.

int FontAttribute(const qzAttrKind& kind, const qzAttrQuery& q, const void* record, qzAttrValue* out) {
  // One call fills the whole font record, from which the switch picks the single value asked for.
  qzAttrFont font;
  if (int rc = kind.font(q, record, &font)) return rc;
  switch (q.attr) {
    case QZ_ATTR_FONTASCENDER: return Number(out, font.baseline);
    // The descender is what the baseline leaves of the height: height 20 with baseline 15 gives 5.
    case QZ_ATTR_FONTDESCENDER: return Number(out, static_cast<double>(font.height) - font.baseline);
    case QZ_ATTR_FONTNAME: *out = std::string(font.name); return 0;
    case QZ_ATTR_FONTSIZE: return Number(out, font.size);
    case QZ_ATTR_FONTSCALABLE: return Flag(out, font.scalable != 0);
    // KindIndex sends only the ids from QZ_ATTR_FONTASCENDER to QZ_ATTR_FONTAA here. An id added
    // inside that range needs its own case, or it would be answered with the antialias flag.
    default: return Flag(out, font.antialias != 0);  // QZ_ATTR_FONTAA
  }
}

// ---- BGPIC.

const qzBGPic* AsBGPic(const void* r) { return static_cast<const qzBGPic*>(r); }

// Counts each entry of the list; unlike the clip region and pointer counters below, it leaves none
// out.
int32_t CountBGPics() {
  int32_t n = 0;
  for (const qzBGPic* b = BGPicList(); b; b = b->next) ++n;
  return n;
}
// A colour key as scripts compare it: NOTRANSPARENCY for none.
double ColourKey(int64_t key) { return static_cast<double>(static_cast<uint32_t>(key)); }
// The region drawing is clipped to now, whichever object was asked about.
int ActiveClipRegion(qzAttrValue* out) {
  // With no output, or no region set on it, the answer is the plain number 0 in place of an id.
  const qzOutputRecord* output = CurrentOutput();
  const qzClipRegion* clip = output ? output->clipRegion : nullptr;
  return clip ? Ref(out, clip->id) : Number(out, 0);
}

// The getters cast and read the record without a null check, because GetAttributeValue calls them
// only after the row's lookup has succeeded. The clip region getter does not use the record at
// all.
constexpr qzAttrDesc kBGPicAttrs[] = {
    {QZ_ATTR_WIDTH,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Number(o, AsBGPic(r)->displayWidth); }},
    {QZ_ATTR_HEIGHT,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Number(o, AsBGPic(r)->displayHeight); }},
    {QZ_ATTR_TRANSPARENTCOLOR, [](const qzAttrQuery&, const void* r,
                                  qzAttrValue* o) { return Number(o, ColourKey(AsBGPic(r)->transparentColor)); }},
    {QZ_ATTR_LAYERS, [](const qzAttrQuery&, const void* r,
                        qzAttrValue* o) { return Number(o, static_cast<double>(AsBGPic(r)->layers.size())); }},
    {QZ_ATTR_HASMASK, [](const qzAttrQuery&, const void* r,
                         qzAttrValue* o) { return Flag(o, AsBGPic(r)->displaySize.mask != nullptr); }},
    {QZ_ATTR_HASALPHA, [](const qzAttrQuery&, const void* r,
                          qzAttrValue* o) { return Flag(o, AsBGPic(r)->displaySize.alpha != nullptr); }},
    {QZ_ATTR_CLIPREGION, [](const qzAttrQuery&, const void*, qzAttrValue* o) { return ActiveClipRegion(o); }},
};

// ---- SAMPLE and MUSIC: the sound library's option getter answers, and says whether the object exists.

int NoLookup(const qzAttrQuery&, const void**) { return 0; }

// Asks the getter; a request it does not answer names a missing object.
int AskSound(const qzAttrQuery& q, uint32_t request, int notFound, qzAttributeQuery* answer) {
  *answer = {q.id.number, q.id.handle};
  // The answer record carries the id in and the result out in the same two fields. It is therefore
  // filled anew for each request, and the error takes its id from q, not from the answer.
  if (GetRuntimeOptions(nullptr, {{request, reinterpret_cast<uintptr_t>(answer)}}) == 0)
    return NotFound(q.id, notFound);
  return 0;
}
// Request and error code are template parameters, so each table row gets a plain function pointer
// of its own although the code is shared.
template <uint32_t Request, int NotFoundCode>
int SoundNumber(const qzAttrQuery& q, const void*, qzAttrValue* out) {
  qzAttributeQuery a;
  if (int rc = AskSound(q, Request, NotFoundCode, &a)) return rc;
  return Number(out, a.number);
}
// Request 17 answers two positions, the second in the handle word.
int SamplePosition(const qzAttrQuery& q, const void*, qzAttrValue* out) {
  qzAttributeQuery a;
  if (int rc = AskSound(q, 17, kErrCouldNotFindSample, &a)) return rc;
  qzAttrSeveral v;
  // Going through intptr_t reads the handle word as signed, so a word with all bits set becomes -1
  // and not a huge positive number. The third number only fills the array; the count of 2 excludes
  // it.
  v.numbers = {static_cast<double>(a.number), static_cast<double>(static_cast<intptr_t>(a.handle)), 0.0};
  v.count = 2;
  *out = v;
  return 0;
}
// Request 18 answers the format as a text in the handle word.
int MusicFormat(const qzAttrQuery& q, const void*, qzAttrValue* out) {
  qzAttributeQuery a;
  if (int rc = AskSound(q, 18, kErrCouldNotFindMusic, &a)) return rc;
  // A null text becomes an empty string, since std::string cannot be built from a null pointer.
  const auto* text = reinterpret_cast<const char*>(a.handle);
  *out = std::string(text ? text : "");
  return 0;
}

// The SAMPLE and MUSIC rows use NoLookup, which leaves the record null. Their getters must
// therefore work from the query alone and report a missing object themselves.
constexpr qzAttrDesc kSampleAttrs[] = {
    {QZ_ATTR_TYPE, SoundNumber<8, kErrCouldNotFindSample>},
    {QZ_ATTR_DURATION, SoundNumber<9, kErrCouldNotFindSample>},
    {QZ_ATTR_PITCH, SoundNumber<10, kErrCouldNotFindSample>},
    {QZ_ATTR_POSITION, SamplePosition},
};
// The position is a single number here, where a sample's getter gives two.
constexpr qzAttrDesc kMusicAttrs[] = {
    {QZ_ATTR_TYPE, SoundNumber<22, kErrCouldNotFindMusic>},
    {QZ_ATTR_DURATION, SoundNumber<15, kErrCouldNotFindMusic>},
    {QZ_ATTR_PITCH, SoundNumber<21, kErrCouldNotFindMusic>},
    {QZ_ATTR_POSITION, SoundNumber<16, kErrCouldNotFindMusic>},
    {QZ_ATTR_BITRATE, SoundNumber<20, kErrCouldNotFindMusic>},
    {QZ_ATTR_FORMAT, MusicFormat},
};

// ---- BRUSH.

const qzBrush* AsBrush(const void* r) { return static_cast<const qzBrush*>(r); }

int32_t CountAllBrushes() { return CountBrushes(); }

// Mask and alpha are reported by whether the plane pointer is set; the planes' contents are not
// examined.
constexpr qzAttrDesc kBrushAttrs[] = {
    {QZ_ATTR_WIDTH, [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Number(o, AsBrush(r)->width); }},
    {QZ_ATTR_HEIGHT, [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Number(o, AsBrush(r)->height); }},
    {QZ_ATTR_TRANSPARENTCOLOR,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Number(o, AsBrush(r)->transparentColor); }},
    {QZ_ATTR_HASMASK,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Flag(o, AsBrush(r)->mask != nullptr); }},
    {QZ_ATTR_HASALPHA,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Flag(o, AsBrush(r)->alpha != nullptr); }},
};

// ---- Kinds a library above the core fills in: every listed attribute goes to its source.

constexpr qzAttrDesc kAnimAttrs[] = {
    {QZ_ATTR_WIDTH, SourceGet},      {QZ_ATTR_HEIGHT, SourceGet},  {QZ_ATTR_TRANSPARENTCOLOR, SourceGet},
    {QZ_ATTR_NUMFRAMES, SourceGet},  {QZ_ATTR_HASMASK, SourceGet}, {QZ_ATTR_HASALPHA, SourceGet},
    {QZ_ATTR_FRAMEDELAY, SourceGet},
};
// The TEXTOBJECT row also has a font reader, so the font attributes are answered as well without
// being listed here.
constexpr qzAttrDesc kTextObjectAttrs[] = {
    {QZ_ATTR_WIDTH, SourceGet},
    {QZ_ATTR_HEIGHT, SourceGet},
    {QZ_ATTR_TEXT, SourceGet},
};
// The LAYER row has a font reader but no counter: font attributes are answered, the object count
// is not.
constexpr qzAttrDesc kLayerAttrs[] = {
    {QZ_ATTR_WIDTH, SourceGet},     {QZ_ATTR_HEIGHT, SourceGet},   {QZ_ATTR_XPOS, SourceGet},
    {QZ_ATTR_YPOS, SourceGet},      {QZ_ATTR_TYPE, SourceGet},     {QZ_ATTR_VISIBLE, SourceGet},
    {QZ_ATTR_LAYERID, SourceGet},   {QZ_ATTR_LAYERS, SourceGet},   {QZ_ATTR_GROUP, SourceGet},
    {QZ_ATTR_NUMFRAMES, SourceGet}, {QZ_ATTR_CURFRAME, SourceGet}, {QZ_ATTR_FRAMEDELAY, SourceGet},
    {QZ_ATTR_TEXT, SourceGet},
};
// An entry here only routes the id. The getter installed for sprites still has to handle each
// listed attribute itself.
constexpr qzAttrDesc kSpriteAttrs[] = {
    {QZ_ATTR_WIDTH, SourceGet},     {QZ_ATTR_HEIGHT, SourceGet},  {QZ_ATTR_TRANSPARENTCOLOR, SourceGet},
    {QZ_ATTR_NUMFRAMES, SourceGet}, {QZ_ATTR_XPOS, SourceGet},    {QZ_ATTR_YPOS, SourceGet},
    {QZ_ATTR_CURFRAME, SourceGet},  {QZ_ATTR_HASMASK, SourceGet}, {QZ_ATTR_HASALPHA, SourceGet},
    {QZ_ATTR_ONSCREEN, SourceGet},
};
// Listing an id is what makes it reach the source: apart from the count, which the row's counter
// answers, other ids end in kErrUnknownAttribute before the memory source is asked.
constexpr qzAttrDesc kMemoryAttrs[] = {{QZ_ATTR_SIZE, SourceGet}};
// Shared by the INTERVAL and TIMEOUT rows. SourceGet tells the two apart by the query's type, so
// each can have its own source.
constexpr qzAttrDesc kTimerAttrs[] = {
    {QZ_ATTR_FUNCTION, SourceGet},
    {QZ_ATTR_USERDATA, SourceGet},
    {QZ_ATTR_DURATION, SourceGet},
};
constexpr qzAttrDesc kFileAttrs[] = {{QZ_ATTR_MODE, SourceGet}};

// Layers exist only on a display with layers enabled, which the layer library provides.
int LookupLayer(const qzAttrQuery& q, const void** record) {
  // An installed lookup decides alone, including which error a missing layer gives; the fallback
  // below stores no number, as it is not about one layer.
  if (const qzAttrLookup lookup = Source(QZ_OBJECT_LAYER).lookup) return lookup(q, record);
  return kErrRequiresLayers;
}

// ---- DISPLAY.

const qzDisplay* AsDisplay(const void* r) { return static_cast<const qzDisplay*>(r); }

// Number 0 (not a handle) is the current display.
int LookupDisplay(const qzAttrQuery& q, const void** record) {
  // Only applies while there is a current display. Otherwise id 0 goes on to FindDisplay like any
  // other id.
  if (q.id.number == 0 && q.id.handle == 0) {
    if (qzDisplay* current = CurrentDisplay()) {
      *record = current;
      return 0;
    }
  }
  qzDisplay* display = nullptr;
  if (int rc = FindDisplay(q.id, &display)) return rc;
  *record = display;
  return 0;
}
int32_t CountAllDisplays() { return CountDisplays(); }

// An attached BGPic decides the size; the display's own width counts only without one. The height
// follows the same rule.
int32_t DisplayWidth(const qzDisplay* d) { return d->bgpic ? d->bgpic->displayWidth : d->width; }
int32_t DisplayHeight(const qzDisplay* d) { return d->bgpic ? d->bgpic->displayHeight : d->height; }
bool IsScaled(const qzDisplay* d) { return IsAutoScaled(d) || IsLayerScaled(d); }
// Automatic scaling is tested first, so a display with both settings on reports 1. Layer scaling
// alone gives 2, and neither gives 0.
int32_t ScaleMode(const qzDisplay* d) { return d->autoScale ? 1 : d->layerScale ? 2 : 0; }

// The member pointer is a template argument, so one body serves many numeric fields while each row
// keeps an ordinary function pointer.
template <auto Member>
int DisplayField(const qzAttrQuery&, const void* r, qzAttrValue* out) {
  return Number(out, AsDisplay(r)->*Member);
}
// Bit is a mask, not a bit position: it is combined with the flags word directly.
template <uint32_t Bit>
int DisplayFlag(const qzAttrQuery&, const void* r, qzAttrValue* out) {
  return Flag(out, (AsDisplay(r)->flags & Bit) != 0);
}
// Reads the host screen, so the answer does not depend on which display was asked about.
template <int Id>
int ScreenAttribute(const qzAttrQuery&, const void*, qzAttrValue* out) {
  return Number(out, qzosGetAttr(nullptr, Id));
}

// Where drawing goes: double buffering; the display itself; a BGPic drawn into as layers; or a selected object
// with the mode it is drawn in (bitmap, mask or alpha channel).
int OutputDevice(const qzAttrQuery&, const void* r, qzAttrValue* out) {
  const qzDisplay* d = AsDisplay(r);
  // A display without a buffers record has nothing selected and is treated as drawing to itself
  // below.
  const qzOutputRecord* selected = d->buffers ? d->buffers->selected : nullptr;
  qzAttrSeveral v;
  v.count = 3;
  // Tested before the output mode, so double buffering is reported whatever that mode says. No id
  // goes with it, and refAt keeps its default.
  if (d->doubleBuffer) {
    v.numbers = {double{QZ_OBJECT_DOUBLEBUFFER}, 0.0, 0.0};
  } else {
    // The id takes place 1, between the object type and the mode; the number stored there is only
    // a filler. A brush selected for its mask thus gives 3, the brush's id and the mask mode.
    v.refAt = 1;
    // Without a selected record the display is reported even in another mode, because the branches
    // below read selected->id.
    if (d->outputMode == QZ_OUTPUT_MODE_DISPLAY || !selected) {
      v.numbers[0] = QZ_OBJECT_DISPLAY;
      v.ref = d->id;
    } else if (d->outputMode == QZ_OUTPUT_MODE_BGPIC) {
      v.numbers[0] = QZ_OBJECT_BGPIC;
      v.ref = selected->id;
    } else {
      // The record kinds are the object types: BGPIC 1, BRUSH 3, ANIM 4.
      v.numbers = {static_cast<double>(selected->kind), 0.0, static_cast<double>(d->outputMode)};
      v.ref = selected->id;
    }
  }
  *out = v;
  return 0;
}

// Some rows read the host screen or the global drawing modes and ignore the record. The display
// must be found all the same, because GetAttributeValue runs the lookup for everything but the
// count.
constexpr qzAttrDesc kDisplayAttrs[] = {
    {QZ_ATTR_WIDTH,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Number(o, DisplayWidth(AsDisplay(r))); }},
    {QZ_ATTR_HEIGHT,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Number(o, DisplayHeight(AsDisplay(r))); }},
    {QZ_ATTR_MAXWIDTH,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) {
       // What the screen leaves once the borders on both sides are taken off: a screen 1920 wide
       // with a borderWidth of 16 gives 1904.
       return Number(o, static_cast<double>(qzosGetAttr(nullptr, QZOS_ATTR_SCREENWIDTH)) - AsDisplay(r)->borderWidth);
     }},
    {QZ_ATTR_MAXHEIGHT,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) {
       return Number(o, static_cast<double>(qzosGetAttr(nullptr, QZOS_ATTR_SCREENHEIGHT)) - AsDisplay(r)->borderHeight);
     }},
    {QZ_ATTR_BGPIC,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) {
       // A display may have no BGPic; the answer is then the number 0, not an id.
       const qzBGPic* b = AsDisplay(r)->bgpic;
       return b ? Ref(o, b->id) : Number(o, 0);
     }},
    {QZ_ATTR_LAYERS,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) {
       // Without a BGPic there are no layers to count, so the answer is 0 and not an error.
       const qzBGPic* b = AsDisplay(r)->bgpic;
       return Number(o, b ? static_cast<double>(b->layers.size()) : 0.0);
     }},
    {QZ_ATTR_XPOS, DisplayField<&qzDisplay::x>},
    {QZ_ATTR_YPOS, DisplayField<&qzDisplay::y>},
    {QZ_ATTR_CURSORX, DisplayField<&qzDisplay::cursorX>},
    {QZ_ATTR_CURSORY, DisplayField<&qzDisplay::cursorY>},
    {QZ_ATTR_BORDERLEFT, DisplayField<&qzDisplay::borderLeft>},
    {QZ_ATTR_BORDERTOP, DisplayField<&qzDisplay::borderTop>},
    {QZ_ATTR_BORDERRIGHT,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) {
       // borderWidth covers both sides together, so the right border is the rest: 16 in all with 6
       // on the left gives 10.
       return Number(o, static_cast<double>(AsDisplay(r)->borderWidth) - AsDisplay(r)->borderLeft);
     }},
    {QZ_ATTR_BORDERBOTTOM,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) {
       // Derived like the right border: a borderHeight of 30 with 24 at the top leaves 6 at the
       // bottom.
       return Number(o, static_cast<double>(AsDisplay(r)->borderHeight) - AsDisplay(r)->borderTop);
     }},
    {QZ_ATTR_HOSTWIDTH, ScreenAttribute<QZOS_ATTR_SCREENWIDTH>},
    {QZ_ATTR_HOSTHEIGHT, ScreenAttribute<QZOS_ATTR_SCREENHEIGHT>},
    {QZ_ATTR_HOSTDEPTH, ScreenAttribute<QZOS_ATTR_SCREENDEPTH>},
    {QZ_ATTR_POINTER,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) {
       // With no pointer image attached the answer is the number 0.
       const qzPointerImage* p = AsDisplay(r)->pointer;
       return p ? Ref(o, p->id) : Number(o, 0);
     }},
    {QZ_ATTR_STATE, DisplayField<&qzDisplay::state>},
    {QZ_ATTR_ACTIVE,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Flag(o, AsDisplay(r)->activate != 0); }},
    // A display's window or full-screen mode is not answered here: its mode is its scale mode.
    {QZ_ATTR_MODE,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Number(o, ScaleMode(AsDisplay(r))); }},
    {QZ_ATTR_SCALEMODE,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Number(o, ScaleMode(AsDisplay(r))); }},
    {QZ_ATTR_SCALEWIDTH,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) {
       // The stored scale size is used only while one of the two scalings is on. Otherwise the
       // plain width is given, so a script gets a usable size without asking for the mode first.
       const qzDisplay* d = AsDisplay(r);
       return Number(o, IsScaled(d) ? d->scaleWidth : DisplayWidth(d));
     }},
    {QZ_ATTR_SCALEHEIGHT,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) {
       const qzDisplay* d = AsDisplay(r);
       return Number(o, IsScaled(d) ? d->scaleHeight : DisplayHeight(d));
     }},
    {QZ_ATTR_BORDERLESS, DisplayFlag<QZ_DISPLAY_BORDERLESS>},
    {QZ_ATTR_FIXED, DisplayFlag<QZ_DISPLAY_FIXED>},
    {QZ_ATTR_SIZEABLE, DisplayFlag<QZ_DISPLAY_SIZEABLE>},
    {QZ_ATTR_NOHIDE, DisplayFlag<QZ_DISPLAY_NOHIDE>},
    {QZ_ATTR_NOMODESWITCH, DisplayFlag<QZ_DISPLAY_NOMODESWITCH>},
    {QZ_ATTR_NOCLOSE, DisplayFlag<QZ_DISPLAY_NOCLOSE>},
    {QZ_ATTR_TITLE,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) {
       // The title is a fixed array. strnlen stops at its end, so a title that fills it without a
       // terminating zero is not read beyond it.
       const char* title = AsDisplay(r)->title;
       *o = std::string(title, strnlen(title, sizeof AsDisplay(r)->title));
       return 0;
     }},
    {QZ_ATTR_MARGINLEFT, DisplayField<&qzDisplay::marginLeft>},
    {QZ_ATTR_MARGINRIGHT, DisplayField<&qzDisplay::marginRight>},
    {QZ_ATTR_OUTPUTDEVICE, OutputDevice},
    {QZ_ATTR_DOUBLEBUFFER,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) {
       // Double buffering that is merely suspended still counts as on.
       return Flag(o, AsDisplay(r)->doubleBuffer || AsDisplay(r)->doubleBufferSuspended);
     }},
    {QZ_ATTR_MASKMODE, [](const qzAttrQuery&, const void*, qzAttrValue* o) { return Number(o, CurrentMaskMode); }},
    {QZ_ATTR_ALPHAINTENSITY,
     [](const qzAttrQuery&, const void*, qzAttrValue* o) { return Number(o, CurrentAlphaIntensity); }},
};

// ---- CLIPREGION.

const qzClipRegion* AsClip(const void* r) { return static_cast<const qzClipRegion*>(r); }

// The regions a script can name: those it freed while a layer still uses them are gone for it.
int32_t CountClipRegions() {
  int32_t n = 0;
  for (const qzClipRegion* c = ClipRegionList(); c; c = c->next) n += c->pendingFree ? 0 : 1;
  return n;
}

// The row's lookup passes flags 0 to FindClipRegion, so these getters are reached for the same
// regions that CountClipRegions counts.
constexpr qzAttrDesc kClipRegionAttrs[] = {
    {QZ_ATTR_WIDTH, [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Number(o, AsClip(r)->width); }},
    {QZ_ATTR_HEIGHT, [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Number(o, AsClip(r)->height); }},
    {QZ_ATTR_XPOS, [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Number(o, AsClip(r)->x); }},
    {QZ_ATTR_YPOS, [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Number(o, AsClip(r)->y); }},
};

// ---- POINTER and ASYNCDRAW.

const qzPointerImage* AsPointer(const void* r) { return static_cast<const qzPointerImage*>(r); }

// Images the script freed while a display still shows them are gone for it.
int32_t CountPointers() {
  int32_t n = 0;
  for (const qzPointerImage* p = PointerImageList(); p; p = p->next) n += p->pendingFree ? 0 : 1;
  return n;
}
// The type is the image's kind as stored in the record, not an object type of the attribute table.
constexpr qzAttrDesc kPointerAttrs[] = {
    {QZ_ATTR_WIDTH, [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Number(o, AsPointer(r)->width); }},
    {QZ_ATTR_HEIGHT, [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Number(o, AsPointer(r)->height); }},
    {QZ_ATTR_TYPE, [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Number(o, AsPointer(r)->kind); }},
};

const qzAsyncDraw* AsAsync(const void* r) { return static_cast<const qzAsyncDraw*>(r); }

// What the object's notify routine answers to a query; 0 without one.
template <int Command>
int AsyncQuery(const qzAttrQuery&, const void* r, qzAttrValue* out) {
  // The command is sent with a null argument, so Command must be one that answers through its
  // return value. Commands that write through their argument, such as QZ_ADN_GET_LAYER, cannot be
  // used here.
  const qzAsyncDraw* a = AsAsync(r);
  return Number(out, a->callbacks.notify ? static_cast<double>(a->callbacks.notify(Command, nullptr, a->user)) : 0.0);
}
// The type is one of the QZ_ADF_ values: 0 for an effect, 1 for a move, 2 for an anim.
constexpr qzAttrDesc kAsyncDrawAttrs[] = {
    {QZ_ATTR_TYPE, [](const qzAttrQuery&, const void* r, qzAttrValue* o) { return Number(o, AsAsync(r)->kind); }},
    {QZ_ATTR_NUMFRAMES, AsyncQuery<QZ_ADN_FRAME_COUNT>},
    {QZ_ATTR_CURFRAME, AsyncQuery<QZ_ADN_CURRENT_FRAME>},
};

// ---- EVENTHANDLER.

// The handlers of the global sound events, until the event library installs its own.
const qzEventHandlerSlot kNoHandler{-1, -1};

// Names are tried in a fixed order: display events, then the installed source, then the sound
// events. The id in the query plays no part; only q.name is used.
int LookupEventHandler(const qzAttrQuery& q, const void** record) {
  for (size_t i = 0; i < kQzDisplayEventNames.size(); ++i) {
    const char* name = kQzDisplayEventNames[i];
    // strncasecmp sees only the first q.name.size() characters, so the length is compared first;
    // otherwise "onkey" would match "onkeydown". Letter case does not matter.
    if (q.name.size() != std::char_traits<char>::length(name) || strncasecmp(q.name.data(), name, q.name.size()) != 0)
      continue;
    // Display handlers are those of the current display. Without one the event is still known, and
    // kNoHandler answers -1 for both the function and the user data.
    const qzDisplay* current = CurrentDisplay();
    *record = current ? &current->handlers[i] : &kNoHandler;
    return 0;
  }
  // Once a source is installed, it has the last word on names that are not display events, unknown
  // ones included: the sound names and the error below are no longer reached.
  if (const qzAttrLookup lookup = Source(QZ_OBJECT_EVENTHANDLER).lookup) return lookup(q, record);
  for (const char* name : kQzSoundEventNames) {
    if (q.name.size() == std::char_traits<char>::length(name) && strncasecmp(q.name.data(), name, q.name.size()) == 0) {
      *record = &kNoHandler;
      return 0;
    }
  }
  // Copied into a string first, to get a zero-terminated text of exactly this name.
  SetErrorText(std::string(q.name).c_str());
  return kErrUnknownTag;
}

// Whatever LookupEventHandler finds must be a qzEventHandlerSlot. That binds an installed lookup
// too, because the cast cannot check it.
const qzEventHandlerSlot* AsSlot(const void* r) { return static_cast<const qzEventHandlerSlot*>(r); }
// Both values go out as qzAttrScriptRef, whose type keeps a reference apart from an ordinary
// number.
constexpr qzAttrDesc kEventHandlerAttrs[] = {
    {QZ_ATTR_FUNCTION,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) {
       *o = qzAttrScriptRef{AsSlot(r)->function};
       return 0;
     }},
    {QZ_ATTR_USERDATA,
     [](const qzAttrQuery&, const void* r, qzAttrValue* o) {
       *o = qzAttrScriptRef{AsSlot(r)->userdata};
       return 0;
     }},
};

// ---- The table, in type order.

using Id = qzAttrIdKind;
// A null counter leaves the object count unanswered, and a null font reader does the same for the
// font group. Each type must be unique and within 0 to 63, because KindIndex uses it as an array
// index without checking.
const qzAttrKind kKinds[] = {
    {QZ_OBJECT_BGPIC, "BGPIC", Id::kObjectRef, LookupBy<qzBGPic, FindBGPic>, CountBGPics, kBGPicAttrs, nullptr},
    {QZ_OBJECT_SAMPLE, "SAMPLE", Id::kObjectRef, NoLookup, SourceCount<QZ_OBJECT_SAMPLE>, kSampleAttrs, nullptr},
    {QZ_OBJECT_BRUSH, "BRUSH", Id::kObjectRef, LookupBy<qzBrush, FindBrush>, CountAllBrushes, kBrushAttrs, nullptr},
    {QZ_OBJECT_ANIM, "ANIM", Id::kObjectRef, SourceLookup<QZ_OBJECT_ANIM, kErrCouldNotFindAnim>,
     SourceCount<QZ_OBJECT_ANIM>, kAnimAttrs, nullptr},
    {QZ_OBJECT_TEXTOBJECT, "TEXTOBJECT", Id::kObjectRef, SourceLookup<QZ_OBJECT_TEXTOBJECT, kErrCouldNotFindTextObject>,
     SourceCount<QZ_OBJECT_TEXTOBJECT>, kTextObjectAttrs, SourceFont},
    {QZ_OBJECT_DISPLAY, "DISPLAY", Id::kObjectRef, LookupDisplay, CountAllDisplays, kDisplayAttrs, SourceFont},
    {QZ_OBJECT_LAYER, "LAYER", Id::kLayer, LookupLayer, nullptr, kLayerAttrs, SourceFont},
    {QZ_OBJECT_SPRITE, "SPRITE", Id::kObjectRef, SourceLookup<QZ_OBJECT_SPRITE, kErrCouldNotFindSprite>,
     SourceCount<QZ_OBJECT_SPRITE>, kSpriteAttrs, nullptr},
    {QZ_OBJECT_MUSIC, "MUSIC", Id::kObjectRef, NoLookup, SourceCount<QZ_OBJECT_MUSIC>, kMusicAttrs, nullptr},
    {QZ_OBJECT_CLIPREGION, "CLIPREGION", Id::kObjectRef, LookupBy<qzClipRegion, FindClipRegion>, CountClipRegions,
     kClipRegionAttrs, nullptr},
    {QZ_OBJECT_POINTER, "POINTER", Id::kObjectRef, LookupBy<qzPointerImage, FindPointerImage>, CountPointers,
     kPointerAttrs, nullptr},
    {QZ_OBJECT_ASYNCDRAW, "ASYNCDRAW", Id::kObjectRef, LookupBy<qzAsyncDraw, FindAsyncDraw>, CountAsyncDraws,
     kAsyncDrawAttrs, nullptr},
    {QZ_OBJECT_MEMORY, "MEMORY", Id::kObjectRef, SourceLookup<QZ_OBJECT_MEMORY, kErrCouldNotFindMemoryBlock>,
     SourceCount<QZ_OBJECT_MEMORY>, kMemoryAttrs, nullptr},
    {QZ_OBJECT_EVENTHANDLER, "EVENTHANDLER", Id::kEventName, LookupEventHandler, nullptr, kEventHandlerAttrs, nullptr},
    {QZ_OBJECT_INTERVAL, "INTERVAL", Id::kObjectRef, SourceLookup<QZ_OBJECT_INTERVAL, kErrCouldNotFindIntervalFunction>,
     nullptr, kTimerAttrs, nullptr},
    {QZ_OBJECT_TIMEOUT, "TIMEOUT", Id::kObjectRef, SourceLookup<QZ_OBJECT_TIMEOUT, kErrCouldNotFindTimeoutFunction>,
     nullptr, kTimerAttrs, nullptr},
    {QZ_OBJECT_FONT,
     "FONT",
     Id::kObjectRef,
     SourceLookup<QZ_OBJECT_FONT, kErrCouldNotFindFont>,
     SourceCount<QZ_OBJECT_FONT>,
     {},
     SourceFont},
    {QZ_OBJECT_FILE, "FILE", Id::kObjectRef, SourceLookup<QZ_OBJECT_FILE, kErrCouldNotFindFileHandle>,
     SourceCount<QZ_OBJECT_FILE>, kFileAttrs, nullptr},
    {QZ_OBJECT_DIRECTORY, "DIRECTORY", Id::kObjectRef, NoLookup, SourceCount<QZ_OBJECT_DIRECTORY>, {}, nullptr},
};

// Where each row keeps the getter of each attribute id, so that a query finds it in one step.
constexpr int8_t kNotAnswered = -1;
// The marks are negative so that they cannot be mistaken for a position in a row's attribute list,
// which starts at 0.
constexpr int8_t kFontGroup = -2;
// Marks the one attribute that is answered without looking up an object.
constexpr int8_t kCounter = -3;
// A query goes through two tables: rows leads from an object type to its table row, and slots from
// that row and an attribute id to a getter's position or one of the marks above.
struct KindIndex {
  // Types that have no row stay null, and FindAttributeKind hands that null on.
  std::array<const qzAttrKind*, kTypeSlots> rows{};
  std::array<std::array<int8_t, QZ_ATTR_LAST + 1>, std::size(kKinds)> slots{};
  KindIndex() {
    for (size_t row = 0; row < std::size(kKinds); ++row) {
      const qzAttrKind& k = kKinds[row];
      rows[static_cast<size_t>(k.type)] = &k;
      // Needed before the positions are entered: the array starts out as zeros, and 0 would mean
      // the row's first getter.
      slots[row].fill(kNotAnswered);
      // Positions are stored as int8_t, so a row can list at most 128 attributes, at 0 to 127.
      for (size_t i = 0; i < k.attrs.size(); ++i)
        slots[row][static_cast<size_t>(k.attrs[i].attr)] = static_cast<int8_t>(i);
      // Entered after the row's own list, so for a kind with a font reader the group replaces a
      // listed getter with the same id.
      if (k.font)
        for (int32_t a = QZ_ATTR_FONTASCENDER; a <= QZ_ATTR_FONTAA; ++a)
          slots[row][static_cast<size_t>(a)] = kFontGroup;
      // Also written last, so a kind's counter takes precedence over a listed getter for the
      // count.
      if (k.count) slots[row][QZ_ATTR_COUNT] = kCounter;
    }
  }
  int8_t Slot(const qzAttrKind& kind, int32_t attr) const {
    // Ids outside the table are treated as unanswered, which keeps the array access below within
    // its bounds.
    if (attr < 0 || attr > QZ_ATTR_LAST) return kNotAnswered;
    // The row number comes from the address of kind, so kind must be an element of kKinds itself,
    // as AttributeKinds and FindAttributeKind give it. A copy would yield a meaningless index.
    return slots[static_cast<size_t>(&kind - kKinds)][static_cast<size_t>(attr)];
  }
};
// Built once from kKinds at start-up. Globals of one file are initialised in order, so it has to
// stay below the table.
const KindIndex gIndex;

}  // namespace

// The view refers to the static table, so it and pointers to its rows stay valid while the program
// runs.
std::span<const qzAttrKind> AttributeKinds() { return kKinds; }

// Null for a type outside the range or without a row, so callers have to test the result before
// using it.
const qzAttrKind* FindAttributeKind(int32_t type) {
  return type >= 0 && type < kTypeSlots ? gIndex.rows[static_cast<size_t>(type)] : nullptr;
}

// Runs no lookup, so true means only that the kind has an answer for the attribute, not that an
// object exists or that a source is installed.
bool KindAnswersAttribute(const qzAttrKind& kind, int32_t attr) { return gIndex.Slot(kind, attr) != kNotAnswered; }

// The attribute is checked before the object: a query with an unknown attribute and a missing
// object gets kErrUnknownAttribute.
int GetAttributeValue(const qzAttrKind& kind, const qzAttrQuery& query, qzAttrValue* out) {
  const int8_t slot = gIndex.Slot(kind, query.attr);
  if (slot == kNotAnswered) return kErrUnknownAttribute;
  // The query's id is not looked at here, so a count works with whatever id was given.
  if (slot == kCounter) return Number(out, kind.count());
  // Stays null when the row uses NoLookup, which reports success without setting it.
  const void* record = nullptr;
  if (int rc = kind.lookup(query, &record)) return rc;
  if (slot == kFontGroup) return FontAttribute(kind, query, record, out);
  // With the three negative marks dealt with above, slot is a position in the row's attribute
  // list.
  return kind.attrs[static_cast<size_t>(slot)].get(query, record, out);
}

// Replaces the whole entry: a routine left null in the new source removes the one installed
// before. A type out of range is ignored without an error.
void InstallAttributeSource(int32_t type, const qzAttrSource& source) {
  if (type >= 0 && type < kTypeSlots) gSources[static_cast<size_t>(type)] = source;
}

// Putting an empty source in place brings back the fallbacks, such as not-found errors and counts
// of zero.
void RemoveAttributeSource(int32_t type) { InstallAttributeSource(type, {}); }

// One line for each kind that has a counter, in table order, including kinds whose count is 0.
std::string ReportObjectCounts() {
  std::string report;
  for (const qzAttrKind& kind : kKinds) {
    // Skips layers, event handlers, intervals and timeouts, whose rows have no counter to call.
    if (!kind.count) continue;
    // The longest counted names have 10 characters. With the colon and space, up to 11 for the
    // number, the newline and the final zero, a line needs at most 25 of the 64.
    char line[64];
    std::snprintf(line, sizeof line, "%s: %d\n", kind.name, static_cast<int>(kind.count()));
    report += line;
  }
  return report;
}
