/*
 * Supplies one fixed tuning record for the player. The constructor copies the constant table into
 * the object, where it is const from then on, so readers need no lock and may use the returned
 * pointer as long as the object lives.
 */
#include "platform/linux/system/QuellarPlayerSettings.h"

namespace quellar {

namespace {

// Designated initializers must follow the declaration order of PlayerTuning, or this does not
// compile.
constexpr PlayerTuning kDeviceTuning = {
    .reserved1 = 0,
    .pictureCacheLimit = 0,
    .reserved3 = 0x100000,
    .reserved4 = 0x100000,
    .documentCacheBytes = 0x40000,
    .documentBlockShift = 12,
    .reserved7 = 0,
    .documentCacheFlag = 1,
    .documentOpenMode = 0,
    .sampleQueueBytes = 0x80000,
    .sampleQueueSpan = 5'000'000,
    .sampleQueueCount = 4000,
    .audioThreshold = 1'250'000,
    .reserved14 = 1,
    .videoFrameTime = 400'000,
    .reserved16 = 0x400000,
    .reserved17 = 0x100000,
    .reserved18 = 1'250'000,
    .reserved19 = 1'250'000,
    .videoMode = 4,
    .reserved21 = 4,
};

} // namespace

QuellarPlayerSettings::QuellarPlayerSettings()
    : PlayerSettingsInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , tuning_(kDeviceTuning)
{
}

InterfaceView* QuellarPlayerSettings::QueryInterface(InterfaceId id)
{
    if (id == PlayerSettingsInterface::kId || id == kAnyInterfaceId)
        return static_cast<PlayerSettingsInterface*>(this);
    return AnswerClassInfo(id);
}

} // namespace quellar
