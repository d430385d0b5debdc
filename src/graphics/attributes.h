// Object attributes: what GetAttribute answers about every kind of object. One table holds a row per kind: how its
// object is found, how its objects are counted (ATTRCOUNT) and the complete list of attributes it answers, each
// with its getter. Kinds whose records belong to a library above the graphics core answer through the source that
// library installs when it opens; until then none of their objects exists. Knows nothing of the VM stack: the
// command handler reads the arguments and pushes the answer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/records.h"
#include "graphics/display_object.h"

// Object types beside the core's (graphics/display_object.h): the graphics library's constants.
inline constexpr int32_t QZ_OBJECT_SAMPLE = 2;
inline constexpr int32_t QZ_OBJECT_DISPLAY = 21;
inline constexpr int32_t QZ_OBJECT_MASK = 28;
inline constexpr int32_t QZ_OBJECT_ALPHACHANNEL = 30;
inline constexpr int32_t QZ_OBJECT_MUSIC = 33;
inline constexpr int32_t QZ_OBJECT_POINTER = 36;
inline constexpr int32_t QZ_OBJECT_ASYNCDRAW = 37;
inline constexpr int32_t QZ_OBJECT_DOUBLEBUFFER = 38;
inline constexpr int32_t QZ_OBJECT_MEMORY = 39;
inline constexpr int32_t QZ_OBJECT_EVENTHANDLER = 40;
inline constexpr int32_t QZ_OBJECT_INTERVAL = 41;
inline constexpr int32_t QZ_OBJECT_TIMEOUT = 42;
inline constexpr int32_t QZ_OBJECT_FONT = 43;
inline constexpr int32_t QZ_OBJECT_FILE = 44;
inline constexpr int32_t QZ_OBJECT_DIRECTORY = 45;

// Attribute ids: the graphics library's ATTR constants.
enum : int32_t {
  QZ_ATTR_WIDTH = 0,
  QZ_ATTR_HEIGHT = 1,
  QZ_ATTR_MAXWIDTH = 2,
  QZ_ATTR_MAXHEIGHT = 3,
  QZ_ATTR_BGPIC = 4,
  QZ_ATTR_TRANSPARENTCOLOR = 5,
  QZ_ATTR_LAYERS = 6,
  QZ_ATTR_XPOS = 7,
  QZ_ATTR_YPOS = 8,
  QZ_ATTR_TYPE = 9,
  QZ_ATTR_VISIBLE = 10,
  QZ_ATTR_NUMFRAMES = 11,
  QZ_ATTR_CURFRAME = 12,
  QZ_ATTR_LAYERID = 13,
  QZ_ATTR_DURATION = 14,
  QZ_ATTR_PITCH = 15,
  QZ_ATTR_HASMASK = 16,
  QZ_ATTR_HASALPHA = 17,
  QZ_ATTR_POSITION = 18,
  QZ_ATTR_FORMAT = 19,
  QZ_ATTR_BITRATE = 20,
  QZ_ATTR_CURSORX = 21,
  QZ_ATTR_CURSORY = 22,
  QZ_ATTR_ONSCREEN = 23,
  QZ_ATTR_BORDERLEFT = 24,
  QZ_ATTR_BORDERTOP = 25,
  QZ_ATTR_BORDERRIGHT = 26,
  QZ_ATTR_BORDERBOTTOM = 27,
  QZ_ATTR_HOSTWIDTH = 28,
  QZ_ATTR_HOSTHEIGHT = 29,
  QZ_ATTR_FONTASCENDER = 30,
  QZ_ATTR_FONTDESCENDER = 31,
  QZ_ATTR_FONTNAME = 32,
  QZ_ATTR_FONTSIZE = 33,
  QZ_ATTR_FONTSCALABLE = 34,
  QZ_ATTR_FONTAA = 35,
  QZ_ATTR_TEXT = 36,
  QZ_ATTR_FRAMEDELAY = 37,
  QZ_ATTR_POINTER = 38,
  QZ_ATTR_CLIPREGION = 39,
  QZ_ATTR_STATE = 40,
  QZ_ATTR_ACTIVE = 41,
  QZ_ATTR_MODE = 42,
  QZ_ATTR_SCALEMODE = 43,
  QZ_ATTR_SCALEWIDTH = 44,
  QZ_ATTR_SCALEHEIGHT = 45,
  QZ_ATTR_BORDERLESS = 46,
  QZ_ATTR_FIXED = 47,
  QZ_ATTR_SIZEABLE = 48,
  QZ_ATTR_NOHIDE = 49,
  QZ_ATTR_NOMODESWITCH = 50,
  QZ_ATTR_TITLE = 51,
  QZ_ATTR_MARGINLEFT = 52,
  QZ_ATTR_MARGINRIGHT = 53,
  QZ_ATTR_OUTPUTDEVICE = 54,
  QZ_ATTR_DOUBLEBUFFER = 55,
  QZ_ATTR_HOSTDEPTH = 56,
  QZ_ATTR_SIZE = 57,
  QZ_ATTR_FUNCTION = 58,
  QZ_ATTR_USERDATA = 59,
  QZ_ATTR_COUNT = 60,
  QZ_ATTR_NOCLOSE = 61,
  QZ_ATTR_GROUP = 62,
  QZ_ATTR_MASKMODE = 63,
  QZ_ATTR_ALPHAINTENSITY = 64,
};
inline constexpr int32_t QZ_ATTR_LAST = QZ_ATTR_ALPHAINTENSITY;

