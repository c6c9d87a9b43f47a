#pragma once

#include "kernel/object/MediaInterfaces.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// Interface 625, on the main view of a streaming source: the playback controller starts the
// network pump ahead of playing and asks how full the source's buffer is.
class PreloadingSourceInterface : public MediaSourceManagerInterface {
public:
    static constexpr InterfaceId kId = 625;
    static constexpr bool IsAliasId(InterfaceId id) { return id == MediaSourceManagerInterface::kId; }

    // Starts pumping; negative when the source has no handler.
    virtual ResultCode Start() = 0;
    // 1 when the source keeps buffer levels, else 0.
    virtual int32_t HasBufferLevels() = 0;
    // 1 when the buffer holds at least the low (`low` true) or the high level; both values are
    // given back.
    virtual int32_t IsBufferFilled(int32_t* level, int32_t* used, int32_t low) = 0;
    // Bits per second of the stream, 0 when unknown.
    virtual int32_t GetBitrate() = 0;
    // The object told when data runs out and flows again (a DataLackStateInterface).
    virtual ResultCode SetBufferingListener(InterfaceView* listener) = 0;

protected:
    using MediaSourceManagerInterface::MediaSourceManagerInterface;
    ~PreloadingSourceInterface() = default;
};

// Interface 169: a warning for the diagnostics page.
class StatusWarningInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 169;

    // -1 with a warning text; 0 without one.
    virtual ResultCode GetWarning(QuellarPtr<QuellarUString>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StatusWarningInterface() = default;
};

} // namespace quellar
