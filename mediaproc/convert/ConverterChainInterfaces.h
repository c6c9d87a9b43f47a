#pragma once

#include "media/stage/MediaStageInterfaces.h"
#include "mediaproc/convert/VideoConverterInterfaces.h"

namespace quellar {

// Interface 333: a raw converter, a stage that turns its input samples into the type its
// downstream takes. The raw converter manager tries its implementations in index order.
class RawConverterInterface : public MediaReceiverInterface {
public:
    static constexpr InterfaceId kId = 333;

protected:
    using MediaReceiverInterface::MediaReceiverInterface;
    ~RawConverterInterface() = default;
};

// Interface 576: any converter of the family that can do the job, as one converter.
class SVCManagerInterface : public VideoConverterInterface {
public:
    static constexpr InterfaceId kId = 576;

    // The chosen converter, or null.
    virtual QuellarPtr<VideoConverterInterface>& GetConverter(QuellarPtr<VideoConverterInterface>& out) = 0;

protected:
    using VideoConverterInterface::VideoConverterInterface;
    ~SVCManagerInterface() = default;
};

// Interface 513: a media stage around one converter object.
class SVCAdapterInterface : public RawConverterInterface {
public:
    static constexpr InterfaceId kId = 513;

    // Null drops the converter (-13).
    virtual ResultCode SetConverter(VideoConverterInterface* converter) = 0;

protected:
    using RawConverterInterface::RawConverterInterface;
    ~SVCAdapterInterface() = default;
};

// The receiver view of a video filter stage (464) that can be told to pass samples on unchanged.
class BypassReceiverInterface : public MediaReceiverInterface {
public:
    static constexpr InterfaceId kId = MediaInterfaceIds::VideoFilter;

    virtual ResultCode SetBypass(int32_t on) = 0;
    virtual int32_t IsBypassed() = 0;

protected:
    using MediaReceiverInterface::MediaReceiverInterface;
    ~BypassReceiverInterface() = default;
};

} // namespace quellar
