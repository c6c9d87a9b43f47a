#pragma once

#include "kernel/object/InterfaceView.h"

#include <cstdint>

namespace quellar {

// The platform's tuning values for the media pipeline. Times are 100-ns counts, sizes bytes.
// Other classes read the fields directly, so their order and widths are fixed.
struct PlayerTuning {
    int32_t reserved1;
    int32_t pictureCacheLimit;
    int32_t reserved3;
    int32_t reserved4;
    int32_t documentCacheBytes;
    int32_t documentBlockShift;
    int32_t reserved7;
    uint8_t documentCacheFlag;
    uint8_t documentOpenMode;
    int32_t sampleQueueBytes;
    int64_t sampleQueueSpan;
    int32_t sampleQueueCount;
    int64_t audioThreshold;
    int32_t reserved14;
    int64_t videoFrameTime;
    int32_t reserved16;
    int32_t reserved17;
    int64_t reserved18;
    int64_t reserved19;
    int32_t videoMode;
    int32_t reserved21;
};

// Interface 582: the player tuning record of this device. A shared instance whose record never
// changes.
class PlayerSettingsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 582;

    // Valid as long as the object is held.
    virtual const PlayerTuning* GetTuning() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~PlayerSettingsInterface() = default;
};

} // namespace quellar
