// Picture file detection and loading: the one entry point through which the graphics commands read pictures.
#pragma once

#include <cstdint>
#include <span>

struct qzPlane;

enum class qzPictureFormat { Unknown, ILBM, PNG, JPEG, BMP, TIFF, GIF };

// Recognises the format from the first bytes of a file, in the fixed order ILBM, PNG, JPEG (JFIF or Exif at 6),
// BMP, TIFF big- and little-endian, GIF87a/89a. Fewer than 64 bytes are tested as if zero-padded to 64.
qzPictureFormat SniffPictureFormat(std::span<const uint8_t> head);

// Reads a picture: 0, kErrCannotReadFile (cannot be read), kErrUnknownImageFormat (unknown or unsupported),
// kErrImageHasNoAlphaChannel (loadAlpha set but the picture has no alpha channel), kErrOutOfMemory, or a decoder's
// code; the path is the text of the message. The file is read once, whole, through the file layer. With a null pixels
// out only the size is determined. On success: pixels 0x00RRGGBB (AllocMemory, the caller's), the alpha plane when
// loadAlpha is set (only the platform decoders make one), palette null, transparent colour -1.
int LoadPicture(const char* path, int unused1, int unused2, int unused3, int loadAlpha, uint32_t** pixels,
                qzPlane** alpha, uint32_t** palette, int32_t* transparentColour, int32_t* width, int32_t* height);

// LoadPicture's size-only mode with what a full load would report beside the size: *hasAlpha (when given) is 1 when
// the platform decoder would make an alpha plane (never for ILBM and BMP). The same results as LoadPicture.
int ProbePicture(const char* path, int32_t* width, int32_t* height, int* hasAlpha);
