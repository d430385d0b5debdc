// The draw library's commands through the VM on a null-backend display: one table of the errors they give, the
// style commands and their invariant, pixels in and out, Cls, and the shapes as a script sees them: in the window
// and the background copy, equal to a full refresh, and equal to OpenCV's fill of the outlines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/error_codes.h"
#include "draw/draw_hooks.h"
#include "draw/draw_shape.h"
#include "draw/draw_style.h"
#include "draw/outline.h"
#include "draw/shape.h"
#include "draw/shape_layer.h"
#include "graphics/display_fixture.h"
#include "graphics/geometry.h"
#include "graphics/transform.h"
#include "layers/layer_records.h"
#include "vm/api.h"

namespace {

using Arg = DisplayArg;

// One row of the error table: a command with its arguments and the code it must return, where 0
// means the call is accepted. The name becomes part of the test's name.
struct ErrorRow {
  const char* name;
  const char* command;
  std::vector<Arg> args;
  int code;
};
// GoogleTest picks this up by argument-dependent lookup and prints the row's name in place of its
// raw bytes.
void PrintTo(const ErrorRow& r, std::ostream* os) { *os << r.name; }

// Base for the tests that run draw commands. It does not open a display by itself, so a test calls
// MakeDisplay first, with a size that suits its picture; D, Background and Pixel depend on that
// display.
class DrawCommands : public DisplayFixture {
 protected:
  // Display 1, w x h, black, current.
  void MakeDisplay(int32_t w = 32, int32_t h = 24) {
    Ok("CreateDisplay", {N(1), Arg{{S("width"), N(w)}, {S("height"), N(h)}, {S("color"), N(0)}}});
    Ok("OpenDisplay", {N(1)});
  }
  void TearDown() override {
    // Empty hooks go in before the base class tears down, so a recorder installed by one test is
    // not called during the teardown or by the next test.
    InstallDrawLayerHooks({});
    DisplayFixture::TearDown();
  }
  qzDisplay* D() { return Display(1); }
  std::vector<uint32_t> Background() { return Rgb(D()->buffers->background.get()); }
  // The window as presented, and what a full refresh would show, must agree after every drawing.
  void ExpectWindowIsRefresh() {
    // Three pictures have to agree: what was presented, what a full refresh shows, and the
    // background copy. A drawing path that updates just one of them fails here.
    EXPECT_EQ(Shown(D()), Refreshed(D()));
    EXPECT_EQ(Shown(D()).rgb, Background());
  }
  uint32_t Pixel(int32_t x, int32_t y) {
    // Rows are stored one after another, so the index is y * width + x. There is no range check;
    // callers pass coordinates inside the display.
    return Background()[static_cast<size_t>(y * D()->buffers->background->width + x)];
  }
};

class DrawErrors : public DrawCommands, public ::testing::WithParamInterface<ErrorRow> {};

// Each row runs on a fresh 32 x 24 display, the size the out-of-range rows count on: y = 24 is the
// first row below it.
TEST_P(DrawErrors, GiveTheirCode) {
  MakeDisplay();
  const ErrorRow& r = GetParam();
  EXPECT_EQ(Run(r.command, r.args), r.code);
}

// Used together with a radius of 0, so two arguments are wrong at once and the returned code shows
// which one is checked first.
const Arg kBadInsert = Arg{{S("insertpos"), N(-1)}};

// Rows that expect 0 pin down odd input that is accepted, such as an arc of equal angles. In the
// missing-vertex row the table holds the numbers 0 and 1 while three vertices need six, so reading
// stops at an absent entry.
INSTANTIATE_TEST_SUITE_P(
    Table, DrawErrors,
    ::testing::Values(
        ErrorRow{"circle of radius 0", "Circle", {N(10), N(10), N(0)}, kErrWrongUsage},
        ErrorRow{"circle options are read before the radius",
                 "Circle",
                 {N(10), N(10), N(0), N(0), kBadInsert},
                 kErrInvalidInsertPosition},
        ErrorRow{"ellipse of y radius 0", "Ellipse", {N(10), N(10), N(3), N(0)}, kErrWrongUsage},
        ErrorRow{"arc starting at -1", "Arc", {N(10), N(10), N(5), N(5), N(-1), N(90)}, kErrWrongUsage},
        ErrorRow{"arc ending at -1", "Arc", {N(10), N(10), N(5), N(5), N(0), N(-1)}, kErrWrongUsage},
        ErrorRow{"arc of equal angles draws nothing", "Arc", {N(10), N(10), N(5), N(5), N(30), N(30)}, 0},
        ErrorRow{
            "polygon of one vertex", "Polygon", {N(0), N(0), Arg{{N(0), N(1)}, {N(1), N(1)}}, N(1)}, kErrWrongUsage},
        ErrorRow{"polygon of 1000 vertices",
                 "Polygon",
                 {N(0), N(0), Arg{{N(0), N(1)}, {N(1), N(1)}}, N(1000)},
                 kErrWrongUsage},
        ErrorRow{"polygon without a table", "Polygon", {N(0), N(0), N(5), N(2)}, kErrTableExpectedInArgument},
        ErrorRow{"polygon with a text vertex",
                 "Polygon",
                 {N(0), N(0), Arg{{N(0), N(1)}, {N(1), S("x")}, {N(2), N(3)}, {N(3), N(3)}}, N(2)},
                 kErrNumberExpectedInTable},
        ErrorRow{"polygon with a missing vertex",
                 "Polygon",
                 {N(0), N(0), Arg{{N(0), N(1)}, {N(1), N(1)}}, N(3)},
                 kErrNumberExpectedInTable},
        ErrorRow{"box of width 0", "Box", {N(0), N(0), N(0), N(5)}, kErrWrongUsage},
        ErrorRow{"box with a text round level",
                 "Box",
                 {N(0), N(0), N(4), N(4), N(0), Arg{{S("roundlevel"), S("x")}}},
                 kErrNumberExpectedInTable},
        ErrorRow{"line with a text thickness",
                 "Line",
                 {N(0), N(0), N(4), N(4), N(0), Arg{{S("thickness"), S("x")}}},
                 kErrNumberExpectedInTable},
        ErrorRow{"fill style 5", "SetFillStyle", {N(5)}, kErrWrongUsage},
        ErrorRow{"antialias with a value", "SetFormStyle", {N(16), N(1)}, kErrTooManyArguments},
        ErrorRow{"pixel left of the display", "ReadPixel", {N(-1), N(0)}, kErrPixelOutOfRange},
        ErrorRow{"pixel below the display", "ReadPixel", {N(0), N(24)}, kErrPixelOutOfRange},
        ErrorRow{"a huge circle", "Circle", {N(0), N(0), N(1073741824)}, kErrOutOfMemory},
        ErrorRow{"Cls with a colour past 32 bits", "Cls", {N(4294967295.0)}, 0},
        ErrorRow{"an arc of the largest angle", "Arc", {N(5), N(5), N(5), N(5), N(2147483647.0), N(0)}, 0}),
    [](const auto& info) {
      std::string n = info.param.name;
      // Test names may hold letters, digits and underscores, so "box of width 0" becomes
      // box_of_width_0, and two rows must not become equal this way. The cast is needed because
      // isalnum is undefined for negative char values.
      for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

TEST_F(DrawCommands, SetFillStyleKeepsTheStyleInRange) {
  MakeDisplay();
  qzDrawStyle* s = GetDrawStyle();
  EXPECT_EQ(Run("SetFillStyle", {N(5)}), kErrWrongUsage);
  // The refused call must leave the previous style in place.
  EXPECT_EQ(s->fillStyle, QZ_FILLNONE);
  Ok("SetFillStyle", {N(0), N(0)});
  // A thickness of 0 is raised to 1.
  EXPECT_EQ(s->thickness, 1);
  Ok("SetFillStyle", {N(2), N(7), N(0xFF0000), N(0x00FF00), N(45)});
  EXPECT_EQ(s->fillStyle, QZ_FILLGRADIENT);
  EXPECT_EQ(s->gradientType, 7);
  EXPECT_EQ(s->gradientStart, 0xFF0000u);
  EXPECT_EQ(s->gradientEnd, 0x00FF00u);
  EXPECT_EQ(s->gradientAngle, 45);
  // No brush 12 was created here: the style just keeps the id.
  Ok("SetFillStyle", {N(3), N(12)});
  EXPECT_EQ(s->texture, (qzObjectId{12, 0}));
}

TEST_F(DrawCommands, SetFormStyleReadsItsValuesByCount) {
  MakeDisplay();
  qzDrawStyle* s = GetDrawStyle();
  // The calls build on each other, so their order matters: styles 32, 64 and 16 add their bits to
  // the form style, while the final call with 1 resets it to that single bit.
  Ok("SetFormStyle", {N(32), N(0x808080), N(6), N(9)});
  EXPECT_EQ(s->shadowColor, 0x808080u);
  EXPECT_EQ(s->shadowSize, 6);
  EXPECT_EQ(s->shadowDirection, 3u);  // past 7: back to south-east
  Ok("SetFormStyle", {N(64), N(0xFF), N(4), N(1)});
  EXPECT_EQ(s->edgeColor, 0x000093DDu);  // four arguments set only the bit
  Ok("SetFormStyle", {N(64), N(0xFF), N(100)});
  EXPECT_EQ(s->edgeColor, 0xFFu);
  // The requested size of 100 is cut to 64.
  EXPECT_EQ(s->edgeSize, 64);
  Ok("SetFormStyle", {N(16)});
  EXPECT_EQ(s->formStyle, 1u | 16u | 32u | 64u);
  Ok("SetFormStyle", {N(1)});
  EXPECT_EQ(s->formStyle, 1u);
}

TEST_F(DrawCommands, PlotWritesTheWindowAndTheBackgroundCopy) {
  MakeDisplay();
  Ok("Plot", {N(3), N(4), N(0xFF0000)});
  EXPECT_EQ(Pixel(3, 4), 0xFF0000u);
  ASSERT_EQ(Run("ReadPixel", {N(3), N(4)}), 0);
  // ReadPixel leaves its result on the VM stack, where index 1 is the first value.
  EXPECT_EQ(VmToNumber(L, 1), 0xFF0000);
  // Transparency 0x80 mixes with the ratio 127.
  Ok("Plot", {N(5), N(5), N(0x80FF0000 * 1.0)});
  // Over black this is 255 * 127 >> 8 = 126 in the red channel.
  EXPECT_EQ(Pixel(5, 5), (0xFFu * 127 >> 8) << 16);
  // Outside the display: nothing, and no error.
  Ok("Plot", {N(-1), N(5), N(0xFFFFFF)});
  // x = 32 is the first column past a display 32 pixels wide.
  Ok("Plot", {N(32), N(5), N(0xFFFFFF)});
  ExpectWindowIsRefresh();
}

TEST_F(DrawCommands, PlotAndReadPixelWorkOnASelectedBrush) {
  MakeDisplay();
  Ok("CreateBrush", {N(1), N(4), N(4), N(0x0000FF)});
  Ok("SelectBrush", {N(1)});
  Ok("Plot", {N(1), N(2), N(0x00FF00)});
  ASSERT_EQ(Run("ReadPixel", {N(1), N(2)}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 0x00FF00);
  // (4, 0) lies inside the display but outside the 4 x 4 brush, so this shows that the limits come
  // from the selected brush.
  EXPECT_EQ(Run("ReadPixel", {N(4), N(0)}), kErrPixelOutOfRange);
  // On a selected brush Cls fills with the given colour, unlike on the display, where the colour
  // has no effect.
  Ok("Cls", {N(0x123456)});
  ASSERT_EQ(Run("ReadPixel", {N(3), N(3)}), 0);
  EXPECT_EQ(VmToNumber(L, 1), 0x123456);
  Ok("EndSelect", {});
}

TEST_F(DrawCommands, ClsShowsThePictureAgainWhateverTheColour) {
  MakeDisplay();
  Ok("SetFillStyle", {N(1)});
  Ok("Box", {N(2), N(2), N(10), N(10), N(0xFFFFFF)});
  EXPECT_EQ(Pixel(5, 5), 0xFFFFFFu);
  // The display was created black, so black has to come back although red is passed.
  Ok("Cls", {N(0xFF0000)});
  EXPECT_EQ(Pixel(5, 5), 0u);
  ExpectWindowIsRefresh();
}

TEST_F(DrawCommands, PlotIsRefusedWithLayers) {
  MakeDisplay();
  D()->layersOn = 1;
  EXPECT_EQ(Run("Plot", {N(1), N(1)}), kErrNotWithLayersEnabled);
  // The switch was set directly on the display, so it is put back before the fixture closes it.
  D()->layersOn = 0;
}

// The pixels OpenCV fills for our outline of the shape placed with its top-left corner at (x, y).
std::vector<uint32_t> Filled(int32_t w, int32_t h, const qzShape& shape, int32_t x, int32_t y, uint32_t colour) {
  // MakeShapeOutline fills a buffer of full capacity and returns the number of points it used; the
  // rest is cut off before the points are moved to (x, y).
  std::vector<qzPointD> pts(kDrawPointCapacity);
  pts.resize(static_cast<size_t>(MakeShapeOutline(shape, shape.width, shape.height, pts)));
  std::vector<cv::Point> cvPts;
  for (const qzPointD& p : pts)
    cvPts.emplace_back(static_cast<int>(std::lrint(p.x)) + x, static_cast<int>(std::lrint(p.y)) + y);
  // cv::Mat takes rows before columns, so the height comes first.
  cv::Mat canvas(h, w, CV_8UC1, cv::Scalar(0));
  const cv::Point* c = cvPts.data();
  const int n = static_cast<int>(cvPts.size());
  cv::fillPoly(canvas, &c, &n, 1, cv::Scalar(255), cv::LINE_8, 0);
  std::vector<uint32_t> out(static_cast<size_t>(w * h));
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i) out[static_cast<size_t>(j * w + i)] = canvas.at<uint8_t>(j, i) ? colour : 0;
  return out;
}

TEST_F(DrawCommands, FilledShapesAreOpenCVsFillOfTheirOutlines) {
  struct Case {
    const char* what;
    const char* command;
    std::vector<Arg> args;
    qzShape shape;
    int32_t x, y;
  };
  // Builds the shape record for a row directly, with the size already worked out from the radii,
  // so the expected outline does not depend on how the command reads its arguments.
  auto shape = [](int32_t type, int32_t w, int32_t h, int32_t start = 0, int32_t end = 0, int32_t cw = 1) {
    qzShape s{};
    s.type = type, s.width = w, s.height = h, s.startAngle = start, s.endAngle = end, s.clockwise = cw;
    return s;
  };
  // A radius r covers 2r + 1 pixels, so radius 5 gives 11 and the ellipse radii 12 and 6 give 25 x
  // 13. The position given to a command is the top-left corner of that area, not its centre.
  const Case cases[] = {
      {"a circle covers x .. x + 2r",
       "Circle",
       {N(10), N(10), N(5), N(0xFF00FF)},
       shape(QZ_SHAPE_CIRCLE, 11, 11),
       10,
       10},
      {"an ellipse", "Ellipse", {N(2), N(3), N(12), N(6), N(0xFF00FF)}, shape(QZ_SHAPE_ELLIPSE, 25, 13), 2, 3},
      {"an arc clockwise",
       "Arc",
       {N(4), N(1), N(9), N(9), N(0), N(120), N(0xFF00FF)},
       shape(QZ_SHAPE_ARC, 19, 19, 0, 120, 1),
       4,
       1},
      {"an arc the other way",
       "Arc",
       {N(4), N(1), N(9), N(9), N(0), N(120), N(0xFF00FF), N(0)},
       shape(QZ_SHAPE_ARC, 19, 19, 0, 120, 0),
       4,
       1},
      {"a rounded box",
       "Box",
       {N(3), N(3), N(20), N(12), N(0xFF00FF), N(60)},
       [] {
         qzShape s{};
         s.type = QZ_SHAPE_BOX, s.width = 20, s.height = 12, s.roundLevel = 60;
         return s;
       }(),
       3,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The display is made in the first round and reused; Cls removes the previous shape.
    if (!D()) MakeDisplay();
    Ok("Cls", {});
    Ok("SetFillStyle", {N(1)});
    Ok(c.command, c.args);
    qzShape s = c.shape;
    if (s.type == QZ_SHAPE_ARC) {
      // The two bounding-box points lead the outline but are not drawn.
      std::vector<qzPointD> pts(kDrawPointCapacity);
      pts.resize(static_cast<size_t>(MakeShapeOutline(s, s.width, s.height, pts)));
      std::vector<cv::Point> cvPts;
      // Starts at 2 to skip the bounding-box points; filling them too would add area that the arc
      // does not have.
      for (size_t i = 2; i < pts.size(); ++i)
        cvPts.emplace_back(static_cast<int>(pts[i].x) + c.x, static_cast<int>(pts[i].y) + c.y);
      cv::Mat canvas(24, 32, CV_8UC1, cv::Scalar(0));
      const cv::Point* p = cvPts.data();
      const int n = static_cast<int>(cvPts.size());
      cv::fillPoly(canvas, &p, &n, 1, cv::Scalar(255), cv::LINE_8, 0);
      std::vector<uint32_t> want(32 * 24);
      for (int j = 0; j < 24; ++j)
        for (int i = 0; i < 32; ++i) want[static_cast<size_t>(j * 32 + i)] = canvas.at<uint8_t>(j, i) ? 0xFF00FFu : 0u;
      EXPECT_EQ(Background(), want);
    } else {
      EXPECT_EQ(Background(), Filled(32, 24, s, c.x, c.y, 0xFF00FF));
    }
    ExpectWindowIsRefresh();
  }
}

TEST_F(DrawCommands, APlainBoxCutByTheDisplayDrawsItsVisiblePart) {
  MakeDisplay(16, 8);
  Ok("SetFillStyle", {N(1)});
  // The right edge, 10 + 2147483647, does not fit in 32 bits, so the box must be cut to the
  // display without that sum wrapping round. Columns 10 to 15 remain.
  Ok("Box", {N(10), N(2), N(2147483647.0), N(3), N(0x00FF00)});
  for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(Pixel(x, 3), x >= 10 ? 0x00FF00u : 0u) << x;
  ExpectWindowIsRefresh();
}

TEST_F(DrawCommands, AFrameCutByTheDisplayLeavesTheCutSideOut) {
  MakeDisplay(16, 8);
  // No fill style is set, so this is a frame whose right side would be at x = 19. The display's
  // last column must stay black between the top and bottom lines: the frame is not closed where it
  // is cut.
  Ok("Box", {N(10), N(1), N(10), N(4), N(0xFFFFFF)});
  EXPECT_EQ(Pixel(15, 2), 0u);  // the right side lies outside
  EXPECT_EQ(Pixel(10, 2), 0xFFFFFFu);
  EXPECT_EQ(Pixel(12, 1), 0xFFFFFFu);
  EXPECT_EQ(Pixel(12, 4), 0xFFFFFFu);
  ExpectWindowIsRefresh();
}

TEST_F(DrawCommands, AOnePixelLineIsClippedAtTheDisplay) {
  MakeDisplay(16, 8);
  // The start lies ten pixels left of the display, and columns 0 to 10 are what remains of the
  // line.
  Ok("Line", {N(-10), N(5), N(10), N(5), N(0xFF0000)});
  for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(Pixel(x, 5), x <= 10 ? 0xFF0000u : 0u) << x;
  ExpectWindowIsRefresh();
}

TEST_F(DrawCommands, ThickLinesAreOpenCVLines) {
  for (int32_t thickness : {2, 3, 7, 64, 100}) {
    SCOPED_TRACE(thickness);
    if (!D()) MakeDisplay(48, 40);
    Ok("Cls", {});
    Ok("Line", {N(10), N(8), N(30), N(20), N(0xFFFF00), N(thickness)});
    // The thickness has an upper limit of 64, so 100 must draw the same line as 64.
    const int32_t t = std::min(thickness, 64);
    // The bitmap spans the ends grown by the thickness; the line inside it starts t/2 in.
    const int32_t w = 21 + t, h = 13 + t, px = 10 - t / 2, py = 8 - t / 2;
    cv::Mat canvas(h, w, CV_8UC1, cv::Scalar(0));
    cv::line(canvas, cv::Point(t / 2, t / 2), cv::Point(20 + t / 2, 12 + t / 2), cv::Scalar(255), t, cv::LINE_8, 0);
    std::vector<uint32_t> want(48 * 40, 0);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const int X = px + i, Y = py + j;
        // The wider lines reach past the display, so the model is clipped to 48 x 40 here.
        if (X >= 0 && Y >= 0 && X < 48 && Y < 40 && canvas.at<uint8_t>(j, i))
          want[static_cast<size_t>(Y * 48 + X)] = 0xFFFF00;
      }
    EXPECT_EQ(Background(), want);
    ExpectWindowIsRefresh();
  }
}

TEST_F(DrawCommands, ShadowAndEdgeFallOnTheirSide) {
  MakeDisplay(40, 40);
  Ok("SetFillStyle", {N(1)});
  Ok("SetFormStyle", {N(32), N(0x0000FF), N(4), N(3)});
  Ok("Circle", {N(10), N(10), N(5), N(0xFF0000)});
  // The circle sits where it was asked; its shadow 4 down and right of it.
  EXPECT_EQ(Pixel(15, 15), 0xFF0000u);
  // The circle's centre is (15, 15) and the shadow's is (19, 19). This point is about 5.7 from the
  // first centre, so it lies outside the circle of radius 5 and can show the shadow alone.
  EXPECT_EQ(Pixel(19, 19), 0x0000FFu);
  // The circle's leftmost pixel: it would move if the shadow shifted the shape itself.
  EXPECT_EQ(Pixel(10, 15), 0xFF0000u);
  Ok("Cls", {});
  // Clears the shadow bit before the direction is turned to up and left.
  Ok("SetFormStyle", {N(1)});
  Ok("SetFormStyle", {N(32), N(0x0000FF), N(4), N(7)});
  Ok("Circle", {N(10), N(10), N(5), N(0xFF0000)});
  EXPECT_EQ(Pixel(15, 15), 0xFF0000u);
  // Left of the circle, which starts at x = 10, and inside the shadow, which now starts at x = 6.
  EXPECT_EQ(Pixel(7, 10), 0x0000FFu);
  ExpectWindowIsRefresh();
}

TEST_F(DrawCommands, HugeAndDegenerateRequestsEndCleanly) {
  MakeDisplay();
  Ok("SetFillStyle", {N(0), N(2147483647.0)});
  Ok("Circle", {N(5), N(5), N(5)});  // an outline no canvas can draw: nothing, and nothing made for it
  Ok("SetFillStyle", {N(3), N(1)});
  // Made after the style that names it, which works because the texture is looked up when a shape
  // is drawn.
  Ok("CreateBrush", {N(1), N(4), N(4), N(0x00FF00)});
  Ok("Circle", {N(5), N(5), N(5), N(0), N(90)});  // a texture under a right-angle turn
  Ok("SetFillStyle", {N(1)});
  Ok("SetFormStyle", {N(64), N(0xFF), N(3)});
  Arg vertices{};
  vertices.isTable = true;
  // 999 is the largest vertex count accepted; 1000 is refused in the error table. The radii
  // alternate between 10 and 4, which gives a jagged outline, and x and y go to the keys 2i and 2i
  // + 1.
  for (int i = 0; i < 999; ++i) {
    const double a = i * 2 * 3.14159265358979 / 999;
    const double r = (i % 2) ? 10 : 4;
    vertices.fields.push_back({N(2 * i), Arg(N(std::round(12 + r * std::cos(a))))});
    vertices.fields.push_back({N(2 * i + 1), Arg(N(std::round(12 + r * std::sin(a))))});
  }
  const int rc = Run("Polygon", {N(2), N(2), vertices, N(999), N(0xFFFFFF)});
  // Either outcome is accepted, success or an error code from 1000 up; what matters is that the
  // call returns in an orderly way.
  EXPECT_TRUE(rc == 0 || rc >= 1000) << rc;
  EXPECT_EQ(Run("Ellipse", {N(3), N(3), N(2147483647.0), N(2)}), kErrOutOfMemory);
}

// Vertices that are not finite numbers end with a code, never with an undefined conversion.
TEST_F(DrawCommands, NonFiniteVerticesEndCleanly) {
  MakeDisplay();
  // The bad number is used as the x of the second vertex (key 2) and the y of the third (key 5),
  // so both coordinates are covered.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    const int rc = Run("Polygon",
                       {N(2), N(2),
                        Arg{{N(0), N(0)}, {N(1), N(0)}, {N(2), N(bad)}, {N(3), N(4)}, {N(4), N(6)}, {N(5), N(bad)}},
                        N(3)});
    EXPECT_TRUE(rc == 0 || rc >= 1000) << bad << " " << rc;
  }
}

TEST_F(DrawCommands, TurnedShapesTurnAboutTheirAnchorPoint) {
  MakeDisplay(40, 40);
  Ok("SetFillStyle", {N(1)});
  // A 17 x 7 ellipse turned by 90 degrees about its top-left corner stands up from that corner.
  Ok("Ellipse", {N(10), N(20), N(8), N(3), N(0xFF0000), N(90)});
  EXPECT_EQ(Pixel(13, 12), 0xFF0000u);
  // This point and (20, 23) lie inside the ellipse before the turn, so they would be red if the
  // rotation were ignored.
  EXPECT_EQ(Pixel(13, 22), 0u);
  EXPECT_EQ(Pixel(20, 23), 0u);
  ExpectWindowIsRefresh();
  Ok("Cls", {});
  // A rounded box turned by 45 degrees: the round level as a number, the rotation after it.
  Ok("Box", {N(10), N(10), N(12), N(12), N(0x00FF00), N(50), N(45)});
  int lit = 0;
  for (uint32_t v : Background()) lit += v == 0x00FF00u;
  // The full square has 144 pixels. The corners are rounded and the turn changes the edge pixels,
  // so a lower bound is used instead of an exact count.
  EXPECT_GT(lit, 100);
  ExpectWindowIsRefresh();
}

TEST_F(DrawCommands, ATextureScaledTwiceTilesTheBrushAtTwiceItsSize) {
  MakeDisplay(40, 40);
  // A 2 x 2 brush of four colours: each of its pixels becomes a 2 x 2 block, tiled from the box's corner.
  Ok("CreateBrush", {N(1), N(2), N(2), N(0xFF0000)});
  Ok("SelectBrush", {N(1)});
  Ok("Plot", {N(1), N(0), N(0x00FF00)});
  Ok("Plot", {N(0), N(1), N(0x0000FF)});
  Ok("Plot", {N(1), N(1), N(0xFFFFFF)});
  Ok("EndSelect", {});
  const uint32_t texel[2][2] = {{0xFF0000, 0x00FF00}, {0x0000FF, 0xFFFFFF}};  // [y][x]
  Ok("SetFillStyle", {N(3), N(1)});
  Ok("Box", {N(4), N(4), N(8), N(8), N(0xFFFFFF), Arg{{S("scalex"), N(2)}, {S("scaley"), N(2)}}});
  const std::vector<uint32_t> bg = Background();
  // The bounds start inside out, so a box that drew nothing leaves x1 below x0 and fails the
  // assertion after the loop. All four brush colours differ from black, so a non-zero test finds
  // the whole box.
  int32_t x0 = 40, y0 = 40, x1 = -1, y1 = -1;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 40; ++x)
      if (bg[static_cast<size_t>(y * 40 + x)]) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  ASSERT_GE(x1, x0);
  // The box covers twice its size, from its own corner.
  EXPECT_EQ(x0, 4);
  EXPECT_EQ(y0, 4);
  EXPECT_NEAR(x1 - x0 + 1, 16, 1);
  EXPECT_NEAR(y1 - y0 + 1, 16, 1);
  // The pattern repeats after 4 pixels: offsets 0 and 1 show the first texel, 2 and 3 the second,
  // and 4 the first again.
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x)
      ASSERT_EQ(bg[static_cast<size_t>(y * 40 + x)], texel[((y - y0) / 2) % 2][((x - x0) / 2) % 2]) << x << "," << y;
  ExpectWindowIsRefresh();
}

