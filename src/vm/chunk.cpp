// Chunk loader and dumper.
//
// The loader treats every chunk as untrusted: all counts and sizes are taken
// in 64-bit arithmetic and checked against the bytes that remain before
// anything is allocated, so a short or corrupt input ends in kErrUnexpectedEndOfFile (or the
// field's own code) and never in a large allocation or an overrun. A chunk
// from a reader callback is first gathered into one counted block; a chunk in
// memory is parsed in place.
#include "vm/chunk.h"

#include <bit>
#include <cstring>

#include "base/error_codes.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/number.h"
#include "vm/predecode.h"

// Turns a chunk into a tree of prototypes and back. VmLoad collects the reader's blocks and passes
// them to VmLoadBuffer, where LoadGuarded parses them through LoadState and leaves a closure on
// the stack. LoadState::Function and DumpState::Function walk the same fields in the same order,
// so a format change has to be made in both, and in kMinFunction when a fixed field is added. Load
// errors are thrown by Fail and become status codes at VmRunGuarded. Multi-byte values are copied
// as raw bytes and reversed when the chunk's order differs, which is why the host order is pinned
// here.
static_assert(std::endian::native == std::endian::little, "the chunk code assumes a little-endian host");

namespace {
inline uint32_t Swap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Swap(uint64_t v) { return __builtin_bswap64(v); }
}  // namespace

// ---------------------------------------------------------------- stream

void VmStreamInit(qzVmStream* z, qzVmReader reader, void* data, const char* chunkName) {
  z->reader = reader;
  z->readerData = data;
  z->chunkName = chunkName ? chunkName : "?";
  z->remaining = 0;
  z->current = nullptr;
}

// The first byte is handed out as the result and counts as consumed: a block of 5 bytes leaves
// remaining at 4 and current on the second byte. Callers that want it to stay in the stream step
// both fields back. The reader gets a null state, so it must find what it needs through its data
// pointer.
int VmStreamFill(qzVmStream* z) {
  uint32_t size = 0;
  const uint8_t* block = z->reader(nullptr, z->readerData, &size);
  if (block == nullptr || size == 0) return -1;
  z->remaining = size - 1;
  z->current = block + 1;
  return block[0];
}

int VmStreamLookahead(qzVmStream* z) {
  if (z->remaining == 0) {
    const int c = VmStreamFill(z);
    if (c < 0) return -1;
    z->remaining++;
    z->current--;
  }
  return *z->current;
}

// Copies across block borders: reading 10 bytes with 4 left takes 4, refills, then takes 6. At the
// end of the input the result is the shortfall, and dest already holds whatever came before it.
size_t VmStreamRead(qzVmStream* z, void* dest, size_t n) {
  auto* out = static_cast<uint8_t*>(dest);
  while (n > 0) {
    if (z->remaining == 0) {
      if (VmStreamFill(z) < 0) return n;
      z->remaining++;
      z->current--;
    }
    const size_t m = n < z->remaining ? n : z->remaining;
    std::memcpy(out, z->current, m);
    z->remaining -= static_cast<uint32_t>(m);
    z->current += m;
    out += m;
    n -= m;
  }
  return 0;
}

// ---------------------------------------------------------------- loader

namespace {

// A cursor over the whole chunk. Reads call Need before p moves, except U32Array, which relies on
// the Count(4) its caller has just made. Header sets swap, which must be known before the first
// multi-byte read.
struct LoadState {
  qzVmState* L;
  const uint8_t* p;    // next byte
  const uint8_t* end;  // one past the last byte
  bool swap;
  int depth;

