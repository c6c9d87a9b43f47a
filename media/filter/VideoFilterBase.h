/*
 * Routes video frames from a source to a connected receiver, through an inner OSD object when
 * there is one that takes frames. Frames enter at Receive, pass the ProcessFrame hook and go to
 * the inner filter or else straight to the receiver; type changes, flushes and disconnects take
 * the same route. AttachOverlayOSD replaces the inner object and sets innerChanged_, which a later
 * Receive acts on. The object's lock guards the shared state, and replaced references are
 * collected under it but released after it.
 */
#pragma once

#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "media/filter/FilterInterfaces.h"
#include "media/stage/DeferredReleases.h"
#include "media/types/PictureGeometry.h"

#include <type_traits>
#include <utility>

namespace quellar {

// A video filter that may run an inner on-screen-display object (the software OSD filter, which
// frames pass through, or the hardware overlay, which frames pass by) and otherwise hands frames
// on. A derived filter decides per frame through ProcessFrame whether the frame continues. The
// lock stays held while a frame goes to the inner filter or the downstream. `MainView` is the
// main view's interface: VideoFilterMainInterface or one that adds slots after it. It has no
// class-information view; a concrete filter adds one.
template<class MainView>
class VideoFilterBaseOf
    : public LockableObjectBase
    , public MainView
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public FilterReadyInterface
    , public MediaReceiverExInterface
    , public FilterUsageInterface
    , public InputTargetInterface {
    static_assert(std::is_base_of_v<VideoFilterMainInterface, MainView>);

public:
    void Destroy() override { DestroyObject(this); }

    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Each view is a base with an address of its own, so a case must return the cast that fits
        // its id. The plain receiver and node ids lead to the MediaReceiverExInterface view, so
        // whoever asks for a receiver gets one that also answers Request2 and Request4.
        switch (id) {
        case kAnyInterfaceId:
        case MediaFilterInterface::kId:
        case MediaInterfaceIds::MediaFilterObject:
        case VideoFilterInterface::kId:
            return static_cast<MainView*>(this);
        case MediaOutputConnectInterface::kId:
        case MediaOutputConnectInterface::kAltId:
            return static_cast<MediaOutputConnectInterface*>(this);
        case MediaOutputTypeInterface::kId:
            return static_cast<MediaOutputTypeInterface*>(this);
        case FilterReadyInterface::kId:
            return static_cast<FilterReadyInterface*>(this);
        case MediaReceiverInterface::kId:
        case MediaNodeInterface::kId:
        case MediaReceiverExInterface::kId:
            return static_cast<MediaReceiverExInterface*>(this);
        case FilterUsageInterface::kId:
            return static_cast<FilterUsageInterface*>(this);
        case InputTargetInterface::kId:
            return static_cast<InputTargetInterface*>(this);
        default:
            return nullptr;
        }
    }

    ResultCode SetInputType(MediaFormatInterface* type) override
    {
        if (!CheckPictureType(static_cast<MainView*>(this), type))
            return Result::Failed;
        // Declared before the guard and so destroyed after it: the references collected here are
        // released once the lock is gone. With the two lines swapped they would be released under
        // it.
        DeferredReleases dropped;
        ObjectLock guard(lock());
        ResultCode result = Result::Ok;
        if (innerFilter_)
            result = innerFilter_->SetInputType(type);
        else if (downstream_)
            result = downstream_->SetInputType(type);
        // The type is kept once the next stage has taken it, or when there is no next stage. After
        // a refusal inputType_ stays as it was and OnSetInputType is not called.
        if (result >= 0) {
            QuellarPtr<MediaFormatInterface> previous(type);
            std::swap(previous, inputType_);
            dropped.Add(std::move(previous));
            this->OnSetInputType(type);
        }
        retired_.MoveTo(dropped);
        return result;
    }

    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override
    {
        ObjectLock guard(lock());
        // Set by AttachOverlayOSD when the inner filter changed. With no inner filter frames now
        // go straight to the receiver, which has to hear the input type before the first of them.
        // The flag waits until there is both a type and a downstream_, and is then cleared so that
        // this happens once per change.
        if (innerChanged_ && inputType_ && downstream_ && !innerFilter_) {
            if (output_)
                output_->SetInputType(inputType_.get());
            innerChanged_ = 0;
        }
        // Bypass skips both ProcessFrame and the inner filter. Without a receiver the frame is
        // dropped and still counts as received.
        if (bypass_)
            return output_ ? output_->Receive(data, size, start, flags) : Result::Ok;
        if (this->ProcessFrame(data, size, start, flags) == 0)
            return Result::Ok;
        // output_ comes last: it serves when AttachOverlayOSD has let downstream_ go and
        // ConnectOutput has not set it again.
        MediaReceiverInterface* target = innerFilter_ ? innerFilter_.get()
            : downstream_                             ? downstream_.get()
                                                      : output_.get();
        return target ? target->Receive(data, size, start, flags) : Result::Ok;
    }

