// Scenes drawn by applets that the built player runs under the dummy video driver: the window it leaves
// (QZ_DUMP_WINDOWS) against OpenCV's fills and lines of the outlines the independent Python model makes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/memory.h"
#include "platform/qzos.h"
#include "runtime/temp_dir.h"
#include "support/json_text.h"

namespace {

// Must match the size written into the spec in Play, which returns nothing for a window of other
// dimensions.
constexpr int kW = 64, kH = 48;
const std::string kPlayer = std::string(QZ_BINARY_DIR) + "/corvalune";
const std::string kSource = QZ_SOURCE_DIR;

// Makes one shell word of any text. A single quote can't be escaped inside single quotes, so each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Returns what the command wrote to its standard output, or an empty string if it could not be
// started. The exit status is dropped, so a failing command shows only through missing or short
// output.
std::string Capture(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// The model's outline of a KIND x W x H shape, moved to (x, y).
std::vector<cv::Point> ModelOutline(const std::string& args, int x, int y, bool dropBox = false) {
  // The arguments stay unquoted so that the shell splits them into separate words; only the path
  // is quoted.
  std::istringstream in(Capture("python3 " + Quote(kSource + "/tests/draw/outline_model.py") + " " + args));
  std::vector<cv::Point> pts;
  // Each coordinate is cut to a whole number before the offset is added, so 13.7 moved by 4
  // becomes 17. Reading stops at the first pair that doesn't parse.
  for (double px, py; in >> px >> py;) pts.emplace_back(static_cast<int>(px) + x, static_cast<int>(py) + y);
  // An arc's outline starts with two corners of its ellipse box, which would spoil the polygon if
  // they were filled with it.
  if (dropBox && pts.size() > 2) pts.erase(pts.begin(), pts.begin() + 2);
  return pts;
}

// The window the applet's listing leaves on a black 64 x 48 display, as 0x00RRGGBB.
std::vector<uint32_t> Play(const std::string& listing) {
  TempDir dir;
  // The closing RETURN is added here, so a scene lists only its drawing calls. Each listing must
  // end in a newline to keep RETURN on a line of its own.
  const std::string spec = "{\"size\": [64, 48], \"color\": 0, \"listing\": " + JsonBytes(listing + "RETURN 0, 1\n") +
                           "}";
  dir.Write("spec.json", spec);
  const std::string build = "python3 " + Quote(kSource + "/tests/support/qzapplet.py") + " build " +
                            Quote(dir.File("spec.json")) + " -o " + Quote(dir.File("x.qza"));
  // Every failed step returns an empty vector, which the size check in the test reports as an
  // applet that did not run.
  if (std::system(build.c_str()) != 0) return {};
  std::filesystem::create_directory(dir.File("dump"));
  // The applet is named relative to the temporary directory, hence the cd; the player's own path
  // must therefore be absolute. The dummy drivers remove the need for a screen or sound device.
  const std::string run = "cd " + Quote(dir.path().string()) + " && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " +
                          "QZ_DUMP_WINDOWS=" + Quote(dir.File("dump")) + " " + Quote(kPlayer) +
                          " -QUIET x.qza >/dev/null 2>&1";
  if (std::system(run.c_str()) != 0) return {};
  const std::string bytes = ReadWholeFile(dir.File("dump/display1-last.png"));
  int32_t w = 0, h = 0;
  uint32_t* pixels = nullptr;
  qzPlane* alpha = nullptr;
  if (qzosDecodeImage({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, &w, &h, &pixels, &alpha) != 0)
    return {};
  // Copies the pixels so that the decoder's buffer can be freed before the size check, which may
  // return early. The cast makes the product a size_t.
  std::vector<uint32_t> out(pixels, pixels + static_cast<size_t>(w) * h);
  FreeMemory(pixels);
  if (w != kW || h != kH) return {};
  // Clears the top byte, because the model's pixels carry only the three colour channels.
  for (uint32_t& v : out) v &= 0xFFFFFF;
  return out;
}

// One row of the table: the listing is what the player runs, and paint draws the expected picture
// with OpenCV. The name becomes part of the test's name, so it must be unique and use only
// letters, digits and underscores.
struct Scene {
  const char* name;
  std::string listing;
  std::function<void(cv::Mat&)> paint;  // on a 3-channel canvas, colours as (B, G, R)
};
// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

// OpenCV's channel order is blue, green, red, so 0xFF0000 becomes (0, 0, 255).
cv::Scalar Colour(uint32_t rgb) { return cv::Scalar(rgb & 255, (rgb >> 8) & 255, rgb >> 16); }

void Fill(cv::Mat& m, const std::vector<cv::Point>& pts, uint32_t rgb) {
  const cv::Point* p = pts.data();
  const int n = static_cast<int>(pts.size());
  // LINE_8 draws without antialiasing, so a pixel either has the full colour or is untouched and
  // an exact comparison is possible.
  cv::fillPoly(m, &p, &n, 1, Colour(rgb), cv::LINE_8, 0);
}

class Scenes : public ::testing::TestWithParam<Scene> {};

TEST_P(Scenes, LeaveTheWindowOfTheModelsOutlines) {
  const Scene& s = GetParam();
  const std::vector<uint32_t> got = Play(s.listing);
  // Has to stop the test here, since the loop below indexes got by the size of want.
  ASSERT_EQ(got.size(), static_cast<size_t>(kW * kH)) << "the applet did not run";
  cv::Mat m(kH, kW, CV_8UC3, cv::Scalar(0, 0, 0));
  s.paint(m);
  std::vector<uint32_t> want;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The matrix is addressed by row and then column, and element 2 is red, which goes back to
      // the top of 0x00RRGGBB.
      const cv::Vec3b v = m.at<cv::Vec3b>(y, x);
      want.push_back((uint32_t{v[2]} << 16) | (uint32_t{v[1]} << 8) | v[0]);
    }
  int differ = 0;
  // Counting gives one number per scene instead of up to 64 x 48 = 3072 separate failures.
  for (size_t i = 0; i < want.size(); ++i) differ += got[i] != want[i];
  EXPECT_EQ(differ, 0);
}

// Put before a shape's call to have it filled; framed_box leaves it out and gets only a border.
const std::string kFill = ".call 0, setfillstyle, 1\n";

// Listing colours are decimal, so 16711680 is 0xFF0000. Radii become box sizes of 2r + 1 for the
// model: the circle of 14 is 29 x 29, the ellipse of 28 and 9 is 57 x 19.
INSTANTIATE_TEST_SUITE_P(
    Table, Scenes,
    ::testing::Values(Scene{"plain_box", kFill + ".call 0, box, 5, 6, 20, 10, 16711680\n",
                            [](cv::Mat& m) { cv::rectangle(m, cv::Rect(5, 6, 20, 10), Colour(0xFF0000), cv::FILLED); }},
                      Scene{"framed_box", ".call 0, box, 5, 6, 20, 10, 65280\n",
                            [](cv::Mat& m) {
                              cv::rectangle(m, cv::Rect(5, 6, 20, 10), Colour(0x00FF00), 1, cv::LINE_8);
                            }},
                      Scene{"rounded_box", kFill + ".call 0, box, 4, 5, 40, 20, 255, 100\n",
                            [](cv::Mat& m) { Fill(m, ModelOutline("14 40 20 100", 4, 5), 0x0000FF); }},
                      Scene{"circle", kFill + ".call 0, circle, 10, 8, 14, 16776960\n",
                            [](cv::Mat& m) { Fill(m, ModelOutline("15 29 29", 10, 8), 0xFFFF00); }},
                      Scene{"ellipse", kFill + ".call 0, ellipse, 2, 3, 28, 9, 16711935\n",
                            [](cv::Mat& m) { Fill(m, ModelOutline("16 57 19", 2, 3), 0xFF00FF); }},
                      Scene{"arc_clockwise", kFill + ".call 0, arc, 6, 2, 20, 20, 30, 200, 65535\n",
                            [](cv::Mat& m) { Fill(m, ModelOutline("31 41 41 0 30 200 1", 6, 2, true), 0x00FFFF); }},
                      Scene{"arc_anticlockwise", kFill + ".call 0, arc, 6, 2, 20, 20, 30, 200, 65535, 0\n",
                            [](cv::Mat& m) { Fill(m, ModelOutline("31 41 41 0 30 200 0", 6, 2, true), 0x00FFFF); }},
                      Scene{"box_with_edge_and_shadow",
                            kFill + ".call 0, setformstyle, 32, 255, 3, 5\n" + ".call 0, setformstyle, 64, 65280, 2\n" +
                                ".call 0, box, 20, 10, 12, 8, 16711680\n",
                            [](cv::Mat& m) {
                              // South-west: the shadow of the edge 3 down and 3 left of it.
                              cv::rectangle(m, cv::Rect(15, 11, 16, 12), Colour(0x0000FF), cv::FILLED);
                              // The edge of 2 turns the 12 x 8 box at (20, 10) into 16 x 12 at
                              // (18, 8). Painting shadow, edge and box in this order lets each
                              // cover the one before.
                              cv::rectangle(m, cv::Rect(18, 8, 16, 12), Colour(0x00FF00), cv::FILLED);
                              cv::rectangle(m, cv::Rect(20, 10, 12, 8), Colour(0xFF0000), cv::FILLED);
                            }},
                      Scene{"line_thickness_2", ".call 0, line, 4, 4, 50, 30, 16777215, 2\n",
                            [](cv::Mat& m) {
                              // The line spans 47 x 27 pixels with both ends counted, and the
                              // canvas adds the thickness to each side length. Its start at (1, 1)
                              // lands on (4, 4) through the offset of 3 below. Drawing on a canvas
                              // of this size also cuts the thick ends where the canvas stops.
                              cv::Mat c(27 + 2, 47 + 2, CV_8UC1, cv::Scalar(0));
                              cv::line(c, cv::Point(1, 1), cv::Point(47, 27), cv::Scalar(255), 2, cv::LINE_8, 0);
                              for (int y = 0; y < c.rows; ++y)
                                for (int x = 0; x < c.cols; ++x)
                                  if (c.at<uint8_t>(y, x)) m.at<cv::Vec3b>(y + 3, x + 3) = cv::Vec3b(255, 255, 255);
                            }},
                      Scene{"line_thickness_9", ".call 0, line, 10, 40, 50, 8, 16777215, 9\n",
                            [](cv::Mat& m) {
                              // The same layout for thickness 9: 41 x 33 pixels plus 9, with a
                              // margin of 9 / 2 = 4. The offsets 6 and 4 take (4, 36) to (10, 40)
                              // and (44, 4) to (50, 8).
                              cv::Mat c(33 + 9, 41 + 9, CV_8UC1, cv::Scalar(0));
                              cv::line(c, cv::Point(4, 36), cv::Point(44, 4), cv::Scalar(255), 9, cv::LINE_8, 0);
                              for (int y = 0; y < c.rows; ++y)
                                for (int x = 0; x < c.cols; ++x)
                                  if (c.at<uint8_t>(y, x) && x + 6 < kW && y + 4 < kH)
                                    m.at<cv::Vec3b>(y + 4, x + 6) = cv::Vec3b(255, 255, 255);
                            }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
