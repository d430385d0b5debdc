/*
 * Flags a display while a requester is open, turns a file requester's reply into full paths, and
 * converts between brushes and clipboard pictures. A picture is one packed ARGB array, so a
 * brush's separate mask or alpha plane is merged into it on the way out, and an alpha plane is
 * split off again on the way in.
 */
#include "libs/system/requests.h"

#include <cstring>

#include "base/error_codes.h"
#include "graphics/bitmap.h"
#include "graphics/brush.h"
#include "graphics/display.h"
#include "graphics/output.h"
#include "platform/display.h"

// Remembers the display so that the destructor clears the flag on the same one, even if the
// current display has changed. Without a display both do nothing.
RequesterOpenScope::RequesterOpenScope() : display_(CurrentDisplay()) {
  if (display_ != nullptr) display_->requesterOpen = 1;
}

// A requester runs no script code, so the display it was opened over is still there.
RequesterOpenScope::~RequesterOpenScope() {
  if (display_ != nullptr) display_->requesterOpen = 0;
}

std::string JoinRequestPath(std::string_view path, std::string_view name) {
  std::string out(path);
  // An empty path gets no slash, so the name stays relative; "dir" and "dir/" both give
  // "dir/name".
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::vector<std::string> ReplyPaths(const qzFileRequestReply& reply) {
  std::vector<std::string> out;
  if (!reply.ok) return out;
  for (const std::string& name : reply.names) out.push_back(JoinRequestPath(reply.directory, name));
  return out;
}

int PictureFromBrush(const qzBrush& brush, qzClipboardPicture* picture) {
  if (brush.width <= 0 || brush.height <= 0) return kErrOutOfMemory;
  const std::size_t n = static_cast<std::size_t>(brush.width) * static_cast<std::size_t>(brush.height);
  if (!brush.bitmap) {
    // A brush loaded while the applet preloads keeps its pixels until the displays open.
    if (!brush.pendingARGB) return kErrOutOfMemory;
    picture->width = brush.width;
    picture->height = brush.height;
    picture->argb.assign(brush.pendingARGB.get(), brush.pendingARGB.get() + n);
    // Forces full opacity to agree with hasAlpha = false: 0x00123456 becomes 0xFF123456.
    for (uint32_t& w : picture->argb) w |= 0xFF000000u;
    picture->hasAlpha = false;
    return 0;
  }
  uint32_t* argb = MakeARGBImage(brush.bitmap.get(), brush.width, brush.height, brush.mask.get(), brush.alpha.get(), 0,
                                 1);
  if (argb == nullptr) return kErrOutOfMemory;
  picture->width = brush.width;
  picture->height = brush.height;
  // The pixels must be copied before the buffer is freed below.
  picture->argb.assign(argb, argb + n);
  picture->hasAlpha = brush.mask != nullptr || brush.alpha != nullptr;
  FreeARGBBuffer(argb);
  return 0;
}

int BrushFromPicture(const qzClipboardPicture& picture, qzObjectId* id) {
  qzBitmap* bitmap = nullptr;
  if (int rc = CreateBitmapFromARGB(picture.argb.data(), QZ_NOTRANSPARENCY, picture.width, picture.height, &bitmap,
                                    nullptr))
    return rc;
  qzSharedBitmap sharedBitmap = ShareBitmap(bitmap);
  if (!sharedBitmap) return kErrOutOfMemory;
  qzSharedPlane sharedAlpha;
  if (picture.hasAlpha) {
    // Plane rows lie bytesPerRow apart but picture rows are packed at width, so each side needs
    // its own index. The shift keeps the top byte: 0x80123456 gives 0x80.
    qzPlane* alpha = AllocAlphaPlane(picture.width, picture.height, 0);
    if (alpha == nullptr) return kErrOutOfMemory;
    for (int32_t y = 0; y < picture.height; ++y)
      for (int32_t x = 0; x < picture.width; ++x)
        alpha->data[static_cast<std::size_t>(y) * alpha->bytesPerRow + x] = static_cast<uint8_t>(
            picture.argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + x] >> 24);
    sharedAlpha = ShareAlpha(alpha);
    if (!sharedAlpha) return kErrOutOfMemory;
  }
  *id = QZ_AUTOMATIC_ID;
  return AddBrush(id, picture.width, picture.height, nullptr, std::move(sharedBitmap), QZ_NOTRANSPARENCY, nullptr,
                  std::move(sharedAlpha));
}
