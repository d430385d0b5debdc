// The "string" library: its command and constants tables and its open routine. Handlers read and check the
// arguments, call the string engine and push what it gives.
#include <string>
#include <string_view>

#include "base/error_codes.h"
#include "libs/string/string_engine.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/libraries.h"
#include "vm/api.h"
#include "vm/number.h"

namespace {

// PadNum's widest result: a width beyond it is a wrong argument, not a request for gigabytes of zeros.
constexpr int32_t kMaxPadWidth = 1 << 24;

// The view borrows the VM's bytes and carries their length, so NUL bytes inside the string count
// like any others.
std::string_view StringArg(qzVmState* L, int index) {
  size_t len = 0;
  const char* s = VmCheckString(L, index, &len);
  return {s, len};
}

// Integers of the string commands: truncated toward zero, huge values clamped (a count of 1e10 means "all").
int32_t IntArg(qzVmState* L, int index) { return qzDoubleToInt32Clamped(VmCheckNumber(L, index)); }
int32_t OptIntArg(qzVmState* L, int index, int32_t def) { return qzDoubleToInt32Clamped(VmOptNumber(L, index, def)); }

// Returns 1, the number of results pushed, so a handler can return this call directly. Handlers
// return either that count or an error code.
int PushBytes(qzVmState* L, std::string_view s) {
  VmPushBytes(L, s.data(), s.size());
  return 1;
}
// A "text" result ends at its first NUL byte.
int PushText(qzVmState* L, std::string_view s) {
  // "ab", NUL, "cd" is pushed as "ab"; a leading NUL gives the empty string.
  const size_t nul = s.find('\0');
  return PushBytes(L, nul == std::string_view::npos ? s : s.substr(0, nul));
}

int LowerStr(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return PushBytes(L, qzstr::ToLower(StringArg(L, 1)));
}

int UpperStr(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return PushBytes(L, qzstr::ToUpper(StringArg(L, 1)));
}

int Val(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  size_t used = 0;
  const double v = qzstr::ReadValue(StringArg(L, 1), &used);
  VmPushNumber(L, v);
  // The used count tells a real zero from a failure: "0" uses one character, while text without a
  // number gives 0 and 0.
  VmPushNumber(L, static_cast<double>(used));
  return 2;
}

int StrStr(qzVmState* L) {
  CheckArgCount(L, 1, 2);
  const double n = VmCheckNumber(L, 1);
  // Two decimals are kept by default, cut and not rounded: 2.999 gives "2.99".
  return PushBytes(L, qzstr::CutDecimals(n, OptIntArg(L, 2, 2)));
}

int UnrightStr(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const std::string_view s = StringArg(L, 1);
  const int32_t n = IntArg(L, 2);
  // Checked here because the engine would quietly treat a negative count as 0 and return the whole
  // string.
  if (n < 0) return kErrWrongUsage;
  // This result ends at its first NUL, unlike that of UnleftStr, which keeps all bytes.
  return PushText(L, qzstr::Unright(s, n));
}

int UnleftStr(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const std::string_view s = StringArg(L, 1);
  const int32_t n = IntArg(L, 2);
  if (n < 0) return kErrWrongUsage;
  return PushBytes(L, qzstr::Unleft(s, n));
}

int Chr(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const int32_t code = IntArg(L, 1);
  if (code < 0 || code > 255) return kErrWrongUsage;
  const char c = static_cast<char>(code);
  // PushText makes code 0 give the empty string, not a one-byte string.
  return PushText(L, std::string_view(&c, 1));
}

int MidStr(qzVmState* L) {
  CheckArgCount(L, 3, 3);
  const std::string_view s = StringArg(L, 1);
  const int32_t pos = IntArg(L, 2);
  const int32_t len = IntArg(L, 3);
  // Only the position is refused when negative; a negative length reaches Mid and gives an empty
  // string.
  if (pos < 0) return kErrWrongUsage;
  return PushBytes(L, qzstr::Mid(s, pos, len));
}

int RightStr(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const std::string_view s = StringArg(L, 1);
  // A negative count is no error here or in LeftStr: Clip makes it 0 and the result is empty.
  return PushBytes(L, qzstr::Right(s, IntArg(L, 2)));
}

int LeftStr(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const std::string_view s = StringArg(L, 1);
  return PushBytes(L, qzstr::Left(s, IntArg(L, 2)));
}

// The optional case flag and start of the searching commands, from the given index.
struct SearchOptions {
  bool caseSensitive;
  int32_t start;
};
// Reads two neighbouring arguments, the flag at index and the start at index + 1. When left out,
// the search is case-sensitive and starts at 0.
SearchOptions SearchArgs(qzVmState* L, int index) {
  return {VmOptNumber(L, index, 1) != 0, OptIntArg(L, index + 1, 0)};
}

int FindStr(qzVmState* L) {
  CheckArgCount(L, 2, 4);
  const std::string_view s = StringArg(L, 1);
  const std::string_view sub = StringArg(L, 2);
  const SearchOptions o = SearchArgs(L, 3);
  if (o.start < 0) return kErrWrongUsage;
  // Positions count from 0, so 0 is a match at the very start and -1 means none.
  VmPushNumber(L, static_cast<double>(qzstr::Find(s, sub, o.caseSensitive, o.start)));
  return 1;
}

int AddStr(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  // Called only for the argument checks; the returned views are dropped.
  StringArg(L, 1);
  StringArg(L, 2);
  // Copies of both arguments go on top in order, since VmConcat joins the topmost values and
  // leaves one result.
  VmPushValue(L, 1);
  VmPushValue(L, 2);
  VmConcat(L, 2);
  return 1;
}

int HexStr(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return PushBytes(L, qzstr::Hex(VmCheckUInt32(L, 1)));
}

int Asc(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const std::string_view s = StringArg(L, 1);
  // The unsigned cast keeps high bytes positive: byte 200 gives 200, not -56. An empty string
  // gives 0, the same as a leading NUL byte.
  VmPushNumber(L, s.empty() ? 0 : static_cast<unsigned char>(s[0]));
  return 1;
}

int StrLen(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  VmPushNumber(L, static_cast<double>(StringArg(L, 1).size()));
  return 1;
}

int ReplaceStr(qzVmState* L) {
  CheckArgCount(L, 3, 5);
  const std::string_view s = StringArg(L, 1);
  const std::string_view old = StringArg(L, 2);
  const std::string_view with = StringArg(L, 3);
  const SearchOptions o = SearchArgs(L, 4);
  // Must be refused here, because Replace clips a negative start to 0 and would search the whole
  // string.
  if (o.start < 0) return kErrWrongUsage;
  return PushBytes(L, qzstr::Replace(s, old, with, o.caseSensitive, o.start));
}

int BinStr(qzVmState* L) {
  CheckArgCount(L, 1, 2);
  const int32_t type = OptIntArg(L, 2, 1);
  if (type == 1) return PushBytes(L, qzstr::Binary(VmCheckUInt32(L, 1), 32));
  // The narrow types convert through int32 and keep the low bits: with type 7, -1 gives "11111111"
  // and 300 gives "00101100".
  if (type == 6 || type == 7)
    return PushBytes(L, qzstr::Binary(static_cast<uint32_t>(IntArg(L, 1)), type == 6 ? 16 : 8));
  // Other types give an empty string, not an error, and argument 1 is then not checked at all.
  return PushBytes(L, {});
}

// Both kinds of separator argument (SplitStr, TrimStr): exactly one byte, else kErrWrongUsage.
bool OneByteArg(qzVmState* L, int index, char* out) {
  const std::string_view s = StringArg(L, index);
  if (s.size() != 1) return false;
  *out = s[0];
  return true;
}

int SplitStr(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const std::string_view s = StringArg(L, 1);
  char sep;
  if (!OneByteArg(L, 2, &sep)) return kErrWrongUsage;
  const std::vector<std::string_view> pieces = qzstr::Split(s, sep);
  // Table indices and the cast below are int, so the count has to fit.
  if (pieces.size() > static_cast<size_t>(INT32_MAX)) return kErrWrongUsage;
  VmNewTable(L);
  for (size_t i = 0; i < pieces.size(); ++i) {
    // Only the last piece ends at its first NUL; the earlier ones keep all their bytes.
    if (i + 1 == pieces.size()) PushText(L, pieces[i]);
    else PushBytes(L, pieces[i]);
    // The table lies just below the pushed piece, hence -2. Indices start at 0: "a,b" split at the
    // comma fills 0 and 1 and returns the count 2.
    VmRawSetIndex(L, -2, static_cast<int>(i));
  }
  VmPushNumber(L, static_cast<double>(pieces.size()));
  return 2;
}

int PadNum(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const int32_t n = IntArg(L, 1);
  const int32_t width = IntArg(L, 2);
  // Negative numbers are refused because PadNumber puts zeros before the whole text: -5 at width 4
  // would read "00-5".
  if (width < 1 || n < 0 || width > kMaxPadWidth) return kErrWrongUsage;
  return PushBytes(L, qzstr::PadNumber(n, width));
}

int StrToArray(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const std::string_view s = StringArg(L, 1);
  // The comparison is >= because one more element, the closing zero, is stored at index s.size().
  if (s.size() >= static_cast<size_t>(INT32_MAX)) return kErrWrongUsage;
  VmNewTable(L);
  for (size_t i = 0; i < s.size(); ++i) {
    VmPushNumber(L, static_cast<unsigned char>(s[i]));
    VmRawSetIndex(L, -2, static_cast<int>(i));
  }
  // A closing zero follows the bytes: "Hi" gives 72, 105, 0, and an empty string gives a table
  // holding just the zero.
  VmPushNumber(L, 0);
  VmRawSetIndex(L, -2, static_cast<int>(s.size()));
  return 1;
}

int TrimStr(qzVmState* L) {
  CheckArgCount(L, 3, 3);
  const std::string_view s = StringArg(L, 1);
  char c;
  if (!OneByteArg(L, 2, &c)) return kErrWrongUsage;
  // Nonzero trims the end and 0 trims the start; one call never does both.
  return PushBytes(L, qzstr::Trim(s, c, VmCheckNumber(L, 3) != 0));
}

int ToString(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const int type = VmType(L, 1);
  // A __tostring metamethod takes precedence, and its result is returned as it stands. Without
  // one, the value falls through to the address forms below.
  if ((type == kVmTagTable || type == kVmTagUserdata) && VmCallMeta(L, 1, "__tostring")) return 1;
  switch (type) {
    case kVmTagNil: VmPushLiteral(L, "Nil"); return 1;
    case kVmTagBoolean: VmPushLiteral(L, VmToBoolean(L, 1) ? "true" : "false"); return 1;
    case kVmTagNumber:
    case kVmTagString: return PushBytes(L, StringArg(L, 1));
    case kVmTagTable: return PushBytes(L, qzstr::AddressText("Table", VmToAddress(L, 1)));
    case kVmTagFunction: return PushBytes(L, qzstr::AddressText("Function", VmToAddress(L, 1)));
    case kVmTagThread: return PushBytes(L, qzstr::AddressText("Thread", VmToAddress(L, 1)));
    default: return PushBytes(L, qzstr::AddressText("UserData", VmToUserdata(L, 1)));
  }
}

int ToNumber(qzVmState* L) {
  CheckArgCount(L, 1, 2);
  const int32_t base = OptIntArg(L, 2, 10);
  if (base != 10 && (base < 2 || base > 36)) return kErrWrongUsage;
  // Other bases demand a string argument through StringArg. Base 10 takes any type and gives 0 for
  // what is neither number nor string, such as nil or a table.
  if (base != 10) {
    VmPushNumber(L, qzstr::ToNumberInBase(StringArg(L, 1), base));
    return 1;
  }
  double v = 0;
  const int type = VmType(L, 1);
  if (type == kVmTagNumber) {
    v = VmToNumber(L, 1);
  } else if (type == kVmTagString) {
    size_t len = 0;
    const char* s = VmToString(L, 1);
    len = VmStrLen(L, 1);
    // Resets v so that text that does not convert gives 0, whatever the call left there.
    if (!VmStringToNumber(std::string_view(s, len), &v)) v = 0;
  }
  VmPushNumber(L, v);
  return 1;
}

int UnmidStr(qzVmState* L) {
  CheckArgCount(L, 3, 3);
  const std::string_view s = StringArg(L, 1);
  const int32_t pos = IntArg(L, 2);
  const int32_t len = IntArg(L, 3);
  if (pos < 0 || len < 0) return kErrWrongUsage;
  // Removing nothing takes the PushText path, so this result ends at the first NUL, while a real
  // cut keeps NUL bytes.
  if (len == 0) return PushText(L, s);
  return PushBytes(L, qzstr::Unmid(s, pos, len));
}

int CountStr(qzVmState* L) {
  CheckArgCount(L, 2, 4);
  const std::string_view s = StringArg(L, 1);
  const std::string_view sub = StringArg(L, 2);
  const SearchOptions o = SearchArgs(L, 3);
  if (o.start < 0) return kErrWrongUsage;
  VmPushNumber(L, static_cast<double>(qzstr::Count(s, sub, o.caseSensitive, o.start)));
  return 1;
}

int InsertStr(qzVmState* L) {
  CheckArgCount(L, 3, 4);
  const std::string_view s = StringArg(L, 1);
  const std::string_view ins = StringArg(L, 2);
  const int32_t pos = IntArg(L, 3);
  const bool overwrite = VmOptNumber(L, 4, 0) != 0;
  if (pos < 0) return kErrWrongUsage;
  // With an empty string or nothing to insert, position and overwrite no longer matter; the other
  // text is pushed up to its first NUL.
  if (s.empty()) return PushText(L, ins);
  if (ins.empty()) return PushText(L, s);
  return PushBytes(L, qzstr::Insert(s, ins, pos, overwrite));
}

}  // namespace

// The table is passed on without a count, so the null pair marks its end.
extern const qzCommand gStringCommands[] = {
#include "libs/string/string_commands.inc"
    {nullptr, nullptr}};

int OpenStringLibrary(qzVmState* L) { return RegisterLibraryTables(L, "string", gStringCommands, nullptr); }
