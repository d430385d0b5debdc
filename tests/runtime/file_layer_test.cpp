/*
 * Checks the file handle functions against files with known content in a temporary directory that
 * each test gets for itself. A plain name opens a file for reading, writing or updating, while a
 * name that starts with ":::chunk" opens a read-only window onto part of a host file. Handles are
 * held by a smart pointer that closes them, so tests that check written bytes close the writer
 * first and then read the file back. Window reads are compared with what the dd tool reads from
 * the same range.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/qzos.h"
#include "runtime/files/file_layer.h"
#include "runtime/temp_dir.h"

namespace {

// The smart pointer does not call this for null, so a failed open can simply be compared with
// nullptr.
struct HandleCloser {
  void operator()(qzFileHandle* h) const { CloseFileHandle(h); }
};
using HandlePtr = std::unique_ptr<qzFileHandle, HandleCloser>;

HandlePtr Open(const std::string& name, int mode) { return HandlePtr(OpenFileHandle(name.c_str(), mode)); }

// For 100, 20 and "/tmp/h" this gives ":::chunk100:20*a.png//tmp/h". The host begins after the
// first slash, so an absolute path leads to two in a row.
std::string WindowName(long long start, long long length, const std::string& host) {
  return ":::chunk" + std::to_string(start) + ":" + std::to_string(length) + "*a.png/" + host;
}

// What dd reads from the same file: the peer for window reads.
std::string ReadWithDd(const std::string& path, long long skip, long long count) {
  // The iflag values make skip and count mean bytes instead of blocks; without them a skip of 100
  // would pass over 100 blocks of 65536 bytes.
  std::string cmd = "dd if='" + path + "' bs=65536 iflag=skip_bytes,count_bytes skip=" + std::to_string(skip) +
                    " count=" + std::to_string(count) + " status=none";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "<popen failed>";
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

class FileLayer : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(FileLayer, WindowsReadWhatDdReads) {
  std::string host = dir.Write("host.bin", PatternBytes(70000));
  const struct {
    long long start, length;
  } windows[] = {{100, 20}, {0, 1}, {0, 70000}, {69999, 1}, {70000, 0}, {12345, 40000}, {16383, 16386}};
  // The ranges include the first and the last byte, the whole file and an empty window at its very
  // end. The last one covers bytes 16383 to 32768 and so crosses two multiples of 16384.
  for (const auto& w : windows) {
    auto h = Open(WindowName(w.start, w.length, host), kQzOpenRead);
    ASSERT_NE(h, nullptr) << w.start << ":" << w.length;
    std::string expected = ReadWithDd(host, w.start, w.length);
    // Asks for 50 bytes more than the window holds, so the end of the window has to limit the read
    // and not the size of the buffer.
    std::string blocks(static_cast<std::size_t>(w.length) + 50, '\0');
    std::size_t got = ReadFileHandle(h.get(), blocks.data(), blocks.size());
    blocks.resize(got);
    EXPECT_EQ(blocks, expected) << w.start << ":" << w.length;
    EXPECT_TRUE(IsFileHandleAtEnd(h.get()));
    EXPECT_EQ(ReadFileHandleChar(h.get()), -1);
    // The same bytes one at a time.
    SeekFileHandle(h.get(), 0, kQzSeekStart);
    std::string chars;
    // Bytes come back as 0 to 255, so a 0xFF byte does not look like the -1 at the end.
    for (int c; (c = ReadFileHandleChar(h.get())) != -1;) chars.push_back(static_cast<char>(c));
    EXPECT_EQ(chars, expected) << w.start << ":" << w.length;
  }
}

TEST_F(FileLayer, WindowStopsAtItsEndAndSeeksStayInside) {
  std::string host = dir.Write("x.bin", PatternBytes(300));
  auto h = Open(WindowName(100, 20, host), kQzOpenRead);
  ASSERT_NE(h, nullptr);
  char buf[50];
  EXPECT_EQ(ReadFileHandle(h.get(), buf, 50), 20u);
  EXPECT_EQ(ReadFileHandleChar(h.get()), -1);
  // A seek returns the position before the move, here 20 after the full read. The target of 25 is
  // pulled back to the window's end, and the -30 below to its start.
  EXPECT_EQ(SeekFileHandle(h.get(), 5, kQzSeekEnd), 20);
  EXPECT_EQ(h->position, 20);
  SeekFileHandle(h.get(), -30, kQzSeekCurrent);
  EXPECT_EQ(h->position, 0);
  // Position 0 of the window is byte 100 of the host.
  EXPECT_EQ(ReadFileHandleChar(h.get()), static_cast<unsigned char>(PatternBytes(300)[100]));
  EXPECT_EQ(Open(WindowName(100, 20, host), kQzOpenWrite), nullptr);
  EXPECT_EQ(Open(WindowName(100, 20, host), kQzOpenUpdate), nullptr);
}

TEST_F(FileLayer, HostileWindowNamesFailToOpen) {
  std::string host = dir.Write("h.bin", PatternBytes(1000));
  const std::string names[] = {
      ":::chunk-5:10*a/" + host,   // negative start
      ":::chunk0:-5*a/" + host,    // negative size
      ":::chunk990:11*a/" + host,  // past the end of the host
      ":::chunk1001:0*a/" + host,  // starts past the end
      ":::chunk99999999999999999999:1*a/" + host,
      ":::chunk0:99999999999999999999*a/" + host,
      ":::chunk4294967296:1*a/" + host,
      ":::chunk:5*a/" + host,  // missing numbers
      ":::chunk5:*a/" + host,
      ":::chunk5*a/" + host,
      ":::chunk5:5a/" + host,
      ":::chunk5:5*a",  // no host
      ":::chunk5:5*a/",
      ":::chunk5:5*a/" + dir.File("missing.bin"),
      ":::chunk",
  };
  // A window has to fit its host: 990 + 11 is one byte more than the 1000 there are. The start
  // 4294967296 is 2^32, which would turn into a valid 0 if it were cut to 32 bits.
  for (const std::string& name : names) EXPECT_EQ(Open(name, kQzOpenRead), nullptr) << name;
}

TEST_F(FileLayer, ChunkNamesAreRefusedRatherThanCut) {
  char small[32];
  // A shortened name could point to another host, so a buffer that is too small gives null and an
  // empty string.
  EXPECT_EQ(MakeChunkName("dir/pic.iff", small, sizeof small, 10, 20, 5, "/very/long/host/path/name.dat"), nullptr);
  EXPECT_STREQ(small, "");
  char big[256];
  // The start is the sum of both offsets, 10 + 5 = 15, and the linked name loses its directories.
  EXPECT_STREQ(MakeChunkName("dir/pic.iff", big, sizeof big, 10, 20, 5, "/h.dat"), ":::chunk15:20*pic.iff//h.dat");
  // Offsets above 2^31 are written and read back in 64 bits.
  EXPECT_STREQ(MakeChunkName("p", big, sizeof big, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, "/h"), ":::chunk8589934590:1*p//h");
}

TEST_F(FileLayer, LinkedNameRoundTrip) {
  std::string bytes = PatternBytes(5000);
  std::string host = dir.Write("applet.bin", bytes);
  char name[QZOS_PATH_MAX + 64];
  // 1000 + 24 = 1024, which is where the expected bytes are taken from below.
  ASSERT_NE(MakeChunkName("data/sub/file.txt", name, sizeof name, 1000, 333, 24, host), nullptr);
  auto h = Open(name, kQzOpenRead);
  ASSERT_NE(h, nullptr);
  std::string got(333, '\0');
  EXPECT_EQ(ReadFileHandle(h.get(), got.data(), 333), 333u);
  EXPECT_EQ(got, bytes.substr(1024, 333));
}

TEST_F(FileLayer, PlainFileSizesAndWriteHandles) {
  std::string path = dir.File("w.bin");
  {
    auto w = Open(path, kQzOpenWrite);
    ASSERT_NE(w, nullptr);
    // A handle opened for writing has no known size and counts as being at its end, even before
    // the first write.
    EXPECT_EQ(w->size, -1);
    EXPECT_TRUE(IsFileHandleAtEnd(w.get()));
    EXPECT_EQ(WriteFileHandle(w.get(), "hello world", 11), 11u);
    // Returns the old position 11 and goes back to the start, so the 'J' replaces the 'h'. The
    // next seek returns 1, the position after that single byte.
    EXPECT_EQ(SeekFileHandle(w.get(), 0, kQzSeekStart), 11);
    EXPECT_EQ(WriteFileHandleChar(w.get(), 'J'), 'J');
    EXPECT_EQ(SeekFileHandle(w.get(), 0, kQzSeekEnd), 1);
    EXPECT_EQ(w->position, 11);
    EXPECT_EQ(FlushFileHandle(w.get()), 1);
  }
  EXPECT_EQ(ReadWholeFile(path), "Jello world");
  auto r = Open(path, kQzOpenRead);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->size, 11);
  EXPECT_FALSE(IsFileHandleAtEnd(r.get()));
  EXPECT_EQ(WriteFileHandle(r.get(), "x", 1), 0u);
  EXPECT_EQ(Open(dir.File("missing"), kQzOpenRead), nullptr);
  EXPECT_EQ(Open(dir.File("no/such/dir/f"), kQzOpenWrite), nullptr);
  EXPECT_EQ(OpenFileHandle(nullptr, kQzOpenRead), nullptr);
  EXPECT_EQ(OpenFileHandle(path.c_str(), 3), nullptr);
  EXPECT_EQ(CloseFileHandle(nullptr), 0);
}

// Update mode creates a missing file. Reads and writes share one position: 'c' is read at 2, 'X'
// replaces the 'd' at 3 and 'e' is read at 4, which leaves 5. C streams need a seek or flush at
// each such switch, but callers of the handle do not.
TEST_F(FileLayer, UpdateModeCreatesAndSwitchesBetweenReadsAndWrites) {
  std::string path = dir.File("u.bin");
  auto u = Open(path, kQzOpenUpdate);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(WriteFileHandle(u.get(), "abcdef", 6), 6u);
  SeekFileHandle(u.get(), 2, kQzSeekStart);
  EXPECT_EQ(ReadFileHandleChar(u.get()), 'c');
  EXPECT_EQ(WriteFileHandleChar(u.get(), 'X'), 'X');  // a write right after a read
  EXPECT_EQ(ReadFileHandleChar(u.get()), 'e');        // and a read right after the write
  EXPECT_EQ(u->position, 5);
  u.reset();
  EXPECT_EQ(ReadWholeFile(path), "abcXef");
}

TEST_F(FileLayer, IntegersBothByteOrders) {
  std::string path = dir.File("i.bin");
  {
    auto w = Open(path, kQzOpenWrite);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(WriteLongBE(w.get(), 0x12345678u), 1);
    EXPECT_EQ(WriteLongLE(w.get(), 0x12345678u), 1);
    EXPECT_EQ(WriteShortBE(w.get(), -2), 1);
    EXPECT_EQ(WriteShortLE(w.get(), 0x1234), 1);
    EXPECT_EQ(WriteLongBE(w.get(), 0xFFFFFFFEu), 1);
    WriteFileHandleChar(w.get(), 0xAB);
  }
  // The sizes add up to 4 + 4 + 2 + 2 + 4 + 1 = 17 bytes. The single 0xAB at the end is there for
  // the truncated read below.
  EXPECT_EQ(ReadWholeFile(path),
            std::string("\x12\x34\x56\x78\x78\x56\x34\x12\xFF\xFE\x34\x12\xFF\xFF\xFF\xFE\xAB", 17));
  auto r = Open(path, kQzOpenRead);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ReadLongBE(r.get()), 0x12345678);
  EXPECT_EQ(ReadLongLE(r.get()), 0x12345678);
  EXPECT_EQ(ReadShortBE(r.get()), -2);
  EXPECT_EQ(ReadShortLE(r.get()), 0x1234);
  EXPECT_EQ(ReadLongBE(r.get()), -2);
  // A truncated number: the missing bytes read as all ones.
  EXPECT_EQ(static_cast<uint32_t>(ReadLongBE(r.get())), 0xABFFFFFFu);
  EXPECT_TRUE(IsFileHandleAtEnd(r.get()));
}

TEST_F(FileLayer, ProgDirNamesTheExecutablesFolder) {
  char exe[QZOS_PATH_MAX];
  ASSERT_TRUE(qzosGetProgramPath(0, nullptr, exe));
  std::filesystem::path folder = std::filesystem::path(exe).parent_path();
  // The process id keeps test runs at the same time from using the same file in the shared program
  // folder.
  std::string name = "qzrt-progdir-" + std::to_string(getpid()) + ".bin";
  std::filesystem::path file = folder / name;
  { std::ofstream(file, std::ios::binary) << "progdir"; }
  auto h = Open("PROGDIR:" + name, kQzOpenRead);
  // Removed before the first assertion, so that a failure leaves nothing behind. On a POSIX system
  // the open handle can still read the file.
  std::filesystem::remove(file);
  ASSERT_NE(h, nullptr);
  char buf[16];
  EXPECT_EQ(ReadFileHandle(h.get(), buf, sizeof buf), 7u);
  EXPECT_EQ(Open("progdir:" + name, kQzOpenRead), nullptr);  // the prefix is matched exactly
}

// The file on disk has its é in UTF-8 as C3 A9, while the name asks for it as the single Latin-1
// byte E9. That byte alone is not valid UTF-8, so the name has to be converted before the open.
TEST_F(FileLayer, Latin1NamesReachTheirUtf8Files) {
  std::string utf8 = dir.Write("caf\xc3\xa9.txt", "x");
  std::string latin1 = dir.File("caf\xe9.txt");
  auto h = Open(latin1, kQzOpenRead);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->size, 1);
  EXPECT_NE(Open(utf8, kQzOpenRead), nullptr);  // a name that already is UTF-8 passes unchanged
}

}  // namespace
