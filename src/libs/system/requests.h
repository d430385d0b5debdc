// The engine side of the system library's requesters and clipboard: the requester-open flag of the current
// display, the full paths of a file reply, and the conversions between brushes and clipboard pictures.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "platform/qzos.h"

struct qzDisplay;
struct qzBrush;

// Sets the current display's requester-open flag for as long as it lives (no display: nothing).
class RequesterOpenScope {
 public:
  RequesterOpenScope();
  ~RequesterOpenScope();
  RequesterOpenScope(const RequesterOpenScope&) = delete;
  RequesterOpenScope& operator=(const RequesterOpenScope&) = delete;

 private:
  qzDisplay* display_;
};

// path joined with name by a '/' unless the path is empty or already ends with one; as long as it needs to be.
std::string JoinRequestPath(std::string_view path, std::string_view name);
// The full path of every name of a confirmed reply (none for a cancelled one).
std::vector<std::string> ReplyPaths(const qzFileRequestReply& reply);

// The brush's picture with its mask or alpha plane as clipboard pixels: 0 or kErrOutOfMemory.
int PictureFromBrush(const qzBrush& brush, qzClipboardPicture* picture);
// A new brush with an automatic handle from a clipboard picture (no transparent colour; its alpha plane when the
// picture has alpha): 0 with *id set, or the error with nothing made.
int BrushFromPicture(const qzClipboardPicture& picture, qzObjectId* id);
