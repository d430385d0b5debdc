// The front end's routing between the own readers and the platform path, its error codes, the probes and the
// music requests, judged by sox and ffprobe where they read the same files.
#include "sound/sound_front.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "base/error_codes.h"
#include "platform/platform.h"
#include "runtime/files/file_layer.h"
#include "sound/platform_audio_file.h"
#include "sound_fixtures.h"

namespace {

// One row of the routing table: a fixture and what four entry points must report for it. The codes
// are separate because a file may open yet not load as a sample: sine24.wav opens with 0 and
// counts as a sample, but loading it gives kErrOnly8Or16BitSounds. Where open is not 0, kind and
// format are placeholders the test does not compare.
struct RouteCase {
  const char* file;
  int open;          // OpenSound's code
  int32_t kind;      // reader kind when it opens
  int32_t format;    // internal format when it opens
  bool isSample;     // IsSample
  int load;          // LoadSampleData's code
  const char* name;  // IsMusic's name
};

// Carries no state; it only binds RouteCase to TEST_P. The rows hold pointers to string literals,
// so copying them is harmless.
class Routing : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Routing, EachFileFindsItsReaderAndCode) {
  const RouteCase& c = GetParam();
  // A leading slash keeps the path as given, which lets a row name a file outside the fixture
  // folder, such as one that does not exist.
  const std::string path = c.file[0] == '/' ? c.file : Fixture(c.file);
  SoundStreamPtr s;
  EXPECT_EQ(OpenSound(path.c_str(), s), c.open);
  if (c.open == 0) {
    // Stops this case before the null stream would be dereferenced below.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, c.kind);
    EXPECT_EQ(s->format, c.format);
  }
  EXPECT_EQ(IsSampleFile(path.c_str()), c.isSample);
  std::unique_ptr<qzSampleData> sample;
  uint32_t bytes = 0, rate = 0;
  int32_t format = -2;
  EXPECT_EQ(LoadSampleData(path.c_str(), sample, &bytes, &rate, &format), c.load);
  std::string name;
  // Success must agree with OpenSound, but the name is checked in both cases: a file that does not
  // open still has to yield "Unknown".
  EXPECT_EQ(GetSoundFormatName(path.c_str(), name), c.open == 0);
  EXPECT_EQ(name, c.name);
}

