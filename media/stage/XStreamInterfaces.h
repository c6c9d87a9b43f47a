#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// The X-stream recorder as the decoder node drives it. Interface 221, also answered as 224 and,
// for its first slot, as the stream target 200.
class XMuxerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 221;
    static constexpr InterfaceId kAltId = 224;
    static constexpr bool IsAliasId(InterfaceId id) { return id == kAltId; }

    // The write stream (197) the records go to; null drops it.
    virtual ResultCode SetOutput(InterfaceView* output) = 0;
    virtual ResultCode Start() = 0;
    // `type` is anything a media type object can be made of; bit rate 0 takes the type's.
    virtual ResultCode AddStream(uint32_t stream, InterfaceView* type, const uint8_t* extra, int32_t extraSize,
        uint32_t bitRate) = 0;
    virtual ResultCode WriteIndexTable(int32_t unused) = 0;
    virtual ResultCode BeginData() = 0;
    virtual ResultCode WriteSample(uint32_t stream, const uint8_t* data, int32_t size, Ticks time, uint32_t flags) = 0;
    virtual ResultCode Finish() = 0;
    virtual QuellarPtr<QuellarUString>& GetFormatName(QuellarPtr<QuellarUString>& out) = 0;
    virtual ResultCode ResetSampleCount() = 0;
    virtual int32_t GetSampleCount() = 0;
    virtual uint32_t GetFlags() = 0;
    virtual ResultCode SetFlags(uint32_t flags) = 0;
    // The largest time ends the stream; NoMediaTime withdraws a pending time record.
    virtual ResultCode SetTime(Ticks time) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~XMuxerInterface() = default;
};

// Interface 233: counters a recording carries in place of the recorder's own counts: payload
// bytes, video samples and other samples, each as low word then high word.
class XMuxerStatisticsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 233;

    virtual ResultCode SetStatistics(const uint32_t* counters) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~XMuxerStatisticsInterface() = default;
};

} // namespace quellar