// The event names whose handlers a display keeps, in slot order (qzDisplay::handlers), and the four sound event
// names whose handlers are global. Both lists are matched without regard to case.
extern const std::array<const char*, 21> kQzDisplayEventNames;
extern const std::array<const char*, 4> kQzSoundEventNames;

// ---- The five shapes of an answer.

// A value the script handed over and the registry keeps (an event handler's function or userdata); -1 is none,
// answered as 0.
struct qzAttrScriptRef {
  int32_t ref = -1;
};
// Up to three values: numbers, one of which may be an object reference instead.
struct qzAttrSeveral {
  std::array<double, 3> numbers{};
  qzObjectId ref;
  int8_t refAt = -1;  // the position of the reference, -1 for none
  int8_t count = 0;
};
// A number, a string (Latin-1), an object reference (the number, or the handle of an automatic id), a script
// value, or several values.
using qzAttrValue = std::variant<double, std::string, qzObjectId, qzAttrScriptRef, qzAttrSeveral>;

// ---- The table.

// How GetAttribute reads the id argument of a kind.
enum class qzAttrIdKind : uint8_t {
  kObjectRef,  // a number or an automatic handle
  kLayer,      // a layer number, or a layer's name
  kEventName,  // an event name
};

// One question: the type and attribute as given, the id as the kind reads it and the optional fourth argument.
struct qzAttrQuery {
  int32_t type = 0, attr = 0;
  int32_t layer = 0;  // kLayer given as a number
  bool hasParam = false;
  qzObjectId id;          // kObjectRef
  std::string_view name;  // kLayer given as a name; kEventName
  double param = 0;
};

// What the font attributes read. The name stays valid for the call.
struct qzAttrFont {
  std::string_view name;
  int32_t size = 0, height = 0, baseline = 0;
  int32_t scalable = 0, antialias = 0;
};

// Finds the query's object: 0 with *record set (it may stay null for a kind whose getters find their own answer),
// or the kind's not-found code with its message argument set.
using qzAttrLookup = int (*)(const qzAttrQuery& query, const void** record);
// The number of objects of the kind.
using qzAttrCounter = int32_t (*)();
// Reads one attribute of the record the lookup found: 0 with *out set, or an error code.
using qzAttrGetter = int (*)(const qzAttrQuery& query, const void* record, qzAttrValue* out);
// The font of the record the lookup found, for the shared font attributes.
using qzAttrFontReader = int (*)(const qzAttrQuery& query, const void* record, qzAttrFont* out);

struct qzAttrDesc {
  int32_t attr;
  qzAttrGetter get;
};

// One row. A kind answers exactly the attributes of its list, the six font attributes when it has a font reader
// and ATTRCOUNT when it has a counter.
struct qzAttrKind {
  int32_t type;
  const char* name;  // the type constant's name
  qzAttrIdKind idKind;
  qzAttrLookup lookup;
  qzAttrCounter count;  // null: no ATTRCOUNT
  std::span<const qzAttrDesc> attrs;
  qzAttrFontReader font;  // null: no font attributes
};

// Every row, in type order.
std::span<const qzAttrKind> AttributeKinds();
// The row of a type GetAttribute serves, or null (the command then gives kErrWrongUsage).
const qzAttrKind* FindAttributeKind(int32_t type);
// Whether the kind answers the attribute.
bool KindAnswersAttribute(const qzAttrKind& kind, int32_t attr);
// The answer: kErrUnknownAttribute for an attribute the kind does not answer, ATTRCOUNT without a lookup, else the
// lookup and then the getter. 0 with *out set, or the first error. The kind must be one of AttributeKinds().
int GetAttributeValue(const qzAttrKind& kind, const qzAttrQuery& query, qzAttrValue* out);

// ---- Kinds served by libraries above the graphics core.

// What a library installs for its kind: how an object is found, how many there are, how a listed attribute (other
// than ATTRCOUNT and the font attributes) is read, and the font of an object. Null members keep the row's own
// behaviour: not found (its own code with the number, kErrObjectNotFound for a handle), a count of 0, no font.
// LAYER's own lookup gives kErrRequiresLayers. DISPLAY takes only a font reader: the current font, whatever the
// display. SAMPLE, MUSIC and DIRECTORY take only a counter (the sound library's option getter answers the rest).
// EVENTHANDLER takes a lookup for the names that are no display event names (the global sound handlers).
struct qzAttrSource {
  qzAttrLookup lookup = nullptr;
  qzAttrCounter count = nullptr;
  qzAttrGetter get = nullptr;
  qzAttrFontReader font = nullptr;
};
void InstallAttributeSource(int32_t type, const qzAttrSource& source);
// A source's lookup through its library's finder, which gives 0 with the record or the kind's not-found code.
template <typename T, int (*Find)(const qzObjectId&, T**)>
int LookupThroughFinder(const qzAttrQuery& query, const void** record) {
  T* found = nullptr;
  if (int rc = Find(query.id, &found)) return rc;
  *record = found;
  return 0;
}
// Back to the row's own behaviour.
void RemoveAttributeSource(int32_t type);

// One line "NAME: count" for every kind that counts its objects, in table order.
std::string ReportObjectCounts();