// A layer engine that only records what the shape renderers hand it.
struct Recorded {
  int calls = 0;
  qzShapeLayerRequest last;
};
Recorded gRecorded;

// Moves the request out, so the recorder owns its bitmap and planes and a test can look at them
// after the command has returned.
int RecordLayer(qzShapeLayerRequest* rq) {
  ++gRecorded.calls;
  gRecorded.last = std::move(*rq);
  return 0;
}

// Runs shapes with layers switched on, where a command hands a request to the recorder instead of
// drawing. Tests inspect that request, so the layer hooks and the display must both be ready
// before the first command.
class ShapeLayers : public DrawCommands {
 protected:
  void SetUp() override {
    DrawCommands::SetUp();
    gRecorded = Recorded{};
    qzDrawLayerHooks hooks;
    hooks.addShapeLayer = RecordLayer;
    InstallDrawLayerHooks(hooks);
    MakeDisplay(40, 40);
    // Has to follow MakeDisplay, as there is no display to switch before it.
    D()->layersOn = 1;
  }
  void TearDown() override {
    D()->layersOn = 0;
    // Releases the recorded bitmap and planes while the display fixture is still up.
    gRecorded = Recorded{};
    DrawCommands::TearDown();
  }
  const qzPlane* Alpha() { return gRecorded.last.alpha.get(); }
  uint8_t AlphaAt(int32_t x, int32_t y) { return Alpha()->data[y * Alpha()->bytesPerRow + x]; }
};

