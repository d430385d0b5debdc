// Compressed files: a 4-byte magic ("QZPK" for CompressFile, "QZZ\0" for a compressed applet), four zero bytes,
// then one zlib stream of the uncompressed bytes. Both directions copy in 16 KiB blocks with constant memory.
#pragma once

#include <cstdint>

inline constexpr char kQzPackMagic[4] = {'Q', 'Z', 'P', 'K'};
inline constexpr char kQzCompressedAppletMagic[4] = {'Q', 'Z', 'Z', '\0'};

// Packs source into destination. 0 or an error code; *writtenSize (may be null) is the destination's length,
// header included.
int DeflateFile(const char magic[4], const char* source, const char* destination, uint64_t* writtenSize);

// Unpacks the compressed file that starts at `offset` in source into destination. 0 or an error code
// (kErrUnknownCompressionFormat for another magic, before the destination is created; kErrInvalidDeflateData for
// damaged or incomplete data); *writtenSize (may be null) is the number of bytes written.
int InflateFile(const char magic[4], const char* source, const char* destination, int64_t offset,
                uint64_t* writtenSize);

// The runtime's code for a zlib result.
int MapZlibResult(int zlibResult);
