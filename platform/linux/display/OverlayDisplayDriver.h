#pragma once

#include "platform/linux/display/VirtualDisplay.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace quellar {

// The display driver's overlay escapes, emulated over the virtual display: a driver-owned 32-bit
// overlay memory, a table of overlay slots, and composition of that memory into the display's
// overlay plane, where pixels of the overlay's colour key let the planes below show through.
// Switched off (the default), every escape answers 0, as a driver without overlays does.
class OverlayDisplayDriver {
public:
    static constexpr int32_t kQueryMemory = 100019;
    static constexpr int32_t kCreate = 100010;
    static constexpr int32_t kUpdate = 100011;
    static constexpr int32_t kDestroy = 100012;
    static constexpr int32_t kSlots = 10;
    static constexpr int32_t kRecordSize = 92;
    // The query's answer: the memory's address (64 bits), then the word the records carry.
    static constexpr int32_t kQueryAnswerSize = 12;
    // Record formats: 32 bits a pixel; 16 bits a pixel.
    static constexpr uint32_t kFormat32 = 3;

    // Word positions (4 bytes each) in the overlay record.
    struct Words {
        static constexpr int32_t Format = 1;
        static constexpr int32_t QueryWord = 2;
        static constexpr int32_t Width = 4;
        static constexpr int32_t SourceLeft = 5;
        static constexpr int32_t SourceRight = 6;
        static constexpr int32_t SourceTop = 7;
        static constexpr int32_t SourceBottom = 8;
        static constexpr int32_t Flags = 11;
        static constexpr int32_t ColorKey = 12;
        static constexpr int32_t Slot = 14;
        static constexpr int32_t FullWidth = 16;
        static constexpr int32_t FullHeight = 17;
    };

    // An escape as it reached the driver, for the ones that watch it.
    using EscapeWatcher = std::function<void(int32_t code, const uint8_t* input, int32_t inputSize)>;

    OverlayDisplayDriver(VirtualDisplay& display, bool emulated);

    OverlayDisplayDriver(const OverlayDisplayDriver&) = delete;
    OverlayDisplayDriver& operator=(const OverlayDisplayDriver&) = delete;

    // QUELLAR_EMULATE_OVERLAY=1 switches the emulation on.
    static bool EmulationRequested();

    bool emulated() const { return emulated_; }
    // Nonzero on success; 0 for an unknown code, a malformed record or a refused request.
    int32_t ExtEscape(int32_t code, const uint8_t* input, int32_t inputSize, uint8_t* output, int32_t outputSize);
    void SetEscapeWatcher(EscapeWatcher watcher);

private:
    struct Overlay {
        bool used = false;
        int32_t width = 0;
        int32_t height = 0;
        uint32_t rotation = 0;
        VirtualDisplay::Pixel key = 0;
    };
    struct Record {
        uint32_t format;
        int32_t width;
        int32_t height;
        uint32_t flags;
        VirtualDisplay::Pixel key;
        int32_t slot;
    };

    static bool ReadRecord(const uint8_t* input, int32_t inputSize, Record& out);
    int32_t Query(uint8_t* output, int32_t outputSize);
    int32_t CreateOverlay(const Record& record);
    int32_t UpdateOverlay(const Record& record);
    int32_t DestroyOverlay(const Record& record);
    // Under the lock: the overlay memory turned into the display's frame and converted to 5-6-5.
    void Compose(const Overlay& overlay);

    VirtualDisplay& display_;
    const bool emulated_;
    std::mutex lock_;
    // As many 32-bit pixels as the display has: every overlay frame fits in it.
    std::vector<uint32_t> memory_;
    std::array<Overlay, kSlots> overlays_ {};
    EscapeWatcher watcher_;
};

} // namespace quellar