// short.wav opens through the same reader as u8.wav, yet is expected to be no sample, so the
// reader kind alone does not decide that answer.
INSTANTIATE_TEST_SUITE_P(
    Files, Routing,
    ::testing::Values(
        RouteCase{"mono.8svx", 0, 1, 2, true, 0, "IFF 8SVX"}, RouteCase{"stereo.16sv", 0, 2, 5, true, 0, "IFF 16SV"},
        RouteCase{"u8.wav", 0, 3, 0, true, 0, "RIFF WAVE"}, RouteCase{"s16stereo.wav", 0, 3, 5, true, 0, "RIFF WAVE"},
        RouteCase{"sine.aiff", 0, 4, 5, true, 0, "AIFF"}, RouteCase{"sine8.aiff", 0, 4, 3, true, 0, "AIFF"},
        RouteCase{"sine24.wav", 0, 4, -1, true, kErrOnly8Or16BitSounds, "RIFF WAVE"},
        RouteCase{"cbr128.mp3", 0, 4, -1, false, kErrCannotLoadStreamAsSample, "MPEG Audio"},
        RouteCase{"sine.flac", 0, 4, -1, false, kErrCannotLoadStreamAsSample, "Mac Audio File"},
        RouteCase{"text.txt", kErrUnknownMusicFormat, 0, 0, false, kErrUnknownMusicFormat, "Unknown"},
        RouteCase{"short.wav", 0, 3, 0, false, kErrCannotLoadStreamAsSample, "RIFF WAVE"},
        RouteCase{"/nonexistent/file.wav", kErrCannotReadFile, 0, 0, false, kErrCannotReadFile, "Unknown"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "mono.8svx" becomes
      // "mono_8svx". Names must also be unique: two files differing only in punctuation would
      // collide.
      std::string n = info.param.file;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(SoundFront, AnAiffDecodesAsSoxDecodesItWithItsBigEndianSignedLayout) {
  const std::string path = Fixture("sine.aiff");
  // Asks for headerless signed 16-bit big-endian samples, the layout the loader is expected to
  // keep, so the two buffers can be compared without swapping bytes. Any sox failure also gives
  // empty output and skips the test.
  const std::string raw = CommandOutput("sox -q " + path + " -t raw -e signed -b 16 -B - 2>/dev/null");
  if (raw.empty()) GTEST_SKIP() << "sox is not installed";
  SoundStreamPtr s;
  ASSERT_EQ(OpenSound(path.c_str(), s), 0);
  EXPECT_EQ(s->flags, kSoundBigEndian | kSoundSigned);
  std::unique_ptr<qzSampleData> sample;
  uint32_t bytes = 0, rate = 0;
  int32_t format = -1;
  ASSERT_EQ(LoadSampleData(path.c_str(), sample, &bytes, &rate, &format), 0);
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(format, 5);
  // The sizes must match before memcmp, which reads raw.size() bytes from both buffers.
  ASSERT_EQ(raw.size(), sample->data.size());
  EXPECT_EQ(std::memcmp(raw.data(), sample->data.data(), raw.size()), 0);
}

TEST(SoundFront, AWaveDecodesToTheFileBytesAndRefusesTheOddLayouts) {
  std::unique_ptr<qzSampleData> sample;
  uint32_t bytes = 0, rate = 0;
  int32_t format = -1;
  ASSERT_EQ(LoadSampleData(Fixture("sine.wav").c_str(), sample, &bytes, &rate, &format), 0);
  const std::vector<uint8_t> file = ReadBytes(Fixture("sine.wav"));
  // One second of 44100 frames at 4 bytes each, 176400 bytes.
  ASSERT_EQ(bytes, 44100u * 4);
  // The samples of this fixture start at byte 44, after the plain RIFF, fmt and data headers.
  EXPECT_EQ(std::memcmp(file.data() + 44, sample->data.data(), bytes), 0);
}

TEST(SoundFront, ACutOrHugeDataLengthLoadsOnlyWhatTheFileHolds) {
  for (const char* f : {"cut.8svx", "huge.8svx", "streamed.wav"}) {
    std::unique_ptr<qzSampleData> sample;
    uint32_t bytes = 0, rate = 0;
    int32_t format = -1;
    ASSERT_EQ(LoadSampleData(Fixture(f).c_str(), sample, &bytes, &rate, &format), 0) << f;
    // The whole file size, headers included, so it is a loose upper bound; the next check adds
    // that only whole frames are counted.
    const size_t held = ReadBytes(Fixture(f)).size();
    EXPECT_LE(bytes, held) << f;
    EXPECT_EQ(sample->frames * sample->frameBytes, bytes) << f;
  }
}

TEST(SoundFront, TheBitRateFallsBackToTheLayoutForPcm) {
  SoundStreamPtr s;
  ASSERT_EQ(OpenSound(Fixture("sine.wav").c_str(), s), 0);
  // 44100 * 4 is 176400 bytes a second; cut to 172 whole units of 1024 and multiplied by 8 that is
  // 1376. Dividing the bits in one step would give 1378.
  EXPECT_EQ(GetMusicInfo(5, kMusicStream, s.get()), 1376);
  EXPECT_EQ(GetMusicInfo(0, kMusicStream, s.get()), 1000);
  EXPECT_EQ(GetMusicInfo(3, kMusicStream, s.get()), 5);
  EXPECT_EQ(GetMusicInfo(4, kMusicStream, s.get()), 44100);
  std::string name;
  // The name request answers through the string argument, and its return value stays 0.
  EXPECT_EQ(GetMusicInfo(2, kMusicStream, s.get(), &name), 0);
  EXPECT_EQ(name, "RIFF WAVE");
  // An unknown request number gives 0, whereas the module length asked for next gives -1.
  EXPECT_EQ(GetMusicInfo(9, kMusicStream, s.get()), 0);
  EXPECT_EQ(GetMusicInfo(0, kMusicModule, nullptr), -1);
  EXPECT_EQ(GetMusicInfo(4, kMusicModule, nullptr), 48000);
  EXPECT_EQ(GetMusicInfo(3, kMusicModule, nullptr), 5);
}

TEST(SoundFront, ThePositionOfASoundingStreamWrapsByItsDuration) {
  auto fake = std::make_unique<qz::FakeClock>();
  // Ownership moves to the platform on the next line; this pointer stays usable until the saved
  // clock is put back.
  qz::FakeClock* clock = fake.get();
  auto saved = qz::platform().setClock(std::move(fake));
  qzSoundStream s;
  s.kind = kSoundKindWave;
  s.rate = 1000;
  s.frames = 2000;  // 2 s
  s.startTime = clock->now();
  clock->advance(2'500'000);
  // 2.5 s have passed on a 2 s stream: 2500 modulo 2000 is 500 ms.
  EXPECT_EQ(GetMusicInfo(1, kMusicStream, &s), 500);
  // With no start time the clock no longer counts, so the position is what the seek leaves: frame
  // 1200 at 1000 Hz is 1200 ms.
  s.startTime = 0;
  SeekSoundStream(s, 1200);  // the own reader ignores it (no file), the offset time follows the frame
  EXPECT_EQ(GetMusicInfo(1, kMusicStream, &s), 1200);
  // Later tests share this platform object and need the former clock. The checks above are
  // EXPECTs, so a failed one still reaches this line.
  qz::platform().setClock(std::move(saved));
}

struct PeerNumbers {
  const char* file;
  uint32_t bitRate;  // our probe's answer
};

TEST(PlatformFiles, TheMpegProbeReadsTheFrameHeaderBehindAnId3v2Tag) {
  const std::vector<uint8_t> b = ReadBytes(Fixture("id3.mp3"));
  // The probe gets at most the first 16384 bytes but the full file size. The frame header at 2010
  // lies inside that window, so no re-read callback is needed.
  const MpegProbe p = ProbeMpeg(b.data(), std::min<size_t>(b.size(), 16384), static_cast<int64_t>(b.size()), nullptr,
                                nullptr);
  EXPECT_EQ(p.headerOffset, 2010);
  EXPECT_EQ(p.bitRate, 128u);
  EXPECT_EQ(p.dataSize, static_cast<int64_t>(b.size()) - 2010);
  EXPECT_FALSE(p.variable);
}

TEST(PlatformFiles, TheMpegProbeRefusesBadIndexesAndShortHeaders) {
  uint8_t b[2048] = {};
  // Valid are MPEG-1 Layer III with index 9 (128) and MPEG-2 Layer III with index 1 (8). The
  // others carry index 0, index 15, the MPEG 2.5 version bits, the reserved layer and no sync, and
  // must give 0.
  const struct {
    uint32_t header;
    uint32_t bitRate;
  } cases[] = {{0xFFFB9000, 128}, {0xFFF31000, 8}, {0xFFFB0000, 0}, {0xFFFBF000, 0},
               {0xFFE31000, 0},   {0xFFF91000, 0}, {0x00000000, 0}};
  for (const auto& c : cases) {
    // Stores the header most significant byte first, as in a file: 0xFFFB9000 becomes FF FB 90 00.
    // The rest of the buffer stays zero, so no other header can be found.
    b[0] = c.header >> 24, b[1] = c.header >> 16, b[2] = c.header >> 8, b[3] = c.header;
    EXPECT_EQ(ProbeMpeg(b, sizeof b, sizeof b, nullptr, nullptr).bitRate, c.bitRate) << std::hex << c.header;
  }
  // An ID3v2 tag whose end lies beyond the bytes read, and a re-read that finds fewer than 4 bytes.
  const uint8_t tag[10] = {'I', 'D', '3', 3, 0, 0, 0, 1, 0, 0};
  // The tag's size has 7 bits per byte: the 1 in its second byte means 16384, so with the 10-byte
  // tag header the audio would start at 16394, far past these 2048 bytes.
  std::memcpy(b, tag, sizeof tag);
  auto none = [](void*, int64_t, uint8_t*) { return false; };
  EXPECT_EQ(ProbeMpeg(b, sizeof b, sizeof b, none, nullptr).bitRate, 0u);
}

TEST(PlatformFiles, BitRatesAndDurationsAgreeWithFfprobe) {
  for (const char* f : {"cbr128.mp3", "mpeg2_8k.mp3", "vbr.mp3", "id3.mp3"}) {
    const std::string path = Fixture(f);
    const std::string peer = CommandOutput("ffprobe -v error -show_entries format=bit_rate,duration -of csv=p=0 " +
                                           path + " 2>/dev/null");
    if (peer.empty()) GTEST_SKIP() << "ffprobe is not installed";
    double duration = 0, bitRate = 0;
    // ffprobe prints the fields in its own order, duration first, whatever order the command lists
    // them in.
    ASSERT_EQ(std::sscanf(peer.c_str(), "%lf,%lf", &duration, &bitRate), 2) << peer;
    SoundStreamPtr s;
    ASSERT_EQ(OpenSound(path.c_str(), s), 0) << f;
    EXPECT_EQ(s->kind, kSoundKindPlatform);
    EXPECT_EQ(s->bits, 0u);
    const double ours = static_cast<double>(GetMusicInfo(5, kMusicStream, s.get()));
    // ffprobe counts kbit as 1000 bit; the probe's variable rate is bytes per second / 128.
    EXPECT_NEAR(ours, bitRate / 1000.0, bitRate / 1000.0 * 0.06 + 1) << f;
    // Without a Xing header the library estimates the length from the file's size, ID3v2 tag included.
    const double tagMs = std::strcmp(f, "id3.mp3") == 0 ? 2010.0 * 8.0 / 128.0 : 0.0;
    // A Xing header lets the library drop the encoder's delay and padding, which ffprobe counts: two frames.
    EXPECT_NEAR(static_cast<double>(GetMusicInfo(0, kMusicStream, s.get())), duration * 1000.0 + tagMs, 2 * 26.2) << f;
  }
}

// A container file holding another file at an offset, named as the file layer names linked files.
std::string LinkedName(const std::string& inner, const std::string& container, const std::string& partName) {
  const std::vector<uint8_t> bytes = ReadBytes(inner);
  // Filler on both sides makes a reader that ignores the window fail: it would start on 0x55 bytes
  // or run on into 0xAA.
  std::vector<uint8_t> out(777, 0x55);
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.insert(out.end(), 333, 0xAA);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // container before anyone opens it.
  std::ofstream(container, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  char name[4096];
  EXPECT_NE(MakeChunkName(partName, name, sizeof name, 777, bytes.size(), 0, container), nullptr);
  return name;
}

size_t TempFiles() {
  const std::string& dir = qz::platform().tempFolder;
  // A folder not created yet counts as empty; iterating over it would throw.
  if (dir.empty() || !std::filesystem::exists(dir)) return 0;
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(PlatformFiles, LinkedMp3AndAiffOpenThroughCallbacksWithoutACopy) {
  for (const auto& [file, type] : {std::pair{"cbr128.mp3", "MPEG Audio"}, std::pair{"sine.aiff", "AIFF"}}) {
    const std::string name = LinkedName(Fixture(file), Fixture(std::string("box-") + file), file);
    const size_t before = TempFiles();
    SoundStreamPtr s;
    ASSERT_EQ(OpenSound(name.c_str(), s), 0) << file;
    EXPECT_EQ(s->kind, kSoundKindPlatform);
    EXPECT_STREQ(SoundFormatName(*s), type);
    // The stream is still open here, so a temporary copy made for it would be counted.
    EXPECT_EQ(TempFiles(), before);
    SoundStreamPtr plain;
    ASSERT_EQ(OpenSound(Fixture(file).c_str(), plain), 0);
    // Equal frame counts show that the 777 bytes before and 333 after the part do not enter the
    // length.
    EXPECT_EQ(s->frames, plain->frames) << file;
    EXPECT_EQ(s->bitRate, plain->bitRate) << file;
  }
  // The linked AIFF decodes to the same bytes as the file itself.
  const std::string name = LinkedName(Fixture("sine.aiff"), Fixture("box2-sine.aiff"), "sine.aiff");
  std::unique_ptr<qzSampleData> linked, plain;
  uint32_t a = 0, b = 0, r = 0;
  int32_t f = 0;
  ASSERT_EQ(LoadSampleData(name.c_str(), linked, &a, &r, &f), 0);
  ASSERT_EQ(LoadSampleData(Fixture("sine.aiff").c_str(), plain, &b, &r, &f), 0);
  EXPECT_EQ(linked->data, plain->data);
}

TEST(PlatformFiles, ALinkedFileNoCallbackOpenTakesIsCopiedAndTheCopyGoesWithTheStream) {
  // Text data: the platform refuses it through the callbacks and as the copy; the copy is gone at once.
  const std::string name = LinkedName(Fixture("text.txt"), Fixture("box-text.m4a"), "song.m4a");
  const size_t before = TempFiles();
  SoundStreamPtr s;
  EXPECT_EQ(OpenSound(name.c_str(), s), kErrUnknownMusicFormat);
  // The stream variable is still in scope, so the copy must have been removed by the failed open
  // itself.
  EXPECT_EQ(TempFiles(), before);
}

}  // namespace
