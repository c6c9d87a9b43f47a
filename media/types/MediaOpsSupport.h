#pragma once

#include "media/types/QuellarMediaOps.h"

#include <cstdint>
#include <limits>

// What the media operations' source files share.
namespace quellar::media_ops {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();

// The modular narrowing of a coordinate: rectangles outside the 32-bit range wrap, never trap.
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

inline int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

// The media type a type object stands for, with the reference that keeps its record alive.
inline const MediaTypeRecord* RecordOf(MediaFormatInterface* type, QuellarPtr<MediaTypeInterface>& holder)
{
    holder = nullptr;
    if (type)
        type->ToMediaType(holder);
    return holder ? holder->GetRecord() : nullptr;
}

} // namespace quellar::media_ops