  [[noreturn]] void Fail(int code) { VmThrow(L, code); }
  uint64_t Left() const { return static_cast<uint64_t>(end - p); }
  void Need(uint64_t n) {
    if (n > Left()) Fail(kErrUnexpectedEndOfFile);
  }
  uint8_t Byte() {
    Need(1);
    return *p++;
  }
  uint32_t U32() {
    Need(4);
    uint32_t v;
    // Fields follow one another without padding, so p may be unaligned and a direct 32-bit load
    // would not be valid.
    std::memcpy(&v, p, 4);
    p += 4;
    return swap ? Swap(v) : v;
  }
  int32_t Int() {
    const auto v = static_cast<int32_t>(U32());
    if (v < 0) Fail(kErrBadIntegerInBytecode);
    return v;
  }
  double Number() {
    Need(8);
    uint64_t v;
    std::memcpy(&v, p, 8);
    p += 8;
    if (swap) v = Swap(v);
    return std::bit_cast<double>(v);
  }
  // A count of elements that each take at least minBytes of input.
  int32_t Count(uint64_t minBytes) {
    // The product needs 64 bits: 2147483647 elements of 12 bytes are about 25.8 billion bytes,
    // which would wrap in 32 bits and could seem to fit. The bytes are checked here but not
    // consumed.
    const int32_t n = Int();
    Need(static_cast<uint64_t>(n) * minBytes);
    return n;
  }
  // Null for an absent string (size 0).
  qzVmString* String() {
    // The stored size includes a terminating byte, so size 1 is the empty string and size 6 a
    // string of 5 characters.
    const uint32_t n = U32();
    if (n == 0) return nullptr;
    Need(n);
    qzVmString* s = VmNewString(L, reinterpret_cast<const char*>(p), n - 1);
    p += n;
    return s;
  }
  void U32Array(uint32_t* out, int32_t n) {
    if (n == 0) return;
    std::memcpy(out, p, static_cast<size_t>(n) * 4);
    p += static_cast<size_t>(n) * 4;
    if (swap)
      for (int32_t i = 0; i < n; i++) out[i] = Swap(out[i]);
  }
  void Header();
  qzVmProto* Function(qzVmString* parentSource);
};

// Smallest encoded sizes, used to bound counts by the input that remains.
constexpr uint64_t kMinLocVar = 12;    // name size + two ints
// Source size 4, linedefined 4, four single bytes, and six counts of 4 bytes: 4 + 4 + 4 + 24 = 36.
constexpr uint64_t kMinFunction = 36;  // the fixed fields of a function record

void LoadState::Header() {
  for (uint8_t c : kVmChunkSignature) {
    if (Byte() != c) Fail(kErrBadBytecodeSignature);
  }
  // Flag 1 means the host's own order; another value reverses the fields. It has to be set before
  // Number() below, whose known value then also proves that the order was read correctly.
  swap = Byte() != 1;
  static constexpr uint8_t kSizes[8] = {4, 4, 4, 6, 8, 9, 9, 8};
  for (uint8_t c : kSizes) {
    if (Byte() != c) Fail(kErrVmDataTypeMismatch);
  }
  if (qzDoubleToInt32(Number()) != 31415926) Fail(kErrUnknownNumberFormatInBytecode);
}

// Reads one function record and, by recursion, those nested in it. Constants and nested functions
// are complete before the code is checked, because the checker looks at constant tags for
// GETGLOBAL and at a nested function's nups for CLOSURE.
qzVmProto* LoadState::Function(qzVmString* parentSource) {
  // The top-level function is depth 1, so 200 levels pass and the 201st fails. The decrement at
  // the end keeps siblings from adding up.
  if (++depth > kVmMaxFunctionNesting) Fail(kErrBadBytecode);
  // The prototype is linked at once: when a later field fails, everything
  // built so far is consistent and left to the collector.
  qzVmProto* f = VmNewPrototype(L);
  qzVmString* source = String();
  f->source = source ? source : parentSource;
  f->linedefined = Int();
  f->nups = Byte();
  f->numparams = Byte();
  f->is_vararg = Byte();
  f->maxstacksize = Byte();

  int32_t n = Count(4);
  f->lineinfo = VmNewArray<int32_t>(L, n);
  f->sizelineinfo = n;
  for (int32_t i = 0; i < n; i++) f->lineinfo[i] = Int();

  n = Count(kMinLocVar);
  f->locvars = VmNewArray<qzVmLocalVar>(L, n);
  // Entries are blanked before the size is set, because reading the names creates strings, and a
  // walk over the array by its size must not meet uninitialised pointers. Upvalue names, constants
  // and nested functions below keep the same order.
  for (int32_t i = 0; i < n; i++) f->locvars[i] = {nullptr, 0, 0};
  f->sizelocvars = n;
  for (int32_t i = 0; i < n; i++) {
    f->locvars[i].varname = String();
    f->locvars[i].startpc = Int();
    f->locvars[i].endpc = Int();
  }

  n = Count(4);
  // Names may be left out as a whole (count 0), but a partial list is refused, since entry i
  // belongs to upvalue i.
  if (n != 0 && n != f->nups) Fail(kErrBadUpvaluesInBytecode);
  f->upvalues = VmNewArray<qzVmString*>(L, n);
  for (int32_t i = 0; i < n; i++) f->upvalues[i] = nullptr;
  f->sizeupvalues = n;
  for (int32_t i = 0; i < n; i++) f->upvalues[i] = String();

  n = Count(1);
  f->k = VmNewArray<qzVmValue>(L, n);
  for (int32_t i = 0; i < n; i++) VmSetNil(&f->k[i]);
  f->sizek = n;
  for (int32_t i = 0; i < n; i++) {
    switch (Byte()) {
      case kVmTagNil: break;
      case kVmTagNumber: VmSetNumber(&f->k[i], Number()); break;
      case kVmTagString: {
        qzVmString* s = String();
        if (s == nullptr) Fail(kErrBadConstantTypeInBytecode);  // a string constant needs its bytes
        VmSetString(&f->k[i], s);
        break;
      }
      default: Fail(kErrBadConstantTypeInBytecode);
    }
  }

  n = Count(kMinFunction);
  f->p = VmNewArray<qzVmProto*>(L, n);
  for (int32_t i = 0; i < n; i++) f->p[i] = nullptr;
  f->sizep = n;
  for (int32_t i = 0; i < n; i++) f->p[i] = Function(f->source);

  n = Count(4);
  f->code = VmNewArray<qzVmInstruction>(L, n);
  f->sizecode = n;
  U32Array(f->code, n);

  // The check has to pass before VmPredecode, because the executor runs the predecoded form and
  // relies on what was proved here.
  if (const int status = VmCheckCodeStatus(f)) Fail(status);
  VmPredecode(L, f);
  depth--;
  return f;
}

struct LoadJob {
  std::span<const uint8_t> bytes;
  const char* name;
};

void LoadGuarded(qzVmState* L, void* data) {
  auto* job = static_cast<LoadJob*>(data);
  VmCheckGC(L);
  LoadState s{L, job->bytes.data(), job->bytes.data() + job->bytes.size(), false, 0};
  s.Header();
  qzVmProto* f = s.Function(nullptr);
  // A top-level function that declares upvalues gets fresh closed ones
  // (holding nil), so its code can never read past the closure.
  qzVmClosure* cl = VmNewScriptClosure(L, f->nups, &L->globals);
  VmSetClosureProto(cl, f);
  for (int i = 0; i < f->nups; i++) cl->upvals()[i] = nullptr;
  // The closure is on the stack, with its slots null, before the upvalues are created, so it stays
  // reachable during those allocations.
  VmSetFunction(L->top, cl);
  VmIncrementTop(L);
  for (int i = 0; i < f->nups; i++) cl->upvals()[i] = VmNewClosedUpvalue(L);
}

// Owns the growing block. It lives in VmLoad, outside the guarded call, so the destructor frees
// the block after success and after a throw alike. VmRealloc is told the old size, so capacity
// must match what was allocated.
struct Gathered {
  qzVmState* L;
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  ~Gathered() { VmRealloc(L, data, capacity, 0); }
};

void GatherGuarded(qzVmState* L, void* p) {
  auto* g = static_cast<std::pair<qzVmStream*, Gathered*>*>(p);
  qzVmStream* z = g->first;
  Gathered* out = g->second;
  for (;;) {
    if (z->remaining == 0) {
      const int c = VmStreamFill(z);
      if (c < 0) break;
      z->remaining++;
      z->current--;
    }
    const uint64_t want = uint64_t{out->size} + z->remaining;
    if (want > 4294967292u) VmThrow(L, kErrOutOfMemory);
    if (want > out->capacity) {
      // Capacity doubles from 256: a need of 300 bytes gives 512, a later need of 600 gives 1024.
      // Where doubling would pass the limit, the exact need is used, which the test above has
      // already bounded. A throw from VmRealloc leaves the old data and capacity in place.
      uint64_t cap = out->capacity ? out->capacity : 256;
      while (cap < want) cap *= 2;
      if (cap > 4294967292u) cap = want;
      out->data = static_cast<uint8_t*>(VmRealloc(L, out->data, out->capacity, cap));
      out->capacity = cap;
    }
    std::memcpy(out->data + out->size, z->current, z->remaining);
    out->size += z->remaining;
    z->current += z->remaining;
    z->remaining = 0;
  }
}

}  // namespace

