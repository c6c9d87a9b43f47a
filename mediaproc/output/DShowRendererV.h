/*
 * Fills a slot in the renderer list with an object that can be created and queried like a working
 * renderer but takes no picture. HWNDRendererManager sets the window placement before it offers a
 * picture type, so the negative answer of SetWindowParams alone ends the attempt, before any
 * converter is built.
 */
#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/filter/FilterInterfaces.h"
#include "mediaproc/output/RendererInterfaces.h"

namespace quellar {

// The place of the platform's own video renderer, the first implementation of 324. This host has
// none yet: every operation answers -2, so a renderer search moves on to the next index.
class DShowRendererV final
    : public ObjectBase
    , public MediaReceiverInterface
    , public VideoWindowInterface
    , public ClassInfoView<"DShowRendererV", RendererIds::VideoRenderer> {
public:
    DShowRendererV()
        : MediaReceiverInterface(ownRefBlock())
        , VideoWindowInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The receiver and window views are separate bases, so each id must return the view that
        // declares its methods. The general ids all lead to the receiver view.
        switch (id) {
        case kAnyInterfaceId:
        case MediaNodeInterface::kId:
        case MediaReceiverInterface::kId:
        case RendererIds::VideoRenderer:
        case RendererIds::WindowRenderer:
            return static_cast<MediaReceiverInterface*>(this);
        default:
            break;
        }
        if (id == VideoWindowInterface::kId)
            return static_cast<VideoWindowInterface*>(this);
        return AnswerClassInfo(id);
    }

    ResultCode SetInputType(MediaFormatInterface*) override { return NotImplementedStub(); }
    ResultCode Receive(const uint8_t*, int32_t, Ticks, uint32_t) override { return NotImplementedStub(); }
    ResultCode Flush() override { return NotImplementedStub(); }
    ResultCode Disconnect() override { return NotImplementedStub(); }
    ResultCode SetWindowValue(int32_t, int32_t) override { return NotImplementedStub(); }
    // The first call a renderer search makes here; a result of 0 or more would let the search go
    // on to SetInputType.
    ResultCode SetWindowParams(const VideoWindowParams*) override { return NotImplementedStub(); }
};

} // namespace quellar
