#pragma once

#include "media/types/MediaOpsInterface.h"

#include <cstdint>

namespace quellar {

// Whether a picture's geometry is one this system can hold. Picture sizes reach the video stages
// from format blocks and stream headers; every stage that takes a video type from its neighbour
// asks here before computing anything from it. Within these limits every stride, plane and frame
// size is a product of bounded values and fits 32 bits.
struct PictureLimits {
    // Width and |height| in pixels, well above anything a decoder here meets.
    static constexpr int32_t kMaxSide = 8192;
    // Bytes from one row to the next: 32-bit pixels of the widest picture, with room for a
    // decoder's borders.
    static constexpr int64_t kMaxPitch = 4 * (int64_t(kMaxSide) + 256);
    // Bytes of one whole frame, every plane included.
    static constexpr int64_t kMaxFrameBytes = int64_t(1) << 29;
};

// A width and height (the height's sign gives the row order) within the limits. An empty
// picture is none: there is nothing a stage could do with it.
bool PictureSizeHeld(int64_t width, int64_t height);

// How many bytes a sample of the picture must hold: for a planar 4:2:0 record the end of the last
// row of each of its Y, U and V planes, for a bitmap |stride| x |height| with the stride at least
// the row's pixels. -1 when the geometry is not held: a size beyond the limits, a pitch short of
// its row (rows would overlap) or beyond the limits, a plane before the frame's start, or a frame
// beyond the byte limit.
int64_t PictureBytesNeeded(const VideoPictureRecord& picture);
int64_t PictureBytesNeeded(const VideoFormatRecord& bitmap);
// The same for a type: its planar description when it has one, else its bitmap description; -1
// when it describes neither.
int64_t PictureBytesNeeded(MediaTypeConstructorInterface* formats, MediaOpsInterface* ops, MediaFormatInterface* type);

// The checks a stage makes on a type from its neighbour: the rules above, and when they refuse, a
// log line that names the stage (its class name, when it has class information) and the size.
bool CheckPictureSize(InterfaceView* stage, int64_t width, int64_t height);
bool CheckPicture(InterfaceView* stage, const VideoPictureRecord& picture);
bool CheckPicture(InterfaceView* stage, const VideoFormatRecord& bitmap);
// True for a type that describes no picture (a compressed stream without a bitmap header, a side
// stream): there is nothing of its geometry to hold.
bool CheckPictureType(InterfaceView* stage, MediaTypeConstructorInterface* formats, MediaOpsInterface* ops,
    MediaFormatInterface* type);
// The same with the process's shared type services.
bool CheckPictureType(InterfaceView* stage, MediaFormatInterface* type);
// For stages outside the object model (the platform's graph filters), by name.
bool CheckPictureSize(const char* stage, int64_t width, int64_t height);

} // namespace quellar