int VmLoadBuffer(qzVmState* L, std::span<const uint8_t> bytes, const char* chunkName) {
  LoadJob job{bytes, chunkName ? chunkName : "?"};
  qzVmValue* top = L->top;
  VmEnsureStack(L, 1);
  const ptrdiff_t topOffset = top - L->stack;
  const int status = VmRunGuarded(L, LoadGuarded, &job);
  if (status != 0) L->top = L->stack + topOffset;
  return status;
}

int VmLoad(qzVmState* L, qzVmReader reader, void* data, const char* chunkName) {
  qzVmStream z;
  VmStreamInit(&z, reader, data, chunkName);
  VmStreamLookahead(&z);  // every input, text too, goes through the chunk reader
  Gathered gathered{L};
  std::pair<qzVmStream*, Gathered*> job{&z, &gathered};
  const int status = VmRunGuarded(L, GatherGuarded, &job);
  if (status != 0) return status;
  // An input without bytes arrives here with size 0 and fails at the first signature byte with
  // kErrUnexpectedEndOfFile.
  return VmLoadBuffer(L, {gathered.data, gathered.size}, z.chunkName);
}

// ---------------------------------------------------------------- dumper

namespace {

struct DumpState {
  qzVmState* L;
  qzVmWriter writer;
  void* data;
  bool swap;

