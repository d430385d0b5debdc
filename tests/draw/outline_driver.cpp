// Makes shape outlines for cases read from stdin, one case per line, and writes one line of points per case; the
// comparison script holds them against the reference model. Numbers are decimal, doubles in "%.17g".
//   outline KIND W H ROUND START END CLOCKWISE M0 M1 M2 M3 AX AY N X0 Y0 ...
//   edge E N X0 Y0 ...
//   tables
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "draw/draw_style.h"
#include "draw/outline.h"
#include "draw/shape.h"
#include "graphics/transform.h"

namespace {

void Print(std::span<const qzPointD> pts) {
  std::printf("%zu", pts.size());
  for (const qzPointD& p : pts) std::printf(" %.17g %.17g", p.x, p.y);
  std::printf("\n");
}

std::vector<qzPointD> ReadPoints(std::istringstream& in) {
  size_t n = 0;
  in >> n;
  std::vector<qzPointD> v(n);
  for (qzPointD& p : v) in >> p.x >> p.y;
  return v;
}

}  // namespace

int main() {
  std::string line;
  std::vector<qzPointD> out(kDrawPointCapacity);
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    if (op == "tables") {
      for (double v : SineTable()) std::printf("%.17g ", v);
      for (double v : CosineTable()) std::printf("%.17g ", v);
      std::printf("\n");
    } else if (op == "outline") {
      qzShape s{};
      qzLayerTransform t{};
      ResetTransform(&t);
      in >> s.type >> s.width >> s.height >> s.roundLevel >> s.startAngle >> s.endAngle >> s.clockwise >> t.m0 >>
          t.m1 >> t.m2 >> t.m3 >> t.anchorx >> t.anchory;
      const std::vector<qzPointD> v = ReadPoints(in);
      s.vertices = v.data();
      s.vertexCount = static_cast<int32_t>(v.size());
      s.transform = &t;
      const int32_t n = MakeShapeOutline(s, s.width, s.height, out);
      Print(std::span<const qzPointD>(out.data(), static_cast<size_t>(n)));
    } else if (op == "edge") {
      int32_t e = 0;
      in >> e;
      const std::vector<qzPointD> v = ReadPoints(in);
      const int32_t n = MakePolygonEdge(v, e, out);
      Print(std::span<const qzPointD>(out.data(), static_cast<size_t>(n)));
    } else {
      std::printf("?\n");
    }
  }
  return 0;
}
