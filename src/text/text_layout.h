// The text layout: a text with inline format tags read into styled runs (tags, words, wrap, tabs, line breaks and
// the trailing blanks of each line), ready for the run renderer.
#pragma once

#include <cstdint>
#include <vector>

#include "text/text_engine.h"

struct qzVmState;

// The runs of one text and the buffer of visible characters their texts point into. Moving the record keeps the
// texts valid.
struct qzTextLayout {
  std::vector<char> visible;
  std::vector<qzTextRun> runs;
  int32_t wrapWidth = 0;  // 0: no wrapping
  int32_t startX = 0;     // where the pen started in the layout frame
  int32_t penX = 0;       // the pen after the last character
  int32_t lastLineY = 0;  // the pen's line after the last character
};

// Reads the content's text into runs in the content's style (tags unless raw; "#NAME" values through the VM's
// constants, none without a VM). The line-break and tab-stop tables are made when the content has none and stay
// in it only with keepTables; on an error the ones made are dropped. Returns 0, kErrFontNotAntiAliased, the tag
// parser's error or kErrOutOfMemory.
int LayoutTextRuns(qzVmState* vm, qzTextContent* content, int32_t type, bool raw, bool keepTables,
                   qzTextLayout* layout);

// The last run of each line loses its trailing blanks (and goes when nothing remains), unless the text is aligned
// left and that run is not underlined. 0 or the measure's error.
int TrimLineEnds(qzTextLayout* layout, int32_t align);
