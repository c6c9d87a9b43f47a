/*
 * Turns pictures of one format into pictures of another and hands them to an allocator stage
 * placed in front of the receiver. SetInputType settles both formats and tells the output path.
 * Receive passes a frame on unchanged when no buffer is lent and the pass-through flag or
 * IsIdentity says so, and otherwise calls Transform, which can deliver through DeliverOutput.
 * Frames are refused as NotConfigured until the output path and both formats are there. Request4
 * may lend the sender a buffer of the output path, which the filter keeps referenced in
 * lentBuffer_.
 */
#pragma once

#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/services/Create.h"
#include "media/filter/GeometryInterfaces.h"
#include "media/filter/HeldVideoFormat.h"
#include "media/stage/DeferredReleases.h"
#include "media/stage/OutputPath.h"
#include "media/types/MediaOpsInterface.h"

#include <type_traits>
#include <utility>

namespace quellar {

// A video filter that turns input pictures into output pictures, possibly of another format, and
// delivers them through a destination allocator attached to its receiver. A derived filter
// supplies Transform (and IsIdentity, CommitOutputType ... as it needs). The lock is let go for the
// pass-through delivery and in DeliverOutput. `MainView` is TransformFilterInterface or one that
// adds slots after it; a concrete filter adds the class-information view.
template<class MainView>
class VideoTransformFilterBaseOf
    : public LockableObjectBase
    , public MainView
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public FilterReadyInterface
    , public StatusTextInterface
    , public FilterUsageInterface
    , public GeometryInterface {
    static_assert(std::is_base_of_v<TransformFilterInterface, MainView>);

public:
    void Destroy() override { DestroyObject(this); }

    InterfaceView* QueryInterface(InterfaceId id) override
    {
        switch (id) {
        case kAnyInterfaceId:
        case MediaNodeInterface::kId:
        case MediaReceiverInterface::kId:
        case MediaFilterInterface::kId:
        case MediaInterfaceIds::MediaFilterObject:
        case VideoFilterInterface::kId:
        case TransformFilterInterface::kId:
            return static_cast<MainView*>(this);
        case MediaOutputConnectInterface::kId:
        case MediaOutputConnectInterface::kAltId:
            return static_cast<MediaOutputConnectInterface*>(this);
        case MediaOutputTypeInterface::kId:
            return static_cast<MediaOutputTypeInterface*>(this);
        case FilterReadyInterface::kId:
            return static_cast<FilterReadyInterface*>(this);
        case StatusTextInterface::kId:
            return static_cast<StatusTextInterface*>(this);
        case FilterUsageInterface::kId:
            return static_cast<FilterUsageInterface*>(this);
        case GeometryInterface::kId:
            return static_cast<GeometryInterface*>(this);
        default:
            return nullptr;
        }
    }

    ResultCode SetInputType(MediaFormatInterface* type) override
    {
        DeferredReleases dropped;
        ObjectLock guard(lock());
        if (!inputFormat_.TakeFrom(static_cast<MainView*>(this), typeConstructor_.get(), type, dropped))
            return Result::Failed;
        // The order counts: CommitOutputType may be overridden and can read the source geometry of
        // the new input, and the destination can be set only after it has chosen the output
        // format.
        if (geometry_)
            geometry_->SetSourceFrom(inputFormat_.get());
        // A refusal here is passed back at the end, but the new input format stays, so geometry
        // and hook are still brought up to date.
        const ResultCode result = this->CommitOutputType();
        if (geometry_)
            geometry_->SetDestinationFrom(outputFormat_.get());
        this->OnFormatsChanged();
        retired_.MoveTo(dropped);
        return result;
    }

    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override
    {
        DeferredReleases dropped;
        ObjectLock guard(lock());
        lastFrameFlags_ = flags;
        if (!outputPath_ || !inputFormat_ || !outputFormat_)
            return Result::NotConfigured;
        // A lent buffer holds the frame: it stays referenced until the call is over.
        QuellarPtr<> lent = std::move(lentBuffer_);
        const bool passOn = !lent && (passThrough_ || this->IsIdentity());
        // The lock is let go during the delivery, so formats and output path may have changed when
        // it returns. Nothing but the result is used afterwards.
        const ResultCode result = passOn ? ReceiveUnlocked(lock(), outputPath_.path(), data, size, start, flags)
                                         : this->Transform(data, size, start, flags);
        // `lent` was declared after the guard and would release the buffer with the lock still
        // held; `dropped` outlives the guard.
        dropped.Add(std::move(lent));
        retired_.MoveTo(dropped);
        return result;
    }

    ResultCode Flush() override
    {
        DeferredReleases dropped;
        ObjectLock guard(lock());
        // Done before the check, so that a lent buffer is also let go when the filter is not
        // configured.
        dropped.Add(std::move(lentBuffer_));
        if (!outputPath_ || !inputFormat_ || !outputFormat_)
            return Result::Failed;
        return this->FlushOutput();
    }

    ResultCode Disconnect() override
    {
        DeferredReleases dropped;
        ObjectLock guard(lock());
        dropped.Add(std::move(lentBuffer_));
        if (!outputPath_ || !inputFormat_ || !outputFormat_)
            return Result::NotConfigured;
        const ResultCode result = this->OnDisconnect();
        retired_.MoveTo(dropped);
        return result;
    }

    // Slots 6 and 7: the pass-through flag.
    ResultCode SetBypass(int32_t flag) override
    {
        ObjectLock guard(lock());
        passThrough_ = flag != 0 ? 1 : 0;
        return Result::Ok;
    }

    int32_t GetBypass() override
    {
        ObjectLock guard(lock());
        return passThrough_;
    }

    // Default hooks.
    ResultCode OnFormatsChanged() override { return Result::Ok; }
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override
    {
        out = nullptr;
        return out;
    }
    // Reached from Request4 when pictures will be transformed. A filter that can offer the sender
    // an input buffer of its own overrides it.
    ResultCode ProvideInputBuffer(QuellarPtr<>&, int32_t, Ticks*, uint32_t*) override { return NotImplementedStub(); }
    ResultCode Reserved11() override { return NotImplementedStub(); }
    ResultCode Transform(const uint8_t*, int32_t, Ticks, uint32_t) override { return NotImplementedStub(); }
    int32_t IsReady() override { return 1; }
    // Asked anew by Receive, Request4 and IsUnused, so an override may change its answer from
    // frame to frame.
    int32_t IsIdentity() override { return 0; }

    ResultCode FlushOutput() override { return outputPath_ ? outputPath_->Flush() : Result::Ok; }

    ResultCode OnDisconnect() override
    {
        // Formats and path go to retired_ because this runs under the lock; Disconnect moves them
        // on. Afterwards Receive answers NotConfigured until ConnectOutput and SetInputType have
        // run again. An override that skips this version keeps the old formats and path.
        inputFormat_.Clear(retired_);
        outputFormat_.Clear(retired_);
        QuellarPtr<MediaReceiverInterface> path;
        QuellarPtr<MediaReceiverExInterface> lender;
        outputPath_.Exchange(path, lender);
        const ResultCode result = path ? path->Disconnect() : Result::Ok;
        retired_.Add(std::move(path));
        retired_.Add(std::move(lender));
        return result;
    }

    ResultCode CommitOutputType() override
    {
        // Null stands for the input's own format, so by default pictures leave in the format they
        // came in. An override that converts can pass a format from MakeFormat instead and then
        // call PushOutputType.
        SetOutputFormat(nullptr);
        return PushOutputType();
    }

    ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) override
    {
        DeferredReleases dropped;
        ObjectLock guard(lock());
        // Pictures to be transformed need a buffer that fits the input, not one of the output
        // path's, so the hook is asked for it.
        if (!passThrough_ && this->IsIdentity() == 0) {
            dropped.Add(std::move(lentBuffer_));
            return this->ProvideInputBuffer(outBuffer, size, start, flags);
        }
        const ResultCode result = ForwardRequest(outBuffer, size, start, flags);
        if (result >= 0 && outBuffer) {
            // A reference beside the caller's. It is given up by the next configured Receive, a
            // Flush, a Disconnect or a later request; a failed request leaves the earlier one in
            // place.
            QuellarPtr<> lent(outBuffer);
            std::swap(lent, lentBuffer_);
            dropped.Add(std::move(lent));
        }
        return result;
    }

