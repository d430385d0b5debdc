// What the draw library offers the libraries above it beside its commands.
#pragma once

#include <cstdint>
#include <vector>

#include "draw/draw_style.h"

struct qzVmState;

// Reads the polygon at the table argument: vertex i is (t[2i], t[2i+1]) from index 0; a count of 0 reads until
// t[2i] is nil (a 1000th vertex gives kErrInternalLimitEncountered), a positive count exactly that many. A value
// that is no number gives kErrNumberExpectedInTable ("polygon"). The polygon is closed (the first vertex appended
// when the last differs) and moved so that its smallest coordinates are 0. Reports the integer bounding box of the
// rounded coordinates: its size and its minima.
int ReadPolygonVertices(qzVmState* L, int tableIndex, int32_t count, std::vector<qzPointD>* vertices, int32_t* width,
                        int32_t* height, int32_t* minX, int32_t* minY);
