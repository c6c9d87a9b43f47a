#pragma once

#include "kernel/lock/ServicesLock.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/string/StringConstructorInterface.h"
#include "media/events/MediaEventInterfaces.h"
#include "media/filter/VideoFilterBase.h"

#include <atomic>
#include <optional>

namespace quellar {

// A video filter that lays an overlay (an on-screen display with controls) out over the video. It
// keeps the window parameters for its inner OSD object, holds frames back while the overlay
// rectangle the inner object asks for differs from the one the derived filter laid out, tells a
// listener when the wanted rectangle changes, and maps pointer input into overlay coordinates while
// the hardware overlay is in use.
//
// Two locks: the object lock for the frame path, the window parameters, the options, the overlay
// word and the input type; `overlayLock` for Update, the applied rectangle and MapInput (the
// derived OnLayout, OnUpdate and OnInput run under it). Both rectangles sit behind a small lock of
// their own, taken briefly under either, so neither path reads them half-written and overlayLock
// is never held while a frame is delivered.
template<class MainView>
class OverlayFilterBaseOf
    : public VideoFilterBaseOf<MainView>
    , public OverlayControlInterface
    , public StatusTextInterface {
    static_assert(std::is_base_of_v<OverlayFilterMainInterface, MainView>);
    using Base = VideoFilterBaseOf<MainView>;

public:
    void Destroy() override { DestroyObject(this); }

    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == VideoWindowInterface::kId || id == OverlayControlInterface::kId)
            return static_cast<OverlayControlInterface*>(this);
        if (id == StatusTextInterface::kId)
            return static_cast<StatusTextInterface*>(this);
        return Base::QueryInterface(id);
    }

    // Main view hooks.
    int32_t ProcessFrame(const uint8_t*, int32_t, Ticks, uint32_t) override
    {
        ScopedLock<QuellarLock> rects(rectLock_);
        return SameRect(appliedRect_, requestedRect_) ? 1 : 0;
    }
    ResultCode OnFlush() override { return Result::Ok; }
    ResultCode OnSetInputType(MediaFormatInterface*) override
    {
        if (this->inner())
            RefreshRequestedRect();
        return 1;
    }
    void OnDisconnect() override
    {
        ScopedLock<QuellarLock> rects(rectLock_);
        appliedRect_ = Rect {};
    }
    int32_t OnInput(int32_t, int32_t, int32_t, int32_t) override { return 0; }
    void OnLayout() override { }
    void OnUpdate() override { }
    int32_t OnWindowParamsCleared(int32_t) override { return 0; }

    // Overlay control view.
    ResultCode SetWindowValue(int32_t first, int32_t second) override
    {
        const QuellarPtr<OSDFilterInterface> inner = this->InnerRef();
        return inner ? inner->SetWindowValue(first, second) : Result::Failed;
    }

    ResultCode SetWindowParams(const VideoWindowParams* params) override
    {
        DeferredReleases dropped;
        ObjectLock guard(this->lock());
        OSDFilterInterface* inner = this->inner();
        const ResultCode result = inner ? inner->SetWindowParams(params) : Result::Failed;
        if (!params)
            inputMapping_ = 0;
        if (result >= 0) {
            if (!windowParams_ || params != &*windowParams_) {
                if (windowParams_) {
                    dropped.Add(std::move(windowParams_->overlay));
                    windowParams_.reset();
                }
                if (params) {
                    windowParams_.emplace();
                    windowParams_->Init();
                    windowParams_->Assign(*params);
                }
            }
            RefreshRequestedRect();
        }
        if (!params)
            this->OnWindowParamsCleared(1);
        this->CollectRetired(dropped);
        return result;
    }

    ResultCode SetOverlayFlag(uint8_t flag) override
    {
        const QuellarPtr<OSDFilterInterface> inner = this->InnerRef();
        overlayFlag_.store(flag, std::memory_order_relaxed);
        return inner ? inner->SetOverlayFlag(flag) : Result::Failed;
    }

    int32_t IsHardwareOverlay() override
    {
        ObjectLock guard(this->lock());
        return this->innerFilter() ? 0 : 1;
    }

    ResultCode SetOptions(const uint32_t* word) override
    {
        DeferredReleases dropped;
        ObjectLock guard(this->lock());
        const uint32_t options = word ? *word : 0;
        const uint8_t option4 = (options & 0x4) ? 1 : 0;
        const uint8_t option20 = (options & 0x20) ? 1 : 0;
        if (option4 != option4_ || option20 != option20_) {
            option4_ = option4;
            option20_ = option20;
            this->OnDisconnect();
            this->AttachOverlayOSD(&options);
            SetWindowParams(windowParams_ ? &*windowParams_ : nullptr);
            if (OSDFilterInterface* inner = this->inner())
                inner->SetOverlayFlag(overlayFlag_.load(std::memory_order_relaxed));
        }
        if (auto optionsView = QueryAs<OverlayOptionsInterface>(this->inner()))
            optionsView->SetOptions(&options);
        this->CollectRetired(dropped);
        return Result::Ok;
    }

    void UpdateOverlayWord(const uint32_t* word) override
    {
        DeferredReleases dropped;
        ObjectLock guard(this->lock());
        const uint32_t copy = word ? *word : 0;
        this->SetOverlayWord(&copy);
        RefreshRequestedRect();
        this->CollectRetired(dropped);
    }

    ResultCode Update() override
    {
        ScopedLock<LockInterface> overlay(*overlayLock_);
        ApplyOverlayRect();
        this->OnUpdate();
        if (const QuellarPtr<OSDFilterInterface> inner = this->InnerRef())
            inner->Update();
        return Result::Ok;
    }

    int32_t QueryOverlayUsage(int32_t first, int32_t second) override
    {
        const QuellarPtr<OSDFilterInterface> inner = this->InnerRef();
        return inner ? inner->QueryUsage(first, second) : Result::Failed;
    }

    ResultCode SetListener(EventSinkInterface* listener) override
    {
        QuellarPtr<EventSinkInterface> previous(listener);
        ScopedLock<QuellarLock> rects(rectLock_);
        std::swap(previous, listener_);
        return Result::Ok;
    }

    ResultCode EnableInputMapping() override
    {
        ObjectLock guard(this->lock());
        inputMapping_ = 1;
        return Result::Ok;
    }

    int32_t GetOverlayValue() override
    {
        ObjectLock guard(this->lock());
        OSDFilterInterface* inner = this->inner();
        return inner ? inner->GetOverlayValue() : 0;
    }

    int32_t MapInput(int32_t x, int32_t y, int32_t type, int32_t flags) override
    {
        ScopedLock<LockInterface> overlay(*overlayLock_);
        QuellarPtr<PointMappingInterface> mapping;
        {
            ObjectLock guard(this->lock());
            if (this->innerFilter() || !inputMapping_)
                return 1;
            mapping = QueryAs<PointMappingInterface>(this->inner());
        }
        if (!mapping)
            return 1;
        const Point in {x, y};
        Point mapped {};
        if (mapping->MapToVideo(&mapped, &in) != 0)
            return 1;
        return this->OnInput(mapped.x, mapped.y, type, flags);
    }

    // Status view: the inner object's one-line description.
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override
    {
        out = nullptr;
        ObjectLock guard(this->lock());
        if (OSDFilterInterface* inner = this->inner()) {
            if (auto strings = Create<StringConstructorInterface>())
                strings->DescribeObject(out, inner, 1);
        }
        return out;
    }

    // Whether the construction got everything it needs; the class factory refuses the object
    // otherwise.
    bool IsComplete() const { return overlayLock_ && rectChangedEvent_; }

