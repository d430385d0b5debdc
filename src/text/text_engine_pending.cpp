// Stand-ins for the layout and the run renderer until they land; removed with their arrival.
#include "base/error_codes.h"
#include "text/text_engine.h"

int MeasureStyledText(std::string_view, qzTextMetrics* metrics, const qzTextStyle&) {
  *metrics = {};
  return kErrUnimplementedCommand;
}

int LayoutAndRenderText(qzTextContent*, int32_t, bool, bool, bool, qzTextRenderResult*, int32_t*, int32_t*) {
  return kErrUnimplementedCommand;
}
