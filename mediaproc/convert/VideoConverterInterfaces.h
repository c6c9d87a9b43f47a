#pragma once

#include "kernel/geometry/Geometry.h"
#include "media/stage/MediaStageInterfaces.h"

#include <cstdint>

namespace quellar {

// The video converter family: every member is created under 573 by its implementation index and
// negotiated the same way: input type (579), proposed outputs, chosen output, then Convert.

// Interface 573, also answered for 587 (any media converter) and 504 (its output types). Convert
// takes the byte addresses of whole pictures in the negotiated layouts.
class VideoConverterInterface : public MediaOutputTypeInterface {
public:
    static constexpr InterfaceId kId = 573;
    static constexpr InterfaceId kMediaConverterId = 587;
    static constexpr bool IsAliasId(InterfaceId id) { return id == kMediaConverterId; }

    virtual ResultCode Convert(const uint8_t* source, uint8_t* destination) = 0;
    virtual int32_t GetOutputSampleSize() = 0;

protected:
    using MediaOutputTypeInterface::MediaOutputTypeInterface;
    ~VideoConverterInterface() = default;
};

// Interface 592: the part of the input a converter shows and where it lands; null clears.
class ConverterRectInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 592;

    virtual ResultCode SetSourceRect(const Rect* rect) = 0;
    virtual ResultCode SetTargetRect(const Rect* rect) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ConverterRectInterface() = default;
};

// Interface 574: non-zero when the converter would hand its input on unchanged.
class ConverterIdentityInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 574;

    virtual int32_t IsIdentity() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ConverterIdentityInterface() = default;
};

// Interface 577: conversion of one rectangle of the pictures.
class RegionConverterInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 577;

    virtual ResultCode ConvertRegion(const uint8_t* source, uint8_t* destination, int32_t left, int32_t top,
        int32_t right, int32_t bottom) = 0;
    // 0 or more when regions can be converted.
    virtual ResultCode IsRegionSupported() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~RegionConverterInterface() = default;
};

// Interface 575: conversion that may reuse a frame the caller keeps between samples.
class KeptFrameConverterInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 575;

    virtual ResultCode ConvertWithKeptFrame(const uint8_t* source, uint8_t* destination, const uint8_t* keptFrame) = 0;
    // 0 when a kept frame can be used.
    virtual ResultCode IsKeptFrameReady() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~KeptFrameConverterInterface() = default;
};

// Sub-ids of the family under 573.
namespace VideoConverterSubId {
constexpr int32_t YV12Linear = 0;
constexpr int32_t YV12Cubic = 1;
constexpr int32_t YV12Nearest = 2;
constexpr int32_t YUVToRGB15 = 3;
constexpr int32_t YUVToRGB16 = 4;
constexpr int32_t YUVToRGB32 = 5;
constexpr int32_t RGB32ToYUV = 6;
constexpr int32_t RGB16ToYUV = 7;
constexpr int32_t ScaleYUVToRGB16 = 8;
constexpr int32_t ScaleYUVToRGB32 = 9;
constexpr int32_t ScaleRGB16 = 10;
constexpr int32_t YUVToRGB32Sliced = 11;
constexpr int32_t RotateYV12 = 12;
constexpr int32_t Count = 13;
} // namespace VideoConverterSubId

} // namespace quellar
