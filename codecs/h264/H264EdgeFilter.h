#pragma once

#include "codecs/h264/H264Dsp.h"

#include <cstdint>

namespace quellar {

// The generic deblocking edge filters (H264EdgeFilterRoutine), reachable for comparison.
void H264FilterLumaEdge(uint8_t* edge, intptr_t across, intptr_t along, int32_t alpha, int32_t beta, const int8_t* tc0);
void H264FilterLumaEdgeStrong(uint8_t* edge, intptr_t across, intptr_t along, int32_t alpha, int32_t beta, const int8_t* tc0);
void H264FilterChromaEdge(uint8_t* edge, intptr_t across, intptr_t along, int32_t alpha, int32_t beta, const int8_t* tc0);
void H264FilterChromaEdgeStrong(uint8_t* edge, intptr_t across, intptr_t along, int32_t alpha, int32_t beta, const int8_t* tc0);
// The generic edges of one direction of a macroblock (H264LumaEdgesRoutine, H264ChromaEdgesRoutine).
void H264FilterLumaVerticalEdges(uint8_t* luma, intptr_t stride, const H264EdgeStep* edges);
void H264FilterChromaVerticalEdges(uint8_t* u, uint8_t* v, intptr_t stride, const H264EdgeStep* edges);
void H264FilterLumaHorizontalEdges(uint8_t* luma, intptr_t stride, const H264EdgeStep* edges);
void H264FilterChromaHorizontalEdges(uint8_t* u, uint8_t* v, intptr_t stride, const H264EdgeStep* edges);

} // namespace quellar
