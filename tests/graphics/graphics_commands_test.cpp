// The graphics library's own commands through the VM: colour arithmetic, frame pacing, picture probing judged by
// ImageMagick and ffprobe, snapshots read back by the peers and against the window dump, and the library's close.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "graphics/clip_region.h"
#include "graphics/display_fixture.h"
#include "graphics/gfx_cache.h"
#include "graphics/graphics_library.h"
#include "graphics/output_devices.h"
#include "graphics/peer_pictures.h"
#include "graphics/picture_load.h"
#include "platform/qzos.h"
#include "runtime/temp_dir.h"

namespace {

using Arg = DisplayArg;
using peer_pictures::Capture;

constexpr double kSnapWindow = 0, kSnapDisplay = 1, kSnapDesktop = 2;
constexpr double kBmp = 0, kPng = 1, kJpeg = 2, kGif = 3, kIlbm = 4;
constexpr int32_t kW = 40, kH = 24;
constexpr int32_t kScreenW = 1024, kScreenH = 768;  // the null window back end's screen

std::string FixtureDir() { return std::string(QZ_SOURCE_DIR) + "/tests/graphics/fixtures/"; }

// A picture file as our loader reads it, as 0xRRGGBB values.
Pixels Decode(const std::string& path) {
  Pixels p;
  uint32_t* pixels = nullptr;
  if (LoadPicture(path.c_str(), 0, 0, 0, 0, &pixels, nullptr, nullptr, nullptr, &p.width, &p.height) != 0) return {};
  for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; ++i) p.rgb.push_back(pixels[i] & 0xFFFFFF);
  FreeMemory(pixels);
  return p;
}

// What a peer reads from the file: its size and, for lossless formats, its pixels.
Pixels PeerPixels(const std::string& path, bool ilbm) {
  Pixels p;
  const peer_pictures::Bytes dims =
      ilbm ? Capture("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 '" + path +
                     "' 2>/dev/null")
           : Capture("identify -format '%wx%h' '" + path + "[0]' 2>/dev/null");
  const std::string size(dims.begin(), dims.end());
  if (std::sscanf(size.c_str(), "%dx%d", &p.width, &p.height) != 2) return {};
  const peer_pictures::Bytes rgb = ilbm ? peer_pictures::PeerIlbmRGB(path) : peer_pictures::PeerRGB(path);
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    p.rgb.push_back(static_cast<uint32_t>(rgb[i]) << 16 | static_cast<uint32_t>(rgb[i + 1]) << 8 | rgb[i + 2]);
  return p;
}

// A part of a picture; parts outside it are black.
Pixels Crop(const Pixels& src, int32_t x, int32_t y, int32_t w, int32_t h) {
  Pixels p;
  p.width = w;
  p.height = h;
  for (int32_t r = y; r < y + h; ++r)
    for (int32_t c = x; c < x + w; ++c) {
      const bool inside = r >= 0 && c >= 0 && r < src.height && c < src.width;
      p.rgb.push_back(inside ? src.rgb[static_cast<size_t>(r) * src.width + c] : 0);
    }
  return p;
}

// A picture of `w` x `h` black pixels with `inner` at (x, y), cut to the picture.
Pixels Framed(const Pixels& inner, int32_t w, int32_t h, int32_t x, int32_t y) {
  Pixels p;
  p.width = w;
  p.height = h;
  p.rgb.assign(static_cast<size_t>(w) * h, 0);
  for (int32_t r = 0; r < inner.height; ++r)
    for (int32_t c = 0; c < inner.width; ++c)
      if (r + y >= 0 && r + y < h && c + x >= 0 && c + x < w)
        p.rgb[static_cast<size_t>(r + y) * w + c + x] = inner.rgb[static_cast<size_t>(r) * inner.width + c];
  return p;
}

class GraphicsCommands : public DisplayFixture {
 protected:
  // Display 1 at (x, y), kW x kH, showing a picture fixture over a dark blue, so that every row and column differs.
  void OpenDisplay(int32_t x = 100, int32_t y = 50, bool borderless = false) {
    Arg settings{{S("width"), N(kW)}, {S("height"), N(kH)}, {S("color"), N(0x102040)}, {S("x"), N(x)}, {S("y"), N(y)}};
    if (borderless) settings.fields.push_back({S("borderless"), Arg(N(1))});
    Ok("CreateDisplay", {N(1), settings});
    Ok("OpenDisplay", {N(1)});
    Ok("LoadBrush", {N(1), S(FixtureDir() + "png_rgb8.png")});
    Ok("DisplayBrush", {N(1), N(2), N(1)});
  }
  qzDisplay* D() { return Display(1); }
  // The window's client area as the script drew it.
  Pixels Client() { return Shown(D()); }

