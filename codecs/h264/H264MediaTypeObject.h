#pragma once

#include "kernel/object/MediaInterfaces.h"

#include <cstdint>

namespace quellar {

// The media type object of an H.264 stream, from its first SPS and PPS: the parts that
// BuildH264MediaType lays out, handed to the type constructor as one record. `out` stays null when
// the SPS is refused or no object could be made.
QuellarPtr<MediaTypeInterface>& MakeH264MediaType(QuellarPtr<MediaTypeInterface>& out, DSTypeConstructorInterface& types,
    uint32_t fourcc, const uint8_t* sps, uint32_t spsLength, const uint8_t* pps, uint32_t ppsLength);

} // namespace quellar
