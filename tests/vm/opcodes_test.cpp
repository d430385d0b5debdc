// The opcode table spells each opcode's operand modes by name; the checker
// reads the mode bytes made from those names, which must be the bytes it has
// always read, opcode for opcode.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "vm/opcodes.h"

namespace {

struct Row {
  const char* name;
  uint8_t mode;
};

// In opcode order: the numbering is part of the chunk format.
constexpr Row kModeBytes[] = {
    {"MOVE", 0x24},      {"LOADK", 0x61},    {"LOADBOOL", 0x20},  {"LOADNIL", 0x24},  {"GETUPVAL", 0x20},
    {"GETGLOBAL", 0x61}, {"GETTABLE", 0x34}, {"SETGLOBAL", 0x41}, {"SETUPVAL", 0x00}, {"SETTABLE", 0x18},
    {"NEWTABLE", 0x20},  {"ADD", 0x38},      {"SUB", 0x38},       {"MUL", 0x38},      {"DIV", 0x38},
    {"DIVINT", 0x38},    {"MOD", 0x38},      {"LSH", 0x38},       {"RSH", 0x38},      {"OR", 0x38},
    {"AND", 0x38},       {"XOR", 0x38},      {"POW", 0x38},       {"UNM", 0x24},      {"NOT", 0x24},
    {"BNOT", 0x24},      {"CONCAT", 0x34},   {"JMP", 0x03},       {"EQ", 0x98},       {"LT", 0x98},
    {"LE", 0x98},        {"TEST", 0xA4},     {"CALL", 0x00},      {"TAILCALL", 0x00}, {"RETURN", 0x00},
    {"FORLOOP", 0x02},   {"TFORLOOP", 0x80}, {"TFORPREP", 0x02},  {"SETLIST", 0x01},  {"SETLISTO", 0x01},
    {"CLOSE", 0x00},     {"CLOSURE", 0x21},  {"SELF", 0x34},
};
static_assert(std::size(kModeBytes) == kVmOpcodeCount);

constexpr bool SameModeBytes() {
  for (int op = 0; op < kVmOpcodeCount; op++)
    if (kVmOpModes[op] != kModeBytes[op].mode) return false;
  return true;
}
static_assert(SameModeBytes());

TEST(OpcodeTable, EveryOpcodeKeepsItsNumberAndTheModeByteTheCheckerReads) {
  for (int op = 0; op < kVmOpcodeCount; op++) {
    EXPECT_EQ(std::string(kVmOpNames[op]), kModeBytes[op].name) << "opcode " << op;
    EXPECT_EQ(int{kVmOpModes[op]}, int{kModeBytes[op].mode}) << kModeBytes[op].name;
  }
}

}  // namespace