TEST_F(ShapeLayers, AnAntialiasedFillIsOpenCVsCoverage) {
  Ok("SetFillStyle", {N(1)});
  Ok("SetFormStyle", {N(16)});
  Ok("Circle", {N(10), N(10), N(8), N(0xFF0000)});
  ASSERT_EQ(gRecorded.calls, 1);
  const qzShapeLayerRequest& rq = gRecorded.last;
  EXPECT_EQ(rq.type, QZ_SHAPE_CIRCLE);
  // A radius of 8 gives 17 pixels, and antialiasing adds 5 more. Two of them are on the left, so
  // the layer starts at 10 - 2 = 8 and the outline below is moved by 2.
  EXPECT_EQ(rq.width, 17 + 5);
  EXPECT_EQ(rq.x, 8);
  ASSERT_NE(Alpha(), nullptr);
  EXPECT_EQ(rq.mask, nullptr);
  qzShape s{};
  s.type = QZ_SHAPE_CIRCLE, s.width = 17, s.height = 17;
  std::vector<qzPointD> pts(kDrawPointCapacity);
  pts.resize(static_cast<size_t>(MakeShapeOutline(s, 17, 17, pts)));
  std::vector<cv::Point> cvPts;
  for (const qzPointD& p : pts) cvPts.emplace_back(static_cast<int>(p.x) + 2, static_cast<int>(p.y) + 2);
  cv::Mat canvas(22, 22, CV_8UC1, cv::Scalar(0));
  const cv::Point* c = cvPts.data();
  const int n = static_cast<int>(cvPts.size());
  cv::fillPoly(canvas, &c, &n, 1, cv::Scalar(255), cv::LINE_AA, 0);
  // Compares the coverage value of each pixel, fringe included, so the same LINE_AA fill has to be
  // behind both.
  for (int j = 0; j < 22; ++j)
    for (int i = 0; i < 22; ++i) ASSERT_EQ(AlphaAt(i, j), canvas.at<uint8_t>(j, i)) << i << "," << j;
}

