#pragma once

#include "kernel/object/ClassInfo.h"
#include "mediaproc/osd/OSDInterfaces.h"
#include "ui/controls/MobileGlyphPosition.h"
#include "ui/interfaces/ControlVideoInterface.h"

namespace quellar {

// The skin's "controlvideo": draws nothing and takes no input; it marks where video shows and
// hands each frame it receives to its target with its rectangle on the target's surface. Frames
// come on a media thread while layout and paint run on the user-interface thread, so every
// operation holds the element's lock.
class ControlVideo final
    : public MobileGlyphPosition
    , public ControlVideoInterface {
public:
    static constexpr const char* kClassName = "ControlVideo";
    // How long after the last frame the control still counts as receiving.
    static constexpr Ticks kReceivingWindow = 20'000'000;

    ControlVideo();

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // ControlInterface
    int32_t Input(int32_t, int32_t, int32_t, int32_t) override { return 0; }
    ResultCode SetRect(const Rect* rect, int32_t flag) override;
    QuellarPtr<ControlInterface>& GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t, int32_t) override
    {
        return out = nullptr;
    }
    QuellarPtr<QuellarSmartArray>& CollectVideoWindows(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    int32_t IsTransparentIn(const Rect*) override { return 1; }
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"controlvideo"; }
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override
    {
        return out = nullptr;
    }
    Rect* GetContentRect(Rect* out) override { return GetRect(out); }
    ResultCode OnPropertyChanged(QuellarUString*, InterfaceView*) override { return 0; }

    // ControlVideoInterface
    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override { return Result::Ok; }
    ResultCode SetLink(InterfaceView* link) override;
    int32_t IsReceiving() override;
    ResultCode SetTarget(InterfaceView* target) override;
    ResultCode SetOffset(int32_t x, int32_t y) override;

    ControlVideoInterface* videoView() { return this; }

private:
    ControlVideo(const ControlVideo& source);

    QuellarPtr<> link_;
    QuellarPtr<OSDLayerInterface> target_;
    QuellarPtr<MediaFormatInterface> inputType_;
    int32_t offsetX_ = 0;
    int32_t offsetY_ = 0;
    uint8_t offsetKnown_ = 0;
    Ticks lastFrameTime_ = NoMediaTime;
};

} // namespace quellar
