/*
 * Answers overlay escapes from one block of 32-bit pixel memory and a table of slots. A caller
 * first queries for the memory's address, writes pixels there directly, then sends records that
 * create, refresh or destroy the overlay in a slot. A refresh turns the memory into the display's
 * frame, converts it to 5-6-5 and writes it to the display. The handlers share the memory and the
 * table under one lock, which each takes for itself.
 */
#include "platform/linux/display/OverlayDisplayDriver.h"

#include "media/types/FormatBlocks.h"

#include <cstdlib>
#include <cstring>

namespace quellar {

namespace {

uint32_t Word(const uint8_t* record, int32_t word)
{
    return LE::U32(record + 4 * word);
}

// The quarter turns the record's flags ask for.
uint32_t RotationOfFlags(uint32_t flags)
{
    // Only the low three bits count: 0x384 & 7 is 4, one quarter turn. A value not listed means no
    // turn.
    switch (flags & 7) {
    case 4:
        return 1;
    case 3:
        return 2;
    case 7:
        return 3;
    default:
        return 0;
    }
}

VirtualDisplay::Pixel ToRgb565(uint32_t argb)
{
    // Keeps the top 5, 6 and 5 bits of red, green and blue and drops alpha: 0xFF808080 gives 0x10,
    // 0x20 and 0x10, packed as 0x8410.
    return static_cast<VirtualDisplay::Pixel>(
        ((argb >> 19) & 0x1F) << 11 | ((argb >> 10) & 0x3F) << 5 | ((argb >> 3) & 0x1F));
}

} // namespace

OverlayDisplayDriver::OverlayDisplayDriver(VirtualDisplay& display, bool emulated)
    : display_(display)
    , emulated_(emulated)
{
}

bool OverlayDisplayDriver::EmulationRequested()
{
    const char* value = std::getenv("QUELLAR_EMULATE_OVERLAY");
    return value && std::strcmp(value, "1") == 0;
}

void OverlayDisplayDriver::SetEscapeWatcher(EscapeWatcher watcher)
{
    std::lock_guard guard(lock_);
    watcher_ = std::move(watcher);
}

int32_t OverlayDisplayDriver::ExtEscape(int32_t code, const uint8_t* input, int32_t inputSize, uint8_t* output,
    int32_t outputSize)
{
    // The watcher is copied under the lock but called after its release, so it may call
    // SetEscapeWatcher or send an escape without deadlock. It runs even with the emulation off.
    EscapeWatcher watcher;
    {
        std::lock_guard guard(lock_);
        watcher = watcher_;
    }
    if (watcher)
        watcher(code, input, inputSize);
    if (!emulated_)
        return 0;
    // A query needs no record, so it is answered before ReadRecord, which refuses a null input.
    if (code == kQueryMemory)
        return Query(output, outputSize);
    Record record {};
    if (!ReadRecord(input, inputSize, record))
        return 0;
    switch (code) {
    case kCreate:
        return CreateOverlay(record);
    case kUpdate:
        return UpdateOverlay(record);
    case kDestroy:
        return DestroyOverlay(record);
    default:
        return 0;
    }
}

bool OverlayDisplayDriver::ReadRecord(const uint8_t* input, int32_t inputSize, Record& out)
{
    if (!input || inputSize < kRecordSize)
        return false;
    out.format = Word(input, Words::Format);
    out.width = static_cast<int32_t>(Word(input, Words::FullWidth));
    out.height = static_cast<int32_t>(Word(input, Words::FullHeight));
    out.flags = Word(input, Words::Flags);
    out.key = static_cast<VirtualDisplay::Pixel>(Word(input, Words::ColorKey));
    out.slot = static_cast<int32_t>(Word(input, Words::Slot));
    // The handlers index overlays_ by slot without a check of their own, so they rely on this
    // range test.
    return out.slot >= 0 && out.slot < kSlots;
}

int32_t OverlayDisplayDriver::Query(uint8_t* output, int32_t outputSize)
{
    if (!output || outputSize < kQueryAnswerSize)
        return 0;
    std::lock_guard guard(lock_);
    const size_t pixels = static_cast<size_t>(display_.width()) * static_cast<size_t>(display_.height());
    if (pixels == 0)
        return 0;
    // Memory of the right size keeps its pixels and address across queries; a changed pixel count
    // zeroes it and may move it.
    if (memory_.size() != pixels)
        memory_.assign(pixels, 0);
    LE::Put64(output, reinterpret_cast<uintptr_t>(memory_.data()));
    LE::Put32(output + 8, kFormat32);
    return 1;
}

int32_t OverlayDisplayDriver::CreateOverlay(const Record& record)
{
    std::lock_guard guard(lock_);
    Overlay& overlay = overlays_[static_cast<size_t>(record.slot)];
    // memory_ is empty until a query has succeeded, so a create sent before that never fits.
    const bool fits = record.width > 0 && record.height > 0
        && static_cast<size_t>(record.width) * static_cast<size_t>(record.height) <= memory_.size();
    if (overlay.used || record.format != kFormat32 || !fits)
        return 0;
    overlay = {true, record.width, record.height, RotationOfFlags(record.flags), record.key};
    display_.ResetOverlay(overlay.key);
    return 1;
}

int32_t OverlayDisplayDriver::UpdateOverlay(const Record& record)
{
    std::lock_guard guard(lock_);
    const Overlay& overlay = overlays_[static_cast<size_t>(record.slot)];
    if (!overlay.used)
        return 0;
    Compose(overlay);
    return 1;
}

int32_t OverlayDisplayDriver::DestroyOverlay(const Record& record)
{
    std::lock_guard guard(lock_);
    Overlay& overlay = overlays_[static_cast<size_t>(record.slot)];
    if (!overlay.used)
        return 0;
    display_.ResetOverlay(overlay.key);
    overlay = {};
    return 1;
}

void OverlayDisplayDriver::Compose(const Overlay& overlay)
{
    const Rect frame = display_.bounds();
    const int32_t width = frame.right;
    // Filled with the key first, so display pixels outside the overlay stay see-through.
    std::vector<VirtualDisplay::Pixel> composed(static_cast<size_t>(width) * static_cast<size_t>(frame.bottom),
        overlay.key);
    for (int32_t y = 0; y < frame.bottom; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Where display pixel (x, y) lies in the overlay's own, turned frame.
            const Rect pixel {x, y, x + 1, y + 1};
            Rect turned {};
            Rect::ToRotatedFrame(&pixel, &turned, overlay.rotation, &frame);
            const int32_t ox = turned.left;
            const int32_t oy = turned.top;
            if (ox < 0 || oy < 0 || ox >= overlay.width || oy >= overlay.height)
                continue;
            composed[static_cast<size_t>(y) * width + x]
                = ToRgb565(memory_[static_cast<size_t>(oy) * overlay.width + ox]);
        }
    }
    display_.WriteOverlay(frame, composed.data(), width);
}

} // namespace quellar
