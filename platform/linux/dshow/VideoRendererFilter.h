#pragma once

#include "kernel/geometry/Geometry.h"
#include "platform/linux/dshow/BaseClasses.h"
#include "platform/linux/dshow/FilterRegistry.h"

#include <memory>
#include <vector>

struct SwsContext;

namespace quellar {

class LibavScaleLibrary;
class VirtualDisplay;
class VideoRendererFilter;

// The renderer's input: YV12 or RGB565 pictures in a VIDEOINFOHEADER, drawn as they arrive.
class VideoRendererInput final : public dshow::BaseInputPin {
public:
    VideoRendererInput(VideoRendererFilter* filter, std::recursive_mutex& lock);

    dshow::HRESULT CheckMediaType(const MediaTypeRecord* type) override;
    dshow::HRESULT GetMediaType(int32_t position, MediaTypeRecord* type) override;
    dshow::HRESULT Receive(dshow::IMediaSample* sample) override;

protected:
    dshow::HRESULT CompleteConnect(dshow::IPin* receivePin) override;

private:
    VideoRendererFilter* const owner_;
};

// The device's video renderer over the virtual display: each picture is scaled from the source
// rectangle to the destination rectangle, placed inside the window position, written into the
// display's video plane and published. It draws into the host's own display, so it has no window
// and no input of its own; the owner and the message drain are only kept.
class VideoRendererFilter final
    : public dshow::BaseFilter
    , public dshow::IVideoWindow
    , public dshow::IBasicVideo {
public:
    static constexpr Guid kClassId
        = Guid::Make(0x5d1a7c12, 0x2b3e, 0x4f60, 0x8a, 0x41, 0x51, 0x75, 0x65, 0x6c, 0x56, 0x72);
    // Above every decoder's, so that a rendered video pin ends here.
    static constexpr uint32_t kMerit = 0x800001;

    // Draws into `display`, which must outlive the filter.
    explicit VideoRendererFilter(VirtualDisplay& display);

    // The registry entry of the renderer over `display`.
    static dshow::FilterRegistration Registration(VirtualDisplay& display);

    dshow::HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    int32_t GetPinCount() override { return 1; }
    dshow::BasePin* GetPin(int32_t n) override;

    dshow::HRESULT put_Owner(uintptr_t window) override;
    dshow::HRESULT put_MessageDrain(uintptr_t window) override;
    dshow::HRESULT put_WindowStyle(int32_t style) override;
    dshow::HRESULT put_BorderColor(uint32_t colour) override;
    dshow::HRESULT SetWindowForeground(int32_t focus) override;
    dshow::HRESULT SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height) override;
    dshow::HRESULT put_Visible(bool visible) override;
    dshow::HRESULT SetSourcePosition(int32_t left, int32_t top, int32_t width, int32_t height) override;
    dshow::HRESULT SetDestinationPosition(int32_t left, int32_t top, int32_t width, int32_t height) override;

private:
    friend class VideoRendererInput;

    struct Picture {
        int32_t width = 0;
        int32_t height = 0;
        bool yv12 = false;
        // RGB rows stored bottom-up (a positive bitmap height).
        bool bottomUp = false;
        int32_t FrameSize() const;
    };

    ~VideoRendererFilter() override;
    void* Find(const Guid& iid) override;

    // The picture a type describes; false when the type is not one the renderer draws.
    static bool PictureOf(const MediaTypeRecord& type, Picture& out);
    void SetPicture(const Picture& picture);
    dshow::HRESULT Draw(dshow::IMediaSample* sample);
    // Under the lock: the window's area on the display, clipped to it.
    Rect WindowOnDisplay() const;
    void FillBorder(const Rect& window, const Rect& picture);

    std::recursive_mutex lock_;
    VideoRendererInput input_;
    VirtualDisplay& display_;
    Picture picture_;
    Rect source_ {};
    Rect destination_ {};
    Rect window_ {};
    bool sourceSet_ = false;
    bool destinationSet_ = false;
    bool visible_ = true;
    uintptr_t owner_ = 0;
    uintptr_t drain_ = 0;
    int32_t style_ = 0;
    uint32_t border_ = 0;
    // Opened with the first picture drawn.
    std::unique_ptr<LibavScaleLibrary> swscale_;
    SwsContext* scaler_ = nullptr;
    std::vector<uint16_t> scaled_;
    bool reportedShortSample_ = false;
    bool reportedNoScaler_ = false;
};

} // namespace quellar
