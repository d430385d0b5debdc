// Table and function files: script functions (their compiled chunks, binary or Base64 text) and tables of numbers,
// strings, nested tables and functions, stored at an open dos file's position and read back from it. A function
// file is code: reading one runs nothing, but calling what it gives runs whatever it holds, so only files from a
// trusted source should be read (every chunk still passes the VM's code checker on loading).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "libs/dos/dos_files.h"

struct qzVmState;

inline constexpr char kQzFunctionMagicBinary[4] = {'Q', 'Z', 'F', '0'};
inline constexpr char kQzFunctionMagicText[4] = {'Q', 'Z', 'F', '1'};
inline constexpr char kQzTableMagic[4] = {'Q', 'Z', 'T', '0'};
// Nesting limit of table files in both directions (kErrStackOverflow beyond).
inline constexpr int kQzTableMaxDepth = 200;
// Longest function chunk a table file may announce in binary form (kErrWrongUsage beyond).
inline constexpr uint32_t kQzMaxTableFunctionLength = 1u << 28;

// Base64 (RFC 4648, '=' padding) with a line feed before every 73rd character of a line.
std::string EncodeBase64Lines(std::span<const uint8_t> bytes);
// Decodes: characters below 33 are skipped; others must be in the alphabet or '='; decoding ends after a padded
// group or at the end. 0, or kErrInvalidBase64 (also for a group cut short).
int DecodeBase64(std::span<const uint8_t> text, std::string* out);

// The function record (without magic) of the function at the stack index: binary U32 length and chunk, or with
// `text` 8 lower-case hexadecimal digits and the Base64 text. 0 or an error code (kErrNotAUserFunction, write
// errors).
int WriteFunctionBody(qzVmState* L, qzDosFileHandle* file, int index, bool text);
// Reads a function record and pushes the loaded function: 0 or an error code (nothing pushed).
int ReadFunctionBody(qzVmState* L, qzDosFileHandle* file, bool text);
// The table record of the table at the stack index. kErrWrongUsage for keys other than numbers and strings and for
// a table that contains itself; kErrStackOverflow below 200 levels.
int WriteTableBody(qzVmState* L, int index, qzDosFileHandle* file, bool text);
// Reads a table record and pushes the table: 0 or an error code (nothing pushed).
int ReadTableBody(qzVmState* L, qzDosFileHandle* file);