    ResultCode ConnectOutput(MediaReceiverInterface* receiver) override
    {
        QuellarPtr<MediaReceiverInterface> path;
        // The allocator stage is created and attached before the lock is taken, so no foreign code
        // runs under it. A null receiver or a failed attach leaves the filter without a path.
        if (receiver) {
            path = Create<MediaReceiverInterface>(MediaInterfaceIds::DestMediaAllocator);
            auto attach = QueryAs<MediaOutputConnectInterface>(path);
            if (!attach || attach->ConnectOutput(receiver) < 0)
                path = nullptr;
        }
        // Declared before the guard, as `path` is: after the exchange they hold the old output,
        // which is released once the lock is gone. The new path does not hear the output format
        // here; that takes a PushOutputType.
        QuellarPtr<MediaReceiverExInterface> lender;
        ObjectLock guard(lock());
        outputPath_.Exchange(path, lender);
        return Result::Ok;
    }

    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override
    {
        ObjectLock guard(lock());
        out = outputFormat_.ptr();
        return out;
    }

    ResultCode SetOutputType(MediaFormatInterface* type) override
    {
        DeferredReleases dropped;
        ObjectLock guard(lock());
        // Changes the filter's own output format and geometry; the output path is not told.
        if (!outputFormat_.TakeFrom(static_cast<MainView*>(this), typeConstructor_.get(), type, dropped))
            return Result::Failed;
        if (geometry_)
            geometry_->SetDestinationFrom(type);
        this->OnFormatsChanged();
        retired_.MoveTo(dropped);
        return Result::Ok;
    }

    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = Create<QuellarSmartArray>();
        ObjectLock guard(lock());
        if (out && outputFormat_)
            out->Add(outputFormat_.get());
        return out;
    }

    int32_t IsUnused(int32_t, int32_t) override
    {
        ObjectLock guard(lock());
        return passThrough_ ? 1 : this->IsIdentity();
    }

    ResultCode GetGeometry(GeometryRecord* out) override
    {
        // Needs no lock to read the pointer: geometry_ is set in the constructor and not replaced
        // afterwards.
        return geometry_ ? geometry_->GetGeometry(out) : NotImplementedStub();
    }