  Pixels Snapshot(double type, double format, const std::vector<Arg>& more = {}) {
    const std::string path = dir.File("snap");
    std::filesystem::remove(path);
    std::vector<Arg> args{S(path), N(type), N(format)};
    args.insert(args.end(), more.begin(), more.end());
    EXPECT_EQ(Run("SaveSnapshot", args), 0);
    return Decode(path);
  }
  double Number(int index) { return VmToNumber(L, index); }
  double Field(int table, const char* key) {
    VmPushString(L, key);
    VmGetTable(L, table);
    const double v = VmToNumber(L, -1);
    VmSetTop(L, -2);
    return v;
  }

  TempDir dir;
};

// ---------------------------------------------------------------- colours

struct ColourCase {
  const char* command;
  std::vector<ScriptValue> args;
  double result;
  int code = 0;
};
void PrintTo(const ColourCase& c, std::ostream* os) {
  *os << c.command << "(";
  for (size_t i = 0; i < c.args.size(); ++i) *os << (i ? ", " : "") << c.args[i];
  *os << ")";
}

const ColourCase kColourCases[] = {
    {"Red", {N(0xAABBCC)}, 0xAA},
    {"Green", {N(0xAABBCC)}, 0xBB},
    {"Blue", {N(0xAABBCC)}, 0xCC},
    // Colours are read as 32-bit unsigned values: -1 is 0xFFFFFFFF, 2^32 + x is x, fractions are cut.
    {"Red", {N(-1)}, 255},
    {"Green", {N(-1)}, 255},
    {"Blue", {N(-1)}, 255},
    {"Red", {N(4294967296.0 + 0x120000)}, 0x12},
    {"Red", {N(0xFF000000u + 0x340000)}, 0x34},
    {"Blue", {N(0x12.9p0)}, 0x12},
    {"Red", {N(-4294967296.0 * 4)}, 0},
    {"Red", {B(true)}, 0, kErrNumberExpectedInArgument},
    {"RGB", {N(1), N(2), N(3)}, 0x010203},
    // Components are not masked: they spill into their neighbours, and a negative one is all ones above it.
    {"RGB", {N(256), N(0), N(0)}, 0x1000000},
    {"RGB", {N(0), N(0), N(256)}, 0x100},
    {"RGB", {N(-1), N(0), N(0)}, -65536},
    {"RGB", {N(1), N(2)}, 0, kErrNotEnoughArguments},
    {"ARGB", {N(255), N(0x102030)}, 4279246896.0},
    {"ARGB", {N(-1), N(0)}, 4278190080.0},
    {"ARGB", {N(256), N(0x10)}, 0x10},
    {"ARGB", {N(0x80), N(-1)}, 4294967295.0},
    {"MixRGB", {N(0x000000), N(0xFFFFFF), N(255)}, 0xFEFEFE},
    {"MixRGB", {N(0), N(0xFFFFFF), N(0)}, 0},
    {"MixRGB", {N(0), N(0xFFFFFF), S("50%")}, 0x7E7E7E},  // level 127
    {"MixRGB", {N(0), N(0xFFFFFF), S("100%")}, 0xFEFEFE},
    {"MixRGB", {N(0), N(0xFFFFFF), N(256)}, 0, kErrWrongUsage},
    {"MixRGB", {N(0), N(0xFFFFFF), N(-1)}, 0, kErrWrongUsage},
    {"MixRGB", {N(0), N(0xFFFFFF), S("150%")}, 0, kErrWrongUsage},
    // A falling component: the product is negative and the shift rounds it down, so one step moves 255 to 254.
    {"MixRGB", {N(0xFFFFFF), N(0), N(1)}, 0xFEFEFE},
    {"MixRGB", {N(0xFF0000), N(0x00FF00), N(128)}, 0x7F7F00},
    // Only the colour components mix: the top byte goes.
    {"MixRGB", {N(0xFF000000u), N(0xFF000000u), N(100)}, 0},
    {"GetRealColor", {N(0x123456)}, 0x123456},
    {"GetRealColor", {N(-1)}, 4294967295.0},
    {"GetPen", {N(0)}, 4294967295.0},
    {"GetPen", {N(4294967295.0)}, 4294967295.0},
    {"DumpVideoTime", {}, -1},
};

