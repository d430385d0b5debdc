// The compositor: a BGPic's picture composed from its background, its visible layers (bottom to top) and its
// on-screen sprites, the refreshes that bring composed rectangles to the current display's window, the lists
// that collect rectangles to recompose at once, and the services the display core reaches through its hooks
// (qzCompositorHooks, graphics/display.h).
#pragma once

#include <cstdint>

#include "graphics/display.h"
#include "graphics/rect_list.h"
#include "layers/layer_records.h"

// REDRAW flags.
inline constexpr uint32_t QZ_REDRAW_NO_SPRITES = 1;          // stop after the layers
inline constexpr uint32_t QZ_REDRAW_SPRITES_ONLY = 2;        // no background, no layers
inline constexpr uint32_t QZ_REDRAW_DISPLAY_BACKGROUND = 4;  // background from the display's background copy
inline constexpr uint32_t QZ_REDRAW_BGPIC_BACKGROUND = 8;    // background from the BGPic's current stage
inline constexpr uint32_t QZ_REDRAW_UNSCALED = 16;           // the loaded stage and the layers' transformed stages

// An entry of a rectangle list that FlushRectList has merged into another.
inline constexpr int32_t QZ_RECT_MERGED = 100000;

// Composes the rectangle (x, y, width, height) of the BGPic into dst at the same place: the background, then every
// visible layer from the bottom, then the sprites in list order. The rectangle is cut at the BGPic's right and
// bottom edge. Without flag 4 or 8 the background is the display's background copy when the BGPic is the display's
// own, else the BGPic's current stage. A size below 1, a negative corner or no destination prints one line on the
// console and draws nothing; no BGPic draws nothing. Nothing outside the rectangle changes.
void REDRAW(qzDisplay* display, qzBGPic* bgpic, qzBitmap* dst, int32_t x, int32_t y, int32_t width, int32_t height,
            uint32_t flags);

// Recomposes the rectangle of the current display into its composed copy and copies it to the window; a
// rectangle outside the BGPic does nothing, a negative corner is cut to 0.
void RefreshDisplayRect(int32_t x, int32_t y, int32_t width, int32_t height);
// By the current display's output mode: the display itself refreshes the rectangle; a layered selection of a
// BGPic queues it, as given, in the display's rectangle list; any other output does nothing.
void RefreshRect(int32_t x, int32_t y, int32_t width, int32_t height);
// Merges the overlapping rectangles of the list (a merged entry's x1 becomes QZ_RECT_MERGED) and refreshes each
// remaining one on the current display. The count stays: whoever collects again empties the list first.
void FlushRectList(qzRectList* list);
// Appends the content's pixel rectangle; false when the list could not grow and the rectangle was dropped.
bool AddContentRect(qzRectList* list, const qzLayerContent& content);

// The images a layer's stage shows and their size: a running effect's images (when asked for and present), else
// the stage's own, else the source object's (a BGPICPART layer shows the BGPic's loaded stage, detached BGPics
// included). 0, kErrWrongUsage for a NOOBJECT layer or a source this build cannot reach, or the lookup's error.
int GetLayerBitmaps(const qzLayer& layer, const qzLayerContent& stage, bool useEffect, const qzBitmap** bitmap,
                    const qzPlane** mask, const qzPlane** alpha, int32_t* width, int32_t* height);
// The stored images of a sprite's frame (from 0); a link's frames are those of its sprites in turn. False when the
// sprite has no such frame.
bool GetSpriteFrame(const qzSprite* sprite, int32_t index, const qzBitmap** bitmap, const qzPlane** mask,
                    const qzPlane** alpha);

// Whether an on-screen sprite of the BGPic overlaps the rectangle (edges inclusive).
bool RectOverlapsSprites(const qzBGPic* bgpic, int32_t x, int32_t y, int32_t width, int32_t height);
// Whether a BGPICPART layer of any BGPic shows the BGPic.
bool IsBGPicShownByLayers(const qzBGPic* bgpic);
// Every BGPICPART layer of every BGPic that shows `from` shows `to` from now on; the number re-pointed.
int RepointBGPicLayers(const qzBGPic* from, const qzObjectId& to);

// Frees every layer of the BGPic.
void FreeAllLayers(qzBGPic* bgpic);
// Takes every on-screen sprite off the BGPic.
void ClearScreenSprites(qzBGPic* bgpic);
// A layered selection of the display's BGPic ends: its layers are no longer deferred and, with refresh, the
// rectangles the display collected are recomposed and shown.
void EndLayeredSelection(qzDisplay* display, bool refresh);

// Layer scaling of the BGPic's display: its layers' scaled stages made for the new scale, or dropped when the
// scaling ends (every layer composed from its transformed stage again). 0 or an error code.
int RebuildAllLayers(qzVmState* vm, qzDisplay* display, qzBGPic* bgpic);
int ResetLayerScaling(qzDisplay* display, qzBGPic* bgpic);

// Hands the display core the compositor (REDRAW, the sprite test, the layers' hold on BGPics).
void InstallCompositor();
