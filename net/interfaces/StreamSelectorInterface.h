#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/InterfaceView.h"
#include "kernel/object/QuellarPtr.h"

#include <cstdint>

namespace quellar {

// Interface 632: what a streaming handler asks of its client about the streams of a stream, and
// the stream filter the streaming manager hands on to its splitter manager.
class StreamSelectorInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 632;
    // The flags SelectStreams gives a stream.
    static constexpr int32_t kChosen = 0;
    static constexpr int32_t kNotChosen = 2;

    // Reads the streams of `header` (a source the splitter manager can open): `numbers` gets each
    // numbered stream's number, `flags` one QuellarInt per number, kChosen for the first video
    // and audio stream of the smallest rank, kNotChosen otherwise. 0, or -1 when no splitter
    // takes the data.
    virtual ResultCode SelectStreams(InterfaceView* header, QuellarSmartArray* numbers, QuellarSmartArray* flags) = 0;
    // The list of stream numbers the splitter manager keeps; null keeps every stream.
    virtual ResultCode SetStreamFilter(QuellarSmartArray* filter) = 0;
    virtual QuellarPtr<QuellarSmartArray>& GetStreamFilter(QuellarPtr<QuellarSmartArray>& out) = 0;
    virtual int32_t GetValue() = 0;
    // The bit rate from `object`'s StreamBitrateInterface (GetBitrate); 0 without one.
    virtual ResultCode SetValueFrom(InterfaceView* object) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StreamSelectorInterface() = default;
};

} // namespace quellar
