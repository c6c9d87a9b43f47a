#pragma once

#include <cstdint>

namespace quellar {

// The generic deblocking edge filters (H264EdgeFilterRoutine), reachable for comparison.
void H264FilterLumaEdge(uint8_t* edge, intptr_t across, intptr_t along, int32_t alpha, int32_t beta, const int8_t* tc0);
void H264FilterLumaEdgeStrong(uint8_t* edge, intptr_t across, intptr_t along, int32_t alpha, int32_t beta, const int8_t* tc0);
void H264FilterChromaEdge(uint8_t* edge, intptr_t across, intptr_t along, int32_t alpha, int32_t beta, const int8_t* tc0);
void H264FilterChromaEdgeStrong(uint8_t* edge, intptr_t across, intptr_t along, int32_t alpha, int32_t beta, const int8_t* tc0);

} // namespace quellar
