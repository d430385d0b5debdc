// GetAttribute: reads the query, asks the attribute table and pushes the answer.
#include <variant>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/number.h"
#include "graphics/attributes.h"
#include "graphics/graphics_handlers.h"
#include "runtime/road/command_glue.h"
#include "vm/api.h"

namespace {

// The clamped conversion holds an oversized script number at the int32 limit, so it cannot wrap
// round into a valid type or attribute.
int32_t IntArg(qzVmState* L, int index) { return qzDoubleToInt32Clamped(VmCheckNumber(L, index)); }

// The number of values pushed.
int PushAttributeValue(qzVmState* L, const qzAttrValue& value) {
  // The case numbers are the positions of the alternatives in qzAttrValue, so reordering that
  // variant means renumbering here.
  switch (value.index()) {
    case 0: VmPushNumber(L, std::get<double>(value)); return 1;
    case 1: {
      const std::string& text = std::get<std::string>(value);
      VmPushBytes(L, text.data(), text.size());
      return 1;
    }
    case 2: PushObjectRef(L, std::get<qzObjectId>(value)); return 1;
    case 3: {
      const int32_t ref = std::get<qzAttrScriptRef>(value).ref;
      // A negative ref is answered as the number 0, so the script still receives one value.
      if (ref < 0) VmPushNumber(L, 0);
      else VmRawGetIndex(L, kVmRegistryIndex, ref);
      return 1;
    }
    default: {
      const qzAttrSeveral& several = std::get<qzAttrSeveral>(value);
      VmCheckStack(L, several.count);
      for (int i = 0; i < several.count; ++i) {
        // With count 3 and refAt 1 the script gets numbers[0], the reference, then numbers[2]; a
        // refAt of -1 never matches.
        if (i == several.refAt) PushObjectRef(L, several.ref);
        else VmPushNumber(L, several.numbers[static_cast<size_t>(i)]);
      }
      return several.count;
    }
  }
}

}  // namespace

// GetAttribute(type, id, attribute [, param]). The type is checked first, then the attribute; ATTRCOUNT does not
// read the id at all.
int GetAttribute(qzVmState* L) {
  CheckArgCount(L, 3, 4);
  qzAttrQuery query;
  query.type = IntArg(L, 1);
  query.attr = IntArg(L, 3);
  const qzAttrKind* kind = FindAttributeKind(query.type);
  if (!kind) return kErrWrongUsage;
  // Refused before the id is read, so an unknown attribute gives this code even when the id
  // argument is malformed.
  if (!KindAnswersAttribute(*kind, query.attr)) return kErrUnknownAttribute;
  if (query.attr != QZ_ATTR_COUNT) {
    switch (kind->idKind) {
      case qzAttrIdKind::kObjectRef: query.id = GetObjectRef(L, 2); break;
      case qzAttrIdKind::kEventName: {
        size_t length = 0;
        const char* name = VmCheckString(L, 2, &length);
        query.name = {name, length};
        break;
      }
      case qzAttrIdKind::kLayer:
        // The tag is tested rather than a conversion tried, so the string "3" is a layer name and
        // the number 3 a layer number.
        if (VmType(L, 2) == kVmTagString) {
          query.name = {VmToString(L, 2), VmStrLen(L, 2)};
        } else if (VmType(L, 2) == kVmTagNumber) {
          query.layer = IntArg(L, 2);
        } else {
          // The message number is the position of the id argument.
          SetErrorNumber(2);
          return kErrStringOrNumberExpectedInArgument;
        }
        break;
    }
  }
  if (VmGetTop(L) >= 4) {
    query.hasParam = true;
    query.param = VmCheckNumber(L, 4);
  }
  // Most answers are numbers.
  qzAttrValue value(std::in_place_type<double>, 0.0);
  if (int rc = GetAttributeValue(*kind, query, &value)) return rc;
  return PushAttributeValue(L, value);
}