    ResultCode Flush() override
    {
        ObjectLock guard(lock());
        ResultCode result = Result::Ok;
        if (innerFilter_)
            result = innerFilter_->Flush();
        else if (downstream_)
            result = downstream_->Flush();
        this->OnFlush();
        return result;
    }

    ResultCode Disconnect() override
    {
        ObjectLock guard(lock());
        // The hook runs before the next stage hears of the disconnect. No reference is dropped
        // here; the call is only passed on.
        this->OnDisconnect();
        if (innerFilter_)
            return innerFilter_->Disconnect();
        return downstream_ ? downstream_->Disconnect() : Result::Ok;
    }

    ResultCode SetBypass(int32_t flag) override
    {
        ObjectLock guard(lock());
        bypass_ = flag != 0 ? 1 : 0;
        return Result::Ok;
    }

    int32_t GetBypass() override
    {
        ObjectLock guard(lock());
        return bypass_;
    }

    // Default hooks.
    int32_t ProcessFrame(const uint8_t*, int32_t, Ticks, uint32_t) override { return 1; }
    ResultCode OnFlush() override { return Result::Ok; }
    ResultCode OnSetInputType(MediaFormatInterface*) override { return Result::Ok; }
    void OnDisconnect() override { }

    void SetOverlayWord(const uint32_t* word) override
    {
        ObjectLock guard(lock());
        if (inner_ && word) {
            const uint32_t copy = *word;
            inner_->SetOverlayWord(&copy);
        }
    }

    ResultCode ConnectOutput(MediaReceiverInterface* receiver) override
    {
        DeferredReleases dropped;
        ObjectLock guard(lock());
        QuellarPtr<MediaReceiverInterface> previous(receiver);
        std::swap(previous, output_);
        dropped.Add(std::move(previous));
        // With an inner filter the receiver is attached behind it. downstream_ and outputEx_ stay
        // untouched, as outputEx_ then belongs to the inner object. output_ has the new receiver
        // even if the inner filter refuses it.
        if (innerFilter_) {
            auto innerOutput = QueryAs<MediaOutputConnectInterface>(innerFilter_);
            return innerOutput ? innerOutput->ConnectOutput(receiver) : Result::Failed;
        }
        QuellarPtr<MediaReceiverInterface> downstream(receiver);
        std::swap(downstream, downstream_);
        dropped.Add(std::move(downstream));
        QuellarPtr<MediaReceiverExInterface> ex = QueryAs<MediaReceiverExInterface>(static_cast<InterfaceView*>(receiver));
        std::swap(ex, outputEx_);
        dropped.Add(std::move(ex));
        return Result::Ok;
    }

    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override
    {
        out = nullptr;
        ObjectLock guard(lock());
        if (auto innerTypes = InnerOutputTypes())
            return innerTypes->GetOutputType(out);
        out = inputType_;
        return out;
    }

    ResultCode SetOutputType(MediaFormatInterface* type) override
    {
        ObjectLock guard(lock());
        if (auto innerTypes = InnerOutputTypes())
            return innerTypes->SetOutputType(type);
        return NotImplementedStub();
    }

    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = nullptr;
        ObjectLock guard(lock());
        if (auto innerTypes = InnerOutputTypes())
            return innerTypes->GetOutputTypes(out);
        out = Create<QuellarSmartArray>();
        if (out && inputType_)
            out->Add(inputType_.get());
        return out;
    }

    ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) override
    {
        ObjectLock guard(lock());
        return outputEx_ ? outputEx_->Request4(outBuffer, size, start, flags) : NotImplementedStub();
    }

    ResultCode Request2(int32_t* first, int32_t* second) override
    {
        ObjectLock guard(lock());
        return outputEx_ ? outputEx_->Request2(first, second) : NotImplementedStub();
    }

    int32_t IsReady() override
    {
        ObjectLock guard(lock());
        // Gives the hook a turn without a frame: null data, size 0, no time. A ProcessFrame
        // override must therefore test the data before reading it. Its answer is ignored here.
        this->ProcessFrame(nullptr, 0, 0, SampleFlags::NoTime | SampleFlags::EndOfStream);
        return innerReady_ ? innerReady_->IsReady() : 1;
    }

    int32_t IsUnused(int32_t first, int32_t second) override
    {
        ObjectLock guard(lock());
        // Frames pass by a hardware overlay, so the filter counts as unused without asking it.
        // Otherwise the inner object decides, and -1 says that there is none.
        if (hardwareOverlay_)
            return 1;
        return inner_ ? inner_->QueryUsage(first, second) : -1;
    }

    ResultCode Input(int32_t, int32_t, int32_t, int32_t) override { return Result::Ok; }