protected:
    OverlayFilterBaseOf()
        : OverlayControlInterface(this->ownRefBlock())
        , StatusTextInterface(this->ownRefBlock())
        , overlayLock_(Create<LockInterface>())
    {
        if (auto events = Create<MediaEventFactoryInterface>())
            events->OverlayRectChanged(rectChangedEvent_);
        DeferredReleases dropped;
        ObjectLock guard(this->lock());
        const uint32_t options = 0;
        this->AttachOverlayOSD(&options);
        this->CollectRetired(dropped);
    }

    ~OverlayFilterBaseOf() override = default;

    // Takes the wanted rectangle as laid out and lets the derived filter lay it out. Runs under
    // overlayLock, which it takes (it is recursive).
    void ApplyOverlayRect()
    {
        ScopedLock<LockInterface> overlay(*overlayLock_);
        {
            ScopedLock<QuellarLock> rects(rectLock_);
            if (SameRect(appliedRect_, requestedRect_))
                return;
            appliedRect_ = requestedRect_;
        }
        this->OnLayout();
    }

    Rect AppliedRect()
    {
        ScopedLock<QuellarLock> rects(rectLock_);
        return appliedRect_;
    }

    // Serialises input delivery with the re-layout.
    LockInterface& overlayLock() { return *overlayLock_; }

    // Whether the user interface enabled input delivery (EnableInputMapping).
    bool InputEnabled()
    {
        ObjectLock guard(this->lock());
        return inputMapping_ != 0;
    }

private:
    // Asks the inner object for the rectangle it wants and tells the listener when it moved.
    // Called under the object lock.
    void RefreshRequestedRect()
    {
        OSDFilterInterface* inner = this->inner();
        if (!inner)
            return;
        Rect wanted {};
        inner->GetOverlayRect(&wanted);
        QuellarPtr<EventSinkInterface> listener;
        {
            ScopedLock<QuellarLock> rects(rectLock_);
            if (SameRect(wanted, requestedRect_))
                return;
            requestedRect_ = wanted;
            listener = listener_;
        }
        if (listener && rectChangedEvent_)
            listener->HandleEvent(rectChangedEvent_.get());
        this->ReleaseAfterUnlock(listener);
    }

    uint8_t option4_ = 0;
    uint8_t option20_ = 0;
    std::atomic<uint8_t> overlayFlag_ {0};
    std::optional<VideoWindowParams> windowParams_;
    QuellarPtr<LockInterface> overlayLock_;
    QuellarPtr<MediaEventInterface> rectChangedEvent_;
    QuellarPtr<EventSinkInterface> listener_;
    QuellarLock rectLock_;
    Rect appliedRect_ {};
    Rect requestedRect_ {};
    uint8_t inputMapping_ = 0;
};

using OverlayFilterBase = OverlayFilterBaseOf<OverlayFilterMainInterface>;

} // namespace quellar