protected:
    VideoTransformFilterBaseOf()
        : MainView(ownRefBlock())
        , MediaOutputConnectInterface(ownRefBlock())
        , MediaOutputTypeInterface(ownRefBlock())
        , FilterReadyInterface(ownRefBlock())
        , StatusTextInterface(ownRefBlock())
        , FilterUsageInterface(ownRefBlock())
        , GeometryInterface(ownRefBlock())
        , geometry_(Create<SimpleGeometryInterface>())
        , mediaOps_(Create<MediaOpsInterface>())
        , typeConstructor_(Create<MediaTypeConstructorInterface>())
    {
    }
    ~VideoTransformFilterBaseOf() override = default;

    // Hands a finished picture to the output path with the lock let go; 0 without an output path.
    ResultCode DeliverOutput(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
    {
        // Another thread may set new formats or a new path while the lock is let go. A Transform
        // override that goes on after this call has to fetch inputRecord and outputRecord again.
        return outputPath_ ? ReceiveUnlocked(lock(), outputPath_.path(), data, size, start, flags) : Result::Ok;
    }

    // Passes a four-word request to the output path; -1 without one.
    ResultCode ForwardRequest(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags)
    {
        return outputPath_.Request(outBuffer, size, start, flags);
    }

    MediaOpsInterface* mediaOps() const { return mediaOps_.get(); }
    const VideoPictureRecord* inputRecord() const { return inputFormat_.record(); }
    const VideoPictureRecord* outputRecord() const { return outputFormat_.record(); }
    VideoFormatInterface* inputFormat() const { return inputFormat_.get(); }
    VideoFormatInterface* outputFormat() const { return outputFormat_.get(); }
    SimpleGeometryInterface* geometry() const { return geometry_.get(); }
    // The flags of the frame being received (or received last).
    uint32_t lastFrameFlags() const { return lastFrameFlags_; }

    // A format description of the record; null without memory.
    QuellarPtr<VideoFormatInterface> MakeFormat(const VideoPictureRecord& record) const
    {
        QuellarPtr<VideoFormatInterface> format;
        if (typeConstructor_)
            typeConstructor_->NewVideoFormat(format, &record);
        return format;
    }

    // Makes `format` the output format (null: the input's), without telling the output path.
    void SetOutputFormat(QuellarPtr<VideoFormatInterface> format)
    {
        // With null both formats share one object. The old format goes to retired_, which
        // SetInputType empties after CommitOutputType.
        outputFormat_.Set(format ? std::move(format) : inputFormat_.ptr(), retired_);
    }

    // Hands the output format to the output path.
    ResultCode PushOutputType()
    {
        if (outputFormat_ && outputPath_)
            return outputPath_->SetInputType(outputFormat_.get());
        return Result::Ok;
    }

    // Keeps a dropped reference until the running operation has let the lock go.
    template<class T>
    void ReleaseAfterUnlock(QuellarPtr<T>& object)
    {
        retired_.Add(std::move(object));
    }

private:
    OutputPath outputPath_;
    uint8_t passThrough_ = 0;
    QuellarPtr<> lentBuffer_;
    QuellarPtr<SimpleGeometryInterface> geometry_;
    QuellarPtr<MediaOpsInterface> mediaOps_;
    QuellarPtr<MediaTypeConstructorInterface> typeConstructor_;
    HeldVideoFormat inputFormat_;
    HeldVideoFormat outputFormat_;
    uint32_t lastFrameFlags_ = 0;
    // SetInputType, SetOutputType, Receive and Disconnect empty this list once past their early
    // checks. What a hook adds during Flush or Request4 waits for the next of them.
    DeferredReleases retired_;
};

using VideoTransformFilterBase = VideoTransformFilterBaseOf<TransformFilterInterface>;

} // namespace quellar