TEST_F(ShapeLayers, TransparencyReachesTheAlphaPlane) {
  struct Case {
    const char* what;
    uint32_t colour;
    bool edge;
    uint8_t inside;  // the alpha at the shape's middle
  } cases[] = {
      {"opaque: a mask", 0xFF0000, false, 0},
      {"transparency 1 gives 254", 0x01FF0000, false, 254},
      {"transparency 128", 0x80FF0000, false, 127},
      {"fill 255 in an edge leaves a hole", 0xFFFF0000, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset in each round so that the call count and the planes belong to this case alone.
    gRecorded = Recorded{};
    Ok("SetFormStyle", {N(1)});
    Ok("SetFillStyle", {N(1)});
    if (c.edge) Ok("SetFormStyle", {N(64), N(0x00FF00), N(3)});
    Ok("Box", {N(5), N(5), N(11), N(11), N(c.colour * 1.0), N(20)});
    ASSERT_EQ(gRecorded.calls, 1);
    if ((c.colour >> 24) == 0 && !c.edge) {
      EXPECT_NE(gRecorded.last.mask, nullptr);
      EXPECT_EQ(Alpha(), nullptr);
      continue;
    }
    ASSERT_NE(Alpha(), nullptr);
    const int32_t mid = gRecorded.last.width / 2;
    EXPECT_EQ(AlphaAt(mid, mid), c.inside);
    if (c.edge) {
      // Column 1 is within the 3-pixel edge, which must stay opaque around the hole.
      EXPECT_EQ(AlphaAt(1, mid), 255);
    }
  }
}

TEST_F(ShapeLayers, APolygonLayerKeepsItsOwnVertices) {
  Ok("SetFillStyle", {N(1)});
  Ok("Polygon", {N(3), N(4), Arg{{N(0), N(0)}, {N(1), N(0)}, {N(2), N(10)}, {N(3), N(0)}, {N(4), N(5)}, {N(5), N(8)}},
                 N(3), N(0xFFFFFF)});
  ASSERT_EQ(gRecorded.calls, 1);
  const qzShapeLayerRequest& rq = gRecorded.last;
  EXPECT_EQ(rq.type, QZ_SHAPE_POLYGON);
  // Three vertices were passed; the fourth repeats the first to close the outline.
  ASSERT_EQ(rq.content.vertices.size(), 4u);  // closed
  EXPECT_EQ(rq.content.vertices[3], rq.content.vertices[0]);
  EXPECT_EQ(rq.flags & QZ_RENDER_SCALING_STAGE, QZ_RENDER_SCALING_STAGE);
  // The x values run from 0 to 10 and the y values from 0 to 8, and both ends count.
  EXPECT_EQ(rq.content.width, 11);
  EXPECT_EQ(rq.content.height, 9);
}

TEST_F(ShapeLayers, ATurnedShapeIsAddedWithoutPixels) {
  Ok("SetFillStyle", {N(1)});
  Ok("Ellipse", {N(10), N(10), N(6), N(3), N(0xFF0000), N(30)});
  ASSERT_EQ(gRecorded.calls, 1);
  // The request carries the transform but no bitmap.
  EXPECT_EQ(gRecorded.last.bitmap, nullptr);
  EXPECT_NE(gRecorded.last.transform->m1, 0.0);
}

// A layer engine's re-render that keeps what the renderers hand it.
struct Rerendered {
  int calls = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool alpha = false, mask = false;
  int flags = 0;
  qzLayer* layer = nullptr;
  qzBitmapPtr bitmap;
  qzPlanePtr maskPlane, alphaPlane;
};
Rerendered gRerendered;

// Stands in for the layer update. It receives the bitmap and planes by value and keeps them, so a
// test can read the pixels after the entry has returned.
int RecordRerender(qzLayer* layer, const qzLayerOldRect*, int32_t x, int32_t y, int32_t w, int32_t h, const int32_t*,
                   qzBitmapPtr bitmap, qzPlanePtr mask, qzPlanePtr alpha, int flags) {
  Rerendered& r = gRerendered;
  ++r.calls;
  r.x = x, r.y = y, r.width = w, r.height = h;
  // Must come before the moves below, which leave the parameters empty.
  r.alpha = alpha != nullptr, r.mask = mask != nullptr;
  r.flags = flags;
  r.layer = layer;
  r.bitmap = std::move(bitmap), r.maskPlane = std::move(mask), r.alphaPlane = std::move(alpha);
  return r.bitmap ? 0 : kErrOutOfMemory;
}

// The re-render entries on a plain colour style with no transform, recorded by the hook above.
class Rerenders : public ShapeLayers {
 protected:
  void SetUp() override {
    ShapeLayers::SetUp();
    // Starts from the installed hooks, so the recorder for new layers stays active and a test can
    // tell an update from an added layer.
    qzDrawLayerHooks hooks = DrawLayerHooks();
    hooks.updateLayerContent = RecordRerender;
    InstallDrawLayerHooks(hooks);
    gRerendered = {};
    style.fillStyle = QZ_FILLCOLOR;
    ResetTransform(&t);
  }
  void TearDown() override {
    // Drops the recorded bitmap and planes before the base classes tear down.
    gRerendered = {};
    ShapeLayers::TearDown();
  }
  qzLayer layer;
  qzLayerOldRect old{};
  qzDrawStyle style = DefaultDrawStyle();
  qzLayerTransform t{};
};

TEST_F(Rerenders, HandTheNewPlanesToTheLayer) {
  t.rotate = 30;
  // The matrix has to be recomputed after the angle changes; 13 x 7 is the size of an ellipse with
  // radii 6 and 3.
  UpdateLayerMatrix(&t, 13, 7);
  EXPECT_EQ(RedrawEllipseShape(&layer, &old, &style, QZ_SHAPE_ELLIPSE, 10, 10, 6, 3, 0xFF0000, &t, nullptr, 16), 0);
  EXPECT_EQ(gRerendered.calls, 1);
  EXPECT_EQ(gRerendered.layer, &layer);
  EXPECT_TRUE(gRerendered.mask);
  EXPECT_GT(gRerendered.height, 7);  // turned: taller than the ellipse itself
  EXPECT_EQ(gRecorded.calls, 0);     // no new layer
  EXPECT_EQ(RedrawArcShape(&layer, &old, &style, 10, 10, 0, 3, 0, 90, 0xFF0000, 1, &t, nullptr, 16), kErrWrongUsage);
  EXPECT_EQ(RedrawArcShape(&layer, &old, &style, 10, 10, 5, 3, 40, 40, 0xFF0000, 1, &t, nullptr, 16), 0);
  // The arc of equal angles returned success without a re-render, and the one with a zero radius
  // failed before it, so the count is still 1.
  EXPECT_EQ(gRerendered.calls, 1);
}

TEST_F(Rerenders, FillAPolygonAsOpenCVDoesAndKeepItsVertices) {
  // A concave arrow head, closed, its corner at (0, 0): 15 x 11.
  const std::vector<qzPointD> vertices = {{0, 0}, {14, 5}, {0, 10}, {5, 5}, {0, 0}};
  // A copy to compare with afterwards, as the entry gets a pointer to the layer's own data and
  // must not move or scale it in place.
  const std::vector<qzPointD> given = vertices;
  ASSERT_EQ(RedrawPolygonShape(&layer, &old, &style, 6, 7, 15, 11, vertices.data(),
                               static_cast<int32_t>(vertices.size()), 0x00FF00, &t, nullptr, QZ_RENDER_IN_STAGE),
            0);
  EXPECT_EQ(gRerendered.calls, 1);
  EXPECT_EQ(gRecorded.calls, 0);  // the layer is re-rendered, not added
  EXPECT_EQ(gRerendered.layer, &layer);
  EXPECT_EQ(vertices, given);  // the layer's own vertices stay as they were
  EXPECT_EQ(gRerendered.x, 6);
  EXPECT_EQ(gRerendered.y, 7);
  ASSERT_EQ(gRerendered.width, 15);
  ASSERT_EQ(gRerendered.height, 11);
  ASSERT_NE(gRerendered.maskPlane, nullptr);
  EXPECT_EQ(gRerendered.alphaPlane, nullptr);
  ASSERT_NE(gRerendered.bitmap, nullptr);
  std::vector<cv::Point> cvPts;
  for (const qzPointD& p : vertices) cvPts.emplace_back(static_cast<int>(p.x), static_cast<int>(p.y));
  cv::Mat canvas(11, 15, CV_8UC1, cv::Scalar(0));
  const cv::Point* c = cvPts.data();
  const int n = static_cast<int>(cvPts.size());
  cv::fillPoly(canvas, &c, &n, 1, cv::Scalar(255), cv::LINE_8, 0);
  const std::vector<uint32_t> rgb = Rgb(gRerendered.bitmap.get());
  const qzPlane* m = gRerendered.maskPlane.get();
  for (int32_t y = 0; y < 11; ++y)
    for (int32_t x = 0; x < 15; ++x) {
      const bool in = canvas.at<uint8_t>(y, x) != 0;
      ASSERT_EQ(MaskBit(m->data, m->bytesPerRow, x, y), in ? 1 : 0) << x << "," << y;
      // The colour is checked just where the mask is set; the bitmap's content outside the shape
      // is not pinned down.
      if (in) {
        ASSERT_EQ(rgb[static_cast<size_t>(y * 15 + x)], 0x00FF00u) << x << "," << y;
      }
    }
  // Without the in-stage flag the same entry makes a new layer in the place of the old one.
  ASSERT_EQ(RedrawPolygonShape(&layer, &old, &style, 6, 7, 15, 11, vertices.data(),
                               static_cast<int32_t>(vertices.size()), 0x00FF00, &t, nullptr, QZ_RENDER_REPLACE),
            0);
  EXPECT_EQ(gRerendered.calls, 1);
  ASSERT_EQ(gRecorded.calls, 1);
  // The new layer names the old one as its place, and the update count above has not moved.
  EXPECT_EQ(gRecorded.last.insertAt, &layer);
  EXPECT_EQ(gRecorded.last.type, QZ_SHAPE_POLYGON);
  EXPECT_EQ(gRecorded.last.content.vertices.size(), vertices.size());
}

// Counts the calls of the freeing hook, so a refused Cls can be shown to have removed nothing.
int gFreed = 0;

TEST_F(ShapeLayers, ClsRemovesTheLayersUnlessAnAsyncDrawUsesOne) {
  qzDrawLayerHooks hooks = DrawLayerHooks();
  // Static, so the hook can read it without a capture and the test can change the answer between
  // the two Cls calls.
  static bool busy = true;
  hooks.layerUsedByAsyncDraw = [](const qzLayer*) { return busy; };
  hooks.freeAllLayers = [](qzBGPic* bgpic) {
    ++gFreed;
    // The list holds plain pointers, so the hook deletes the layers itself before it clears the
    // list.
    for (qzLayer* l : bgpic->layers) delete l;
    bgpic->layers.clear();
  };
  InstallDrawLayerHooks(hooks);
  gFreed = 0;
  D()->bgpic->layers.push_back(new qzLayer);
  // The check comes before the removal: while a layer is in use, the command fails and the layers
  // stay untouched.
  EXPECT_EQ(Run("Cls", {}), kErrLayerUsedByAsyncDraw);
  EXPECT_EQ(gFreed, 0);
  busy = false;
  Ok("Cls", {});
  EXPECT_EQ(gFreed, 1);
  EXPECT_TRUE(D()->bgpic->layers.empty());
}

}  // namespace