class ColourCommands : public GraphicsCommands, public testing::WithParamInterface<ColourCase> {};

TEST_P(ColourCommands, GiveTheValueOrTheError) {
  OpenDisplay();
  const ColourCase& c = GetParam();
  std::vector<Arg> args(c.args.begin(), c.args.end());
  ASSERT_EQ(Run(c.command, args), c.code);
  if (c.code) return;
  ASSERT_EQ(VmGetTop(L), 1);
  EXPECT_EQ(Number(1), c.result);
}
INSTANTIATE_TEST_SUITE_P(Table, ColourCommands, testing::ValuesIn(kColourCases));

// A BGPic loaded with a palette answers GetPen from it while it is the output, with the index clamped to 0..255.
TEST_F(GraphicsCommands, GetPenReadsThePaletteOfTheOutputBGPic) {
  OpenDisplay();
  Arg palette{{N(0), N(0x111111)}};
  for (int i = 1; i < 256; ++i) palette.fields.push_back({N(i), Arg(N(i == 255 ? 0xABCD : i))});
  Ok("LoadBGPic", {N(2), S(FixtureDir() + "png_rgb8.png"), N(-1), palette});
  Ok("SelectBGPic", {N(2), N(QZ_SELMODE_NORMAL)});
  for (const auto& [index, want] :
       std::vector<std::pair<double, double>>{{0, 0x111111}, {7, 7}, {-5, 0x111111}, {300, 0xABCD}, {255, 0xABCD}}) {
    ASSERT_EQ(Run("GetPen", {N(index)}), 0);
    EXPECT_EQ(Number(1), want) << index;
  }
  Ok("EndSelect", {});
  ASSERT_EQ(Run("GetPen", {N(1)}), 0);
  EXPECT_EQ(Number(1), 4294967295.0);  // the display's own picture has none
}

// ---------------------------------------------------------------- frame pacing