  void Block(const void* p, size_t n) { writer(L, p, static_cast<uint32_t>(n), data); }
  void Byte(uint8_t b) { Block(&b, 1); }
  void U32(uint32_t v) {
    if (swap) v = Swap(v);
    Block(&v, 4);
  }
  void Int(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Number(double x) {
    uint64_t v = std::bit_cast<uint64_t>(x);
    if (swap) v = Swap(v);
    Block(&v, 8);
  }
  void String(const qzVmString* s) {
    if (s == nullptr) {
      U32(0);
      return;
    }
    U32(s->len + 1);
    Block(s->data(), s->len + 1);
  }
  void U32Array(const uint32_t* a, int32_t n) {
    if (n == 0) {
      // An empty array still makes one writer call, with size 0, so a writer must accept empty
      // blocks.
      Block(a, 0);
      return;
    }
    if (!swap) {
      Block(a, static_cast<size_t>(n) * 4);
      return;
    }
    // The reversal works on a copy, because the array belongs to a prototype that may still be in
    // use.
    std::vector<uint32_t> tmp(a, a + n);
    for (auto& v : tmp) v = Swap(v);
    Block(tmp.data(), tmp.size() * 4);
  }
  void Header() {
    Block(kVmChunkSignature, 4);
    Byte(swap ? 0 : 1);
    static constexpr uint8_t kSizes[8] = {4, 4, 4, 6, 8, 9, 9, 8};
    Block(kSizes, 8);
    Number(kVmChunkTestNumber);
  }
  void Function(const qzVmProto* f, const qzVmString* parentSource) {
    // The same pointer as the parent's is written as size 0, which the loader turns back into the
    // parent's source. The top level is compared with null, so a source it has is written in full.
    String(f->source == parentSource ? nullptr : f->source);
    Int(f->linedefined);
    Byte(f->nups);
    Byte(f->numparams);
    Byte(f->is_vararg);
    Byte(f->maxstacksize);
    Int(f->sizelineinfo);
    U32Array(reinterpret_cast<const uint32_t*>(f->lineinfo), f->sizelineinfo);
    Int(f->sizelocvars);
    for (int32_t i = 0; i < f->sizelocvars; i++) {
      String(f->locvars[i].varname);
      Int(f->locvars[i].startpc);
      Int(f->locvars[i].endpc);
    }
    Int(f->sizeupvalues);
    for (int32_t i = 0; i < f->sizeupvalues; i++) String(f->upvalues[i]);
    Int(f->sizek);
    for (int32_t i = 0; i < f->sizek; i++) {
      const qzVmValue* k = &f->k[i];
      Byte(static_cast<uint8_t>(k->tag));
      if (k->tag == kVmTagNumber) Number(k->n);
      if (k->tag == kVmTagString) String(VmStr(k));
    }
    Int(f->sizep);
    for (int32_t i = 0; i < f->sizep; i++) Function(f->p[i], f->source);
    Int(f->sizecode);
    U32Array(f->code, f->sizecode);
  }
};

int AppendToVector(qzVmState*, const void* block, uint32_t size, void* data) {
  auto* out = static_cast<std::vector<uint8_t>*>(data);
  const auto* b = static_cast<const uint8_t*>(block);
  out->insert(out->end(), b, b + size);
  return 0;
}

}  // namespace

void VmDumpUnchecked(qzVmState* L, const qzVmProto* pt, qzVmWriter writer, void* data, bool bigEndian) {
  DumpState d{L, writer, data, bigEndian};
  d.Header();
  d.Function(pt, nullptr);
}

int VmDump(qzVmState* L, int index, qzVmWriter writer, void* data) {
  const qzVmValue* v = VmIndexToValue(L, index);
  // The test for a command function comes before proto is used, since only script functions have a
  // prototype to write.
  if (v == nullptr || v->tag != kVmTagFunction || VmFn(v)->isC) return kErrNotAUserFunction;
  VmDumpUnchecked(L, VmFn(v)->proto, writer, data, false);
  return 0;
}

std::vector<uint8_t> VmDumpToBytes(qzVmState* L, const qzVmProto* pt, bool bigEndian) {
  std::vector<uint8_t> out;
  VmDumpUnchecked(L, pt, AppendToVector, &out, bigEndian);
  return out;
}
