/*
 * Checks DeflateFile and InflateFile on temporary files, with python3's zlib as the second
 * implementation. A packed file here is a four-byte magic, four more bytes and then a zlib stream,
 * so stream offsets in the tests start at 8. Python writes and reads files in the same layout,
 * which catches errors that a plain round trip through the two functions would hide. The remaining
 * tests damage packed files, use paths that can't be opened and check how zlib's result numbers
 * become runtime codes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/error_codes.h"
#include "runtime/files/compressed.h"
#include "runtime/temp_dir.h"

namespace {

// Runs python3 with a script and returns its exit status.
int RunPython(const TempDir& dir, const std::string& script) {
  // The script goes to the same peer.py on each call; std::system waits for python3 to end, so the
  // file is free to be overwritten by the next call.
  std::string path = dir.Write("peer.py", script);
  std::string cmd = "python3 '" + path + "'";
  return std::system(cmd.c_str());
}

class Compressed : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(Compressed, PackedFilesMatchPythonsZlibByteForByte) {
  const std::string inputs[] = {"", "hello", PatternBytes(16384), PatternBytes(100000),
                                std::string(200000, 'a') + PatternBytes(3000)};
  int i = 0;
  for (const std::string& data : inputs) {
    std::string src = dir.Write("in" + std::to_string(i), data);
    std::string ours = dir.File("ours" + std::to_string(i));
    std::string peer = dir.File("peer" + std::to_string(i));
    uint64_t size = 0;
    // The reported size counts the whole output file, the eight header bytes included.
    ASSERT_EQ(DeflateFile(kQzPackMagic, src.c_str(), ours.c_str(), &size), 0);
    std::string packed = ReadWholeFile(ours);
    EXPECT_EQ(size, packed.size());
    // The script does two jobs: it writes its own packed file to peer, and it unpacks ours. A
    // failed assert ends python3 with a nonzero status, so comparing with 0 covers both.
    ASSERT_EQ(RunPython(dir,
                        "import zlib\n"
                        "data = open('" +
                            src +
                            "', 'rb').read()\n"
                            "open('" +
                            peer +
                            "', 'wb').write(b'QZPK\\0\\0\\0\\0' + zlib.compress(data))\n"
                            "ours = open('" +
                            ours +
                            "', 'rb').read()\n"
                            "assert ours[:8] == b'QZPK\\0\\0\\0\\0'\n"
                            "assert zlib.decompress(ours[8:]) == data\n"),
              0);
    EXPECT_EQ(packed, ReadWholeFile(peer)) << "input " << i;
    // And back.
    std::string back = dir.File("back" + std::to_string(i));
    // Python's file is unpacked rather than ours, and size is reused: it now holds the unpacked
    // length.
    ASSERT_EQ(InflateFile(kQzPackMagic, peer.c_str(), back.c_str(), 0, &size), 0);
    EXPECT_EQ(size, data.size());
    EXPECT_EQ(ReadWholeFile(back), data);
    ++i;
  }
}

TEST_F(Compressed, InflatesFromAnOffsetAndIgnoresWhatFollowsTheStream) {
  std::string data = PatternBytes(50000, 7);
  std::string packed = dir.File("p");
  // Building the script text also writes the input file, because dir.Write runs while the argument
  // is evaluated, before python3 starts.
  ASSERT_EQ(
      RunPython(dir,
                "import zlib\n"
                "data = open('" +
                    dir.Write("d", data) +
                    "', 'rb').read()\n"
                    "blob = b'x' * 1234 + b'QZZ\\0' + b'\\x01\\x02\\x03\\x04' + zlib.compress(data, 9) + b'trailing'\n"
                    "open('" +
                    packed + "', 'wb').write(blob)\n"),
      0);
  std::string out = dir.File("o");
  uint64_t size = 0;
  // Offset 1234 points at the magic, just past the filler, so the stream itself begins at 1234 + 8
  // = 1242.
  ASSERT_EQ(InflateFile(kQzCompressedAppletMagic, packed.c_str(), out.c_str(), 1234, &size), 0);
  EXPECT_EQ(size, data.size());
  EXPECT_EQ(ReadWholeFile(out), data);
}

TEST_F(Compressed, DamagedFilesGiveTheirCodes) {
  std::string src = dir.Write("src", PatternBytes(40000));
  std::string good = dir.File("good");
  ASSERT_EQ(DeflateFile(kQzPackMagic, src.c_str(), good.c_str(), nullptr), 0);
  std::string packed = ReadWholeFile(good);

  std::string flipped = packed;
  // Byte 20 is byte 12 of the zlib stream, inside the compressed data and not in a header.
  flipped[20] = static_cast<char>(flipped[20] ^ 0x55);
  std::string badAdler = packed;
  // A zlib stream ends with the Adler-32 of the unpacked data, so here everything decodes and just
  // the checksum disagrees.
  badAdler.back() = static_cast<char>(badAdler.back() ^ 1);
  std::string badHeader = packed;
  badHeader[8] = 0x00;
  // 0x78BB is a valid zlib header (30907 = 31 * 997) with the preset dictionary bit 0x20 set,
  // followed by a dictionary id. No dictionary is supplied, so inflating can't go on.
  std::string dictionary = std::string("QZPK\0\0\0\0", 8) + std::string("\x78\xbb\x00\x00\x00\x01", 6);
  // The four magic bytes are judged first: six bytes of a packed file have a whole magic and count
  // as bad data, while three bytes or none count as an unknown format.
  const struct {
    std::string bytes;
    int code;
  } cases[] = {
      {packed.substr(0, packed.size() / 2), kErrInvalidDeflateData},  // truncated inside the stream
      {packed.substr(0, 8), kErrInvalidDeflateData},                  // header only
      {packed.substr(0, 6), kErrInvalidDeflateData},
      {packed.substr(0, 3), kErrUnknownCompressionFormat},
      {"", kErrUnknownCompressionFormat},
      {badAdler, kErrInvalidDeflateData},
      {badHeader, kErrInvalidDeflateData},
      {dictionary, kErrInvalidDeflateData},
      {std::string("QZZ\0", 4) + packed.substr(4), kErrUnknownCompressionFormat},
      {std::string("qzpk") + packed.substr(4), kErrUnknownCompressionFormat},
      {flipped, 0},  // checked below: a flipped byte must not pass silently
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string in = dir.Write("case" + std::to_string(i), c.bytes);
    std::string out = dir.File("out" + std::to_string(i));
    int rc = InflateFile(kQzPackMagic, in.c_str(), out.c_str(), 0, nullptr);
    // The last row is found by its address and its code field is not used as the expected result,
    // so new rows belong before it.
    if (&c == &cases[std::size(cases) - 1]) {
      EXPECT_EQ(rc, kErrInvalidDeflateData) << "flipped byte";
    } else {
      EXPECT_EQ(rc, c.code) << "case " << i;
    }
    // An unknown format must be noticed before the output is created; for the other codes nothing
    // is asserted about the output.
    if (c.code == kErrUnknownCompressionFormat) {
      EXPECT_FALSE(std::filesystem::exists(out)) << "case " << i;
    }
    ++i;
  }
}

TEST_F(Compressed, FileErrors) {
  std::string src = dir.Write("src", "abc");
  EXPECT_EQ(DeflateFile(kQzPackMagic, dir.File("missing").c_str(), dir.File("o").c_str(), nullptr), kErrCannotReadFile);
  EXPECT_EQ(DeflateFile(kQzPackMagic, src.c_str(), dir.File("no/dir/o").c_str(), nullptr), kErrCannotWriteFile);
  EXPECT_EQ(InflateFile(kQzPackMagic, dir.File("missing").c_str(), dir.File("o").c_str(), 0, nullptr),
            kErrCannotReadFile);
  std::string good = dir.File("good");
  ASSERT_EQ(DeflateFile(kQzPackMagic, src.c_str(), good.c_str(), nullptr), 0);
  EXPECT_EQ(InflateFile(kQzPackMagic, good.c_str(), dir.File("no/dir/o").c_str(), 0, nullptr), kErrCannotWriteFile);
}

// The arguments are zlib's return values; 2 is Z_NEED_DICT, the result behind the dictionary case
// above. -7 is not a zlib code and shows the fallback.
TEST(ZlibResults, MapToTheRuntimesCodes) {
  EXPECT_EQ(MapZlibResult(-6), kErrZlibVersion);
  EXPECT_EQ(MapZlibResult(-5), kErrUnknownErrorCode);
  EXPECT_EQ(MapZlibResult(-4), kErrOutOfMemory);
  EXPECT_EQ(MapZlibResult(-3), kErrInvalidDeflateData);
  EXPECT_EQ(MapZlibResult(2), kErrInvalidDeflateData);
  EXPECT_EQ(MapZlibResult(-2), kErrZlibStream);
  EXPECT_EQ(MapZlibResult(-1), kErrZlibIO);
  EXPECT_EQ(MapZlibResult(-7), kErrUnknownErrorCode);
}

}  // namespace