TEST_F(GraphicsCommands, SetFPSLimitPacesVWaitAndReadsBack) {
  OpenDisplay();
  auto& clock = static_cast<qz::FakeClock&>(qz::platform().clock());
  Ok("SetFPSLimit", {N(25)});
  ASSERT_EQ(Run("GetFPSLimit", {}), 0);
  EXPECT_EQ(Number(1), 25);
  Ok("VWait", {});
  const uint64_t t0 = clock.now();
  Ok("VWait", {});
  EXPECT_EQ(clock.now() - t0, 40'000u);  // one frame at 25 per second
  Ok("SetFPSLimit", {N(0)});
  ASSERT_EQ(Run("GetFPSLimit", {}), 0);
  const double unlimited = Number(1);
  Ok("SetFPSLimit", {N(-30)});  // a negative limit is no limit
  ASSERT_EQ(Run("GetFPSLimit", {}), 0);
  EXPECT_EQ(Number(1), unlimited);
  EXPECT_EQ(Run("VWait", {N(1)}), kErrTooManyArguments);
}

// ---------------------------------------------------------------- IsPicture

struct Probe {
  double ok = -1, width = -1, height = -1, alpha = -1;
  bool operator==(const Probe&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Probe& p) {
  return os << p.ok << " {" << p.width << ", " << p.height << ", " << p.alpha << "}";
}

class IsPictureTest : public GraphicsCommands {
 protected:
  Probe IsPicture(const std::string& path) {
    EXPECT_EQ(Run("IsPicture", {S(path)}), 0);
    EXPECT_EQ(VmGetTop(L), 2);
    return {Number(1), Field(2, "width"), Field(2, "height"), Field(2, "alpha")};
  }
};

// Every picture fixture: the size ImageMagick's identify reports (ffprobe for ILBM, which ImageMagick cannot read),
// and alpha exactly where loading the picture gives an alpha plane.
TEST_F(IsPictureTest, EveryPictureFixtureGivesThePeersSize) {
  std::ifstream manifest(FixtureDir() + "manifest.tsv");
  std::string line;
  int count = 0;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string name, mode, alpha;
    int w = 0, h = 0;
    fields >> name >> w >> h >> mode >> alpha;
    if (name.empty()) continue;
    SCOPED_TRACE(name);
    const std::string path = FixtureDir() + name;
    const bool ilbm = name.ends_with(".iff");
    const peer_pictures::Bytes dims =
        ilbm ? Capture("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 '" +
                       path + "' 2>/dev/null")
             : Capture("identify -format '%wx%h' '" + path + "[0]' 2>/dev/null");
    int pw = 0, ph = 0;
    ASSERT_EQ(std::sscanf(std::string(dims.begin(), dims.end()).c_str(), "%dx%d", &pw, &ph), 2);
    EXPECT_EQ(IsPicture(path), (Probe{1, double(pw), double(ph), alpha == "plane" ? 1.0 : 0.0}));
    ++count;
  }
  EXPECT_GT(count, 0);
}

TEST_F(IsPictureTest, AnythingThatIsNoPictureGivesZeroAndSizeZero) {
  const Probe none{0, 0, 0, 0};
  EXPECT_EQ(IsPicture(dir.Write("notes.txt", "This is a text file, not a picture.\nSecond line.\n")), none);
  EXPECT_EQ(IsPicture(dir.Write("three", "BM\x01")), none);
  EXPECT_EQ(IsPicture(dir.File("missing.png")), none);
  EXPECT_EQ(IsPicture(dir.path().string()), none);  // a folder
  // A PNG cut inside its header.
  std::ifstream f(FixtureDir() + "png_rgb8.png", std::ios::binary);
  const std::string png{std::istreambuf_iterator<char>(f), {}};
  EXPECT_EQ(IsPicture(dir.Write("cut.png", png.substr(0, 20))), none);
}

// A JPEG whose frame header lies behind large application segments is still measured: the probe reads on.
TEST_F(IsPictureTest, AJpegWithItsSizeFarIntoTheFileIsMeasured) {
  std::ifstream f(FixtureDir() + "jpeg_baseline.jpg", std::ios::binary);
  std::string jpeg{std::istreambuf_iterator<char>(f), {}};
  ASSERT_GT(jpeg.size(), 20u);
  std::string padding;
  for (int i = 0; i < 3; ++i) {
    padding += std::string("\xFF\xE2\xFF\xFF", 4);
    padding += std::string(65533, static_cast<char>('a' + i));
  }
  // After SOI and the JFIF segment (its length at bytes 4 and 5).
  const size_t app0End = 4 + (static_cast<uint8_t>(jpeg[4]) << 8 | static_cast<uint8_t>(jpeg[5]));
  jpeg.insert(app0End, padding);
  const std::string path = dir.Write("padded.jpg", jpeg);
  const peer_pictures::Bytes dims = Capture("identify -format '%wx%h' '" + path + "' 2>/dev/null");
  int pw = 0, ph = 0;
  ASSERT_EQ(std::sscanf(std::string(dims.begin(), dims.end()).c_str(), "%dx%d", &pw, &ph), 2);
  EXPECT_EQ(IsPicture(path), (Probe{1, double(pw), double(ph), 0}));
}

// A TIFF keeps its directory where it likes: here at the end of a file of several hundred kilobytes.
TEST_F(IsPictureTest, ATiffWithItsDirectoryAtTheEndIsMeasured) {
  const std::string path = dir.File("big.tif");
  ASSERT_EQ(std::system(("convert -size 300x200 gradient:red-blue -compress none '" + path + "' 2>/dev/null").c_str()),
            0);
  ASSERT_GT(std::filesystem::file_size(path), 300000u);
  const peer_pictures::Bytes dims = Capture("identify -format '%wx%h' '" + path + "' 2>/dev/null");
  EXPECT_EQ(std::string(dims.begin(), dims.end()), "300x200");
  EXPECT_EQ(IsPicture(path), (Probe{1, 300, 200, 0}));
}

// ---------------------------------------------------------------- snapshots

// The display's picture as a PNG is what the window showed at the last VWait, pixel for pixel.
TEST_F(GraphicsCommands, SnapDisplayAsPngEqualsTheWindowDump) {
  OpenDisplay();
  qz::windowSystem().dumpDir = dir.File("dump");
  std::filesystem::create_directory(dir.File("dump"));
  Ok("VWait", {});
  std::vector<std::string> dumps;
  for (const auto& e : std::filesystem::directory_iterator(dir.File("dump"))) dumps.push_back(e.path().string());
  ASSERT_EQ(dumps.size(), 1u);
  const Pixels dumped = Decode(dumps[0]);
  ASSERT_EQ(dumped.width, kW);
  ASSERT_EQ(dumped.height, kH);
  EXPECT_EQ(Snapshot(kSnapDisplay, kPng), dumped);
  qz::windowSystem().dumpDir.clear();
}

// While double buffering, the display's picture is the front buffer (black until the first flip), never the buffer
// being drawn.
TEST_F(GraphicsCommands, SnapDisplayWhileDoubleBufferingIsTheFrontBuffer) {
  OpenDisplay();
  Ok("BeginDoubleBuffer", {});
  Ok("DisplayBrush", {N(1), N(20), N(10)});
  const Pixels black{kW, kH, std::vector<uint32_t>(static_cast<size_t>(kW) * kH, 0)};
  EXPECT_EQ(Snapshot(kSnapDisplay, kPng), black);
  Ok("Flip", {});
  const Pixels shown = Client();
  EXPECT_NE(shown, black);
  EXPECT_EQ(Snapshot(kSnapDisplay, kPng), shown);
  Ok("DisplayBrush", {N(1), N(0), N(0)});
  EXPECT_EQ(Snapshot(kSnapDisplay, kPng), shown);
  Ok("EndDoubleBuffer", {});
}

// Every format opens in the peers at the display's size; the lossless ones hold the display's pixels.
TEST_F(GraphicsCommands, EverySnapshotFormatOpensInThePeers) {
  OpenDisplay();
  const Pixels shown = Client();
  for (const double format : {kBmp, kPng, kJpeg, kGif, kIlbm}) {
    SCOPED_TRACE(format);
    const std::string path = dir.File("snap" + std::to_string(static_cast<int>(format)));
    ASSERT_EQ(Run("SaveSnapshot", {S(path), N(kSnapDisplay), N(format)}), 0);
    const Pixels peer = PeerPixels(path, format == kIlbm);
    ASSERT_EQ(peer.width, kW);
    ASSERT_EQ(peer.height, kH);
    if (format != kJpeg && format != kGif) {
      EXPECT_EQ(peer, shown);
    }
  }
  // The default format is BMP.
  ASSERT_EQ(Run("SaveSnapshot", {S(dir.File("default")), N(kSnapDisplay)}), 0);
  EXPECT_EQ(PeerPixels(dir.File("default"), false), shown);
  const peer_pictures::Bytes magic = Capture("head -c 2 '" + dir.File("default") + "'");
  EXPECT_EQ(std::string(magic.begin(), magic.end()), "BM");
}

// The fourth argument: a JPEG quality as a number, or a table with the GIF colour count.
TEST_F(GraphicsCommands, SnapshotOptionsReachTheWriter) {
  OpenDisplay();
  ASSERT_EQ(Run("SaveSnapshot", {S(dir.File("q5.jpg")), N(kSnapDisplay), N(kJpeg), N(5)}), 0);
  ASSERT_EQ(Run("SaveSnapshot", {S(dir.File("q95.jpg")), N(kSnapDisplay), N(kJpeg), Arg{{S("quality"), N(95)}}}), 0);
  EXPECT_LT(std::filesystem::file_size(dir.File("q5.jpg")), std::filesystem::file_size(dir.File("q95.jpg")));
  const peer_pictures::Bytes q = Capture("identify -format '%Q' '" + dir.File("q95.jpg") + "'");
  EXPECT_EQ(std::string(q.begin(), q.end()), "95");
  ASSERT_EQ(Run("SaveSnapshot", {S(dir.File("four.gif")), N(kSnapDisplay), N(kGif), Arg{{S("colors"), N(4)}}}), 0);
  const peer_pictures::Bytes colours = Capture("identify -format '%k' '" + dir.File("four.gif") + "'");
  const int k = std::stoi(std::string(colours.begin(), colours.end()));
  EXPECT_GE(k, 2);
  EXPECT_LE(k, 4);
}

// The window with its frame: the outer rectangle of the screen at the display's position, the client area inside
// the frame widths (the stand-in screen draws no frame decoration: black).
TEST_F(GraphicsCommands, SnapWindowIncludesTheFrameWidths) {
  qz::WindowSystem& ws = qz::windowSystem();
  ws.cachedBorders[0] = 3, ws.cachedBorders[1] = 20, ws.cachedBorders[2] = 5, ws.cachedBorders[3] = 4;
  ws.bordersKnown = true;
  OpenDisplay(100, 50);
  ASSERT_EQ(D()->borderWidth, 8);
  ASSERT_EQ(D()->borderHeight, 24);
  const Pixels client = Client();
  EXPECT_EQ(Snapshot(kSnapWindow, kPng), Framed(client, kW + 8, kH + 24, 3, 20));
  EXPECT_EQ(Snapshot(kSnapWindow, kBmp), Framed(client, kW + 8, kH + 24, 3, 20));  // the default type too
}

// A window partly off the screen: what lies beyond the screen is black, the rest is the window.
TEST_F(GraphicsCommands, SnapWindowPartlyOffTheScreenIsBlackBeyondIt) {
  struct Place {
    int32_t x, y;
  };
  OpenDisplay(0, 0, true);
  for (const Place at : {Place{kScreenW - 15, 30}, Place{-12, -7}, Place{200, kScreenH - 5}, Place{2000, 10}}) {
    SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
    Ok("MoveDisplay", {N(at.x), N(at.y)});
    ASSERT_EQ(D()->x, at.x);
    ASSERT_EQ(D()->y, at.y);
    const Pixels screen = Framed(Client(), kScreenW, kScreenH, at.x, at.y);
    EXPECT_EQ(Snapshot(kSnapWindow, kPng), Crop(screen, at.x, at.y, kW, kH));
  }
}

TEST_F(GraphicsCommands, SnapDesktopIsTheWholeScreen) {
  OpenDisplay(300, 200, true);
  EXPECT_EQ(Snapshot(kSnapDesktop, kPng), Framed(Client(), kScreenW, kScreenH, 300, 200));
}

TEST_F(GraphicsCommands, SnapshotRefusals) {
  OpenDisplay();
  const std::string path = dir.File("refused");
  EXPECT_EQ(Run("SaveSnapshot", {S(path), N(3)}), kErrWrongUsage);
  EXPECT_EQ(Run("SaveSnapshot", {S(path), N(-1)}), kErrWrongUsage);
  EXPECT_EQ(Run("SaveSnapshot", {S(path), N(kSnapDisplay), N(5)}), kErrWrongUsage);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(Run("SaveSnapshot", {S(dir.File("no/such/folder/x.png")), N(kSnapDisplay), N(kPng)}), kErrSavingPNG);
  EXPECT_EQ(Run("SaveSnapshot", {}), kErrNotEnoughArguments);
  Ok("CloseDisplay", {N(1)});
  EXPECT_EQ(Run("SaveSnapshot", {S(path), N(kSnapWindow)}), kErrDisplayClosed);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The picture itself is there while the window is closed.
  ASSERT_EQ(Run("SaveSnapshot", {S(path), N(kSnapDisplay), N(kPng)}), 0);
  EXPECT_EQ(Decode(path).width, kW);
}

// ---------------------------------------------------------------- the library's close

TEST_F(GraphicsCommands, CloseFreesTheGfxCacheTheClipRegionsAndTheirBuffer) {
  OpenDisplay();
  const uint32_t argb[4] = {1, 2, 3, 4};
  ASSERT_EQ(AddGfxCacheEntry("pic", 2, 2, argb, nullptr), 0);
  Ok("LoadBrush", {N(3), S(FixtureDir() + "png_rgb8.png"), Arg{{S("transparency"), N(0)}}});
  Ok("CreateClipRegion", {N(1), N(QZ_CLIP_MASK), N(3), N(0), N(0)});
  Ok("CreateClipRegion", {N(2), N(QZ_CLIP_BOX), N(0), N(0), N(5), N(5)});
  ASSERT_NE(ClipRegionList(), nullptr);
  ASSERT_GT(ClipTempBufferSize(), 0u);
  Ok("SetClipRegion", {N(2)});
  CloseGraphicsLibrary();
  EXPECT_EQ(GfxCacheList(), nullptr);
  EXPECT_EQ(ClipRegionList(), nullptr);
  EXPECT_EQ(ClipTempBufferSize(), 0u);
}

}  // namespace
