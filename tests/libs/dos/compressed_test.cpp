#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "runtime/files/compressed.h"
#include "runtime/temp_dir.h"

namespace {

// Runs python3 with a script and returns its exit status.
int RunPython(const TempDir& dir, const std::string& script) {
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
        ASSERT_EQ(DeflateFile(kQzPackMagic, src.c_str(), ours.c_str(), &size), 0);
        std::string packed = ReadWholeFile(ours);
        EXPECT_EQ(size, packed.size());
        ASSERT_EQ(RunPython(dir, "import zlib\n"
                                 "data = open('" + src + "', 'rb').read()\n"
                                 "open('" + peer + "', 'wb').write(b'QZPK\\0\\0\\0\\0' + zlib.compress(data))\n"
                                 "ours = open('" + ours + "', 'rb').read()\n"
                                 "assert ours[:8] == b'QZPK\\0\\0\\0\\0'\n"
                                 "assert zlib.decompress(ours[8:]) == data\n"),
                  0);
        EXPECT_EQ(packed, ReadWholeFile(peer)) << "input " << i;
        // And back.
        std::string back = dir.File("back" + std::to_string(i));
        ASSERT_EQ(InflateFile(kQzPackMagic, peer.c_str(), back.c_str(), 0, &size), 0);
        EXPECT_EQ(size, data.size());
        EXPECT_EQ(ReadWholeFile(back), data);
        ++i;
    }
}

TEST_F(Compressed, InflatesFromAnOffsetAndIgnoresWhatFollowsTheStream) {
    std::string data = PatternBytes(50000, 7);
    std::string packed = dir.File("p");
    ASSERT_EQ(RunPython(dir, "import zlib\n"
                             "data = open('" + dir.Write("d", data) + "', 'rb').read()\n"
                             "blob = b'x' * 1234 + b'QZZ\\0' + b'\\x01\\x02\\x03\\x04' + zlib.compress(data, 9) + b'trailing'\n"
                             "open('" + packed + "', 'wb').write(blob)\n"),
              0);
    std::string out = dir.File("o");
    uint64_t size = 0;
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
    flipped[20] = static_cast<char>(flipped[20] ^ 0x55);
    std::string badAdler = packed;
    badAdler.back() = static_cast<char>(badAdler.back() ^ 1);
    std::string badHeader = packed;
    badHeader[8] = 0x00;
    std::string dictionary = std::string("QZPK\0\0\0\0", 8) + std::string("\x78\xbb\x00\x00\x00\x01", 6);
    const struct {
        std::string bytes;
        int code;
    } cases[] = {
        {packed.substr(0, packed.size() / 2), 1309},  // truncated inside the stream
        {packed.substr(0, 8), 1309},                  // header only
        {packed.substr(0, 6), 1309},
        {packed.substr(0, 3), 1310},
        {"", 1310},
        {badAdler, 1309},
        {badHeader, 1309},
        {dictionary, 1309},
        {std::string("QZZ\0", 4) + packed.substr(4), 1310},
        {std::string("qzpk") + packed.substr(4), 1310},
        {flipped, 0},  // checked below: a flipped byte must not pass silently
    };
    int i = 0;
    for (const auto& c : cases) {
        std::string in = dir.Write("case" + std::to_string(i), c.bytes);
        std::string out = dir.File("out" + std::to_string(i));
        int rc = InflateFile(kQzPackMagic, in.c_str(), out.c_str(), 0, nullptr);
        if (&c == &cases[std::size(cases) - 1]) {
            EXPECT_EQ(rc, 1309) << "flipped byte";
        } else {
            EXPECT_EQ(rc, c.code) << "case " << i;
        }
        if (c.code == 1310) {
            EXPECT_FALSE(std::filesystem::exists(out)) << "case " << i;
        }
        ++i;
    }
}

TEST_F(Compressed, FileErrors) {
    std::string src = dir.Write("src", "abc");
    EXPECT_EQ(DeflateFile(kQzPackMagic, dir.File("missing").c_str(), dir.File("o").c_str(), nullptr), 1045);
    EXPECT_EQ(DeflateFile(kQzPackMagic, src.c_str(), dir.File("no/dir/o").c_str(), nullptr), 1052);
    EXPECT_EQ(InflateFile(kQzPackMagic, dir.File("missing").c_str(), dir.File("o").c_str(), 0, nullptr), 1045);
    std::string good = dir.File("good");
    ASSERT_EQ(DeflateFile(kQzPackMagic, src.c_str(), good.c_str(), nullptr), 0);
    EXPECT_EQ(InflateFile(kQzPackMagic, good.c_str(), dir.File("no/dir/o").c_str(), 0, nullptr), 1052);
}

TEST(ZlibResults, MapToTheRuntimesCodes) {
    EXPECT_EQ(MapZlibResult(-6), 1308);
    EXPECT_EQ(MapZlibResult(-5), 1091);
    EXPECT_EQ(MapZlibResult(-4), 1000);
    EXPECT_EQ(MapZlibResult(-3), 1309);
    EXPECT_EQ(MapZlibResult(2), 1309);
    EXPECT_EQ(MapZlibResult(-2), 1307);
    EXPECT_EQ(MapZlibResult(-1), 1306);
    EXPECT_EQ(MapZlibResult(-7), 1091);
}

}  // namespace