protected:
    VideoFilterBaseOf()
        : MainView(ownRefBlock())
        , MediaOutputConnectInterface(ownRefBlock())
        , MediaOutputTypeInterface(ownRefBlock())
        , FilterReadyInterface(ownRefBlock())
        , MediaReceiverExInterface(ownRefBlock())
        , FilterUsageInterface(ownRefBlock())
        , InputTargetInterface(ownRefBlock())
    {
    }

    ~VideoFilterBaseOf() override
    {
        // Shut down explicitly because InnerRef may have given out references that keep the object
        // alive after this filter is gone.
        if (inner_) {
            inner_->Shutdown();
            inner_->SetWindowParams(nullptr);
        }
    }

    // Chooses the inner OSD object for the option word: the hardware overlay when its capability
    // flags allow the options, else the software OSD filter. Called under the lock; the objects let
    // go are released when the running operation unlocks (CollectRetired).
    void AttachOverlayOSD(const uint32_t* options)
    {
        const uint32_t word = options ? *options : 0;
        // Compared below but never followed. retired_ keeps the old filter alive meanwhile, so a
        // new one cannot turn up at the same address and pass for it.
        const InterfaceView* previousFilter = innerFilter_.get();
        if (inner_) {
            inner_->Shutdown();
            inner_->SetWindowParams(nullptr);
            retired_.Add(std::move(inner_));
            retired_.Add(std::move(innerFilter_));
            retired_.Add(std::move(outputEx_));
            // The receiver goes too: until ConnectOutput is called again, frames take the new
            // inner filter or output_.
            retired_.Add(std::move(downstream_));
            retired_.Add(std::move(innerReady_));
        }
        hardwareOverlay_ = 0;

        QuellarPtr<OSDFilterInterface> hardware = Create<OSDFilterInterface>(653);
        if (hardware) {
            GiveOptions(hardware.get(), options);
            const uint32_t caps = hardware->GetCapabilities();
            const bool option4 = (word & 0x4) != 0;
            // Example: caps of Usable and NotWithOption4 accept the option word 0 but not 0x4;
            // caps of Usable and OnlyWithOption4 do the reverse. Without Usable the overlay is not
            // taken whatever the word.
            const bool usable = (caps & OSDCapability::Usable) && !((caps & OSDCapability::NotWithOption4) && option4)
                && !((caps & OSDCapability::OnlyWithOption4) && !option4);
            if (usable) {
                inner_ = std::move(hardware);
                hardwareOverlay_ = 1;
            } else {
                retired_.Add(std::move(hardware));
            }
        }
        // Empty when no hardware object could be created or its flags ruled it out.
        if (!inner_) {
            inner_ = Create<OSDFilterInterface>();
            GiveOptions(inner_.get(), options);
        }
        // Null for an object that takes no frames itself; frames, types and flushes then go around
        // it.
        innerFilter_ = QueryAs<VideoFilterInterface>(inner_);
        if (innerFilter_.get() != previousFilter)
            innerChanged_ = 1;
        outputEx_ = QueryAs<MediaReceiverExInterface>(inner_);
        innerReady_ = QueryAs<FilterReadyInterface>(inner_);
    }

    // Moves the references dropped under the lock to `dropped`, released after unlocking.
    void CollectRetired(DeferredReleases& dropped) { retired_.MoveTo(dropped); }

    // Keeps a dropped reference until the running operation has let the lock go.
    template<class T>
    void ReleaseAfterUnlock(QuellarPtr<T>& object)
    {
        retired_.Add(std::move(object));
    }

    // A reference to the inner OSD object taken under the lock, for calls made without it.
    QuellarPtr<OSDFilterInterface> InnerRef()
    {
        ObjectLock guard(lock());
        return inner_;
    }

    OSDFilterInterface* inner() const { return inner_.get(); }
    VideoFilterInterface* innerFilter() const { return innerFilter_.get(); }

private:
    static void GiveOptions(OSDFilterInterface* object, const uint32_t* options)
    {
        if (auto optionsView = QueryAs<OverlayOptionsInterface>(object))
            optionsView->SetOptions(options);
    }

    QuellarPtr<MediaOutputTypeInterface> InnerOutputTypes() const
    {
        return innerFilter_ ? QueryAs<MediaOutputTypeInterface>(innerFilter_) : QuellarPtr<MediaOutputTypeInterface>();
    }

    QuellarPtr<VideoFilterInterface> innerFilter_;
    QuellarPtr<OSDFilterInterface> inner_;
    // The inner object's view, or the receiver's when ConnectOutput ran without an inner filter.
    // While it is null, Request2 and Request4 answer as not implemented.
    QuellarPtr<MediaReceiverExInterface> outputEx_;
    QuellarPtr<FilterReadyInterface> innerReady_;
    QuellarPtr<MediaReceiverInterface> downstream_;
    QuellarPtr<MediaReceiverInterface> output_;
    uint8_t bypass_ = 0;
    uint8_t innerChanged_ = 0;
    uint8_t hardwareOverlay_ = 0;
    QuellarPtr<MediaFormatInterface> inputType_;
    // Filled under the lock and emptied by SetInputType and CollectRetired. An operation of a
    // derived filter that retires something has to call CollectRetired before its guard ends, or
    // the references wait for the next SetInputType.
    DeferredReleases retired_;
};

using VideoFilterBase = VideoFilterBaseOf<VideoFilterMainInterface>;

} // namespace quellar
