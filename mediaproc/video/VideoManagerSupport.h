#pragma once

#include <cstdint>
#include <cstring>

// What the video manager's source files share.
namespace quellar::video_manager {

constexpr int32_t kTroubleStep = 2560;

inline uint32_t Word32(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace quellar::video_manager
