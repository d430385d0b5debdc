// The own readers against a table of fixtures made by a Python writer, cross-read by sox where it reads them.
#include "sound/iff_riff_reader.h"

#include <cstring>

#include "sound/sound_data.h"
#include "sound/sound_front.h"
#include "sound_fixtures.h"

namespace {

// Opens fixture files with the WAVE and IFF readers and checks the stream description, the seek
// and read behaviour and the decoded bytes. A table of cases gives for each file either a refusal
// or the exact layout expected. Later tests read frames from an open stream, where position and
// seek targets count frames, not bytes. Another table decodes files through LoadSampleData and
// compares the result with sox's output. A stream that opened is closed with CloseOwnStream at the
// end of its test.
struct ReaderCase {
  const char* file;
  int32_t kind;  // 0: refused
  uint32_t channels, bits, flags, rate, frames, dataBytes;
};

// Kind 0 marks the refusal; the remaining zeros are not compared, because the test returns before
// it reaches them.
ReaderCase Refused(const char* file) { return {file, 0, 0, 0, 0, 0, 0, 0}; }

class OwnReaders : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(OwnReaders, OpenAcceptsOrRefusesAsTheFormatSays) {
  const ReaderCase& c = GetParam();
  const std::string path = Fixture(c.file);
  const std::vector<uint8_t> head = ReadBytes(path);
  // The form type is read from bytes 8 to 11 below, so at least 12 bytes must be there.
  ASSERT_GE(head.size(), 12u);
  qzSoundStream s;
  const bool iff = std::memcmp(head.data(), "FORM", 4) == 0;
  // A file without FORM at its start goes to the WAVE reader, and a FORM of another type than 16SV
  // is tried as 8SVX. Files that neither reader takes are thus still offered to one of them, which
  // must refuse.
  const int32_t detected = !iff                                           ? kSoundKindWave
                           : std::memcmp(head.data() + 8, "16SV", 4) == 0 ? kSoundKind16SV
                                                                          : kSoundKind8SVX;
  const bool accepted = detected == kSoundKindWave ? OpenWaveStream(path.c_str(), s)
                                                   : OpenIffStream(path.c_str(), s, detected);
  if (c.kind == 0) {
    EXPECT_FALSE(accepted);
    // A refused open must leave no file in the stream, so the caller has nothing to close.
    EXPECT_EQ(s.file, nullptr);
    return;
  }
  ASSERT_TRUE(accepted);
  EXPECT_EQ(s.kind, c.kind);
  EXPECT_EQ(s.channels, c.channels);
  EXPECT_EQ(s.bits, c.bits);
  EXPECT_EQ(s.flags, c.flags);
  EXPECT_EQ(s.rate, c.rate);
  EXPECT_EQ(s.frames, c.frames);
  // In these formats a packet is a single frame, so both counts agree and packetBytes equals
  // frameBytes: 2 * 16 / 8 = 4 for 16-bit stereo.
  EXPECT_EQ(s.packets, c.frames);
  EXPECT_EQ(s.dataBytes, c.dataBytes);
  EXPECT_EQ(s.frameBytes, c.channels * c.bits / 8);
  EXPECT_EQ(s.packetBytes, s.frameBytes);
  EXPECT_EQ(s.packetFrames, 1u);
  CloseOwnStream(s);
}

constexpr uint32_t S = kSoundSigned, B = kSoundBigEndian;

// In each accepted row dataBytes is frames * channels * bits / 8: stereo.16sv has 1000 * 2 * 2 =
// 4000. The 16SV rows carry the big-endian flag, the WAVE rows do not, and 8-bit WAVE data is
// unsigned.
INSTANTIATE_TEST_SUITE_P(Fixtures, OwnReaders,
                         ::testing::Values(ReaderCase{"mono.8svx", 1, 1, 8, S, 8363, 1000, 1000},
                                           ReaderCase{"stereo.8svx", 1, 2, 8, S, 8000, 500, 1000},
                                           ReaderCase{"chan2.8svx", 1, 1, 8, S, 8000, 100, 100},
                                           ReaderCase{"chan4.8svx", 1, 1, 8, S, 8000, 100, 100}, Refused("vhdr22.8svx"),
                                           Refused("packed.8svx"), Refused("rate0.8svx"),
                                           ReaderCase{"anno.8svx", 1, 1, 8, S, 8000, 100, 100},
                                           ReaderCase{"chanafterbody.8svx", 1, 1, 8, S, 8000, 100, 100},
                                           ReaderCase{"cut.8svx", 1, 1, 8, S, 8000, 300, 300},
                                           ReaderCase{"huge.8svx", 1, 1, 8, S, 8000, 10, 10}, Refused("skippast.8svx"),
                                           ReaderCase{"stereo.16sv", 2, 2, 16, S | B, 8000, 1000, 4000},
                                           ReaderCase{"mono.16sv", 2, 1, 16, S | B, 8000, 100, 200},
                                           ReaderCase{"u8.wav", 3, 1, 8, 0, 11025, 500, 500},
                                           ReaderCase{"s16stereo.wav", 3, 2, 16, S, 44100, 100, 400},
                                           Refused("fmt18.wav"), Refused("float.wav"), Refused("s24.wav"),
                                           Refused("datafirst.wav"), ReaderCase{"anno.wav", 3, 1, 8, 0, 8000, 100, 100},
                                           ReaderCase{"streamed.wav", 3, 1, 8, 0, 8000, 200, 200}),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           // Test names may hold only letters, digits and underscores, so
                           // mono.8svx becomes mono_8svx. The cast is needed because isalnum is
                           // undefined for negative char values.
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(OwnReaders, StereoIffReadsTheLeftAndTheRightBlockIntoFrames) {
  qzSoundStream s;
  ASSERT_TRUE(OpenIffStream(Fixture("stereo.8svx").c_str(), s, kSoundKind8SVX));
  // The left block fills BODY bytes 0 to 499 and the right block 500 to 999, so frame 100 takes
  // its left byte at 100 and its right byte at 500 + 100 = 600.
  SeekOwnStream(s, 100);
  uint8_t frames[20];
  int32_t atEnd = -1;
  ASSERT_EQ(ReadOwnStream(s, frames, 10, &atEnd), 10u);
  EXPECT_EQ(atEnd, 0);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(frames[2 * i], 100 + i);              // BODY bytes 100 to 109
    EXPECT_EQ(frames[2 * i + 1], (600 + i) % 256);  // BODY bytes 600 to 609
  }
  // The position advances by frames, 100 + 10, while lastBytes counts both channels: 10 * 2.
  EXPECT_EQ(s.position, 110u);
  EXPECT_EQ(s.lastPackets, 10u);
  EXPECT_EQ(s.lastBytes, 20u);
  CloseOwnStream(s);
}

TEST(OwnReaders, SeekingAtOrBeyondTheEndLeavesThePositionAndTheLastReadReportsTheEnd) {
  qzSoundStream s;
  ASSERT_TRUE(OpenWaveStream(Fixture("u8.wav").c_str(), s));
  SeekOwnStream(s, 490);
  // The file has 500 frames, so 499 is the last valid target. A seek to 500 or 4000 changes
  // nothing and the position stays at 490.
  SeekOwnStream(s, 500);
  SeekOwnStream(s, 4000);
  EXPECT_EQ(s.position, 490u);
  uint8_t buf[64];
  int32_t atEnd = 0;
  // Of the 64 frames asked for only 500 - 490 = 10 are left; the short read sets atEnd, and a
  // further read returns 0.
  EXPECT_EQ(ReadOwnStream(s, buf, 64, &atEnd), 10u);
  EXPECT_EQ(atEnd, 1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[i], (490 + i) % 256);
  EXPECT_EQ(ReadOwnStream(s, buf, 64, &atEnd), 0u);
  CloseOwnStream(s);
}

struct SoxCase {
  const char* file;
  const char* rawFormat;  // sox's output options for the file's own sample layout
};

class CrossReadBySox : public ::testing::TestWithParam<SoxCase> {};

TEST_P(CrossReadBySox, DecodesToTheSameSamplesAsSox) {
  const SoxCase& c = GetParam();
  const std::string path = Fixture(c.file);
  const std::string raw = CommandOutput("sox -q " + path + " -t raw " + c.rawFormat + " - 2>/dev/null");
  // Empty output skips the case, so the suite also runs on machines without sox.
  if (raw.empty()) GTEST_SKIP() << "sox is not installed";
  std::unique_ptr<qzSampleData> sample;
  uint32_t bytes = 0, rate = 0;
  int32_t format = -1;
  ASSERT_EQ(LoadSampleData(path.c_str(), sample, &bytes, &rate, &format), 0);
  // The sizes are compared first, and fatally, because the memcmp below reads raw.size() bytes
  // from both buffers.
  ASSERT_EQ(raw.size(), sample->data.size());
  EXPECT_EQ(std::memcmp(raw.data(), sample->data.data(), raw.size()), 0);
}

// The sox options must name the layout the loader keeps, since bytes are compared and not sample
// values: -L asks for little-endian words, and 8-bit files need no byte order.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, CrossReadBySox,
    ::testing::Values(SoxCase{"stereo.8svx", "-e signed -b 8"}, SoxCase{"mono.8svx", "-e signed -b 8"},
                      SoxCase{"anno.8svx", "-e signed -b 8"}, SoxCase{"u8.wav", "-e unsigned -b 8"},
                      SoxCase{"s16stereo.wav", "-e signed -b 16 -L"}, SoxCase{"anno.wav", "-e unsigned -b 8"}),
    [](const auto& info) {
      std::string n = info.param.file;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(OwnReaders, SixteenBitStereoIffInterleavesBigEndianFrames) {
  qzSoundStream s;
  ASSERT_TRUE(OpenIffStream(Fixture("stereo.16sv").c_str(), s, kSoundKind16SV));
  uint8_t frame[8];
  // The end flag is optional; a null pointer is passed when the caller does not need it.
  ASSERT_EQ(ReadOwnStream(s, frame, 2, nullptr), 2u);
  // Left samples are BODY bytes 0-3, right samples bytes 2000-2003.
  const uint8_t expected[8] = {0, 1, 2000 % 256, 2001 % 256, 2, 3, 2002 % 256, 2003 % 256};
  EXPECT_EQ(std::memcmp(frame, expected, 8), 0);
  CloseOwnStream(s);
}

}  // namespace
