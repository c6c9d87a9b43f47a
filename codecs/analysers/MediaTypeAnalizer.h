#pragma once

#include "kernel/object/MediaInterfaces.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// What a stream announces about itself: its major type and subtype, and its first codec data.
struct AnalyserInput {
    Guid majorType;
    Guid subtype;
    const uint8_t* data;
    uint32_t size;
    uint32_t reserved;
    // Set when the analysers are to look even without codec data.
    uint32_t analyseEmpty;
};

// Interface 272: completes a media type from a stream's announcement and first bytes, describes a
// type for a stream description, and makes filler data for a type.
class MediaTypeAnalizer : public InterfaceView {
public:
    static constexpr InterfaceId kId = 272;

    // A new media type, or null when the input is not recognised.
    virtual QuellarPtr<MediaTypeInterface>& Analyse(QuellarPtr<MediaTypeInterface>& out, AnalyserInput input) = 0;
    // A new data buffer of filler for the type, or null.
    virtual QuellarPtr<DataBufferInterface>& CreateFillerData(QuellarPtr<DataBufferInterface>& out,
        MediaFormatInterface* type) = 0;
    // 0 when the type is described; every out argument may be null.
    virtual ResultCode Describe(MediaFormatInterface* type, QuellarPtr<QuellarUString>* name, int32_t* typeNumber,
        int32_t* clockRate, int32_t* numberA, int32_t* numberB) = 0;
    // 1 where the analyser has the operation.
    virtual int32_t IsPresent() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MediaTypeAnalizer() = default;
};

} // namespace quellar
