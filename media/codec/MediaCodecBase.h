#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/codec/CodecInterfaces.h"
#include "media/stage/DeferredReleases.h"
#include "media/stage/OutputPath.h"
#include "media/types/MediaOpsInterface.h"

#include <type_traits>

namespace quellar {

// The base of every decoder: its views, its lock discipline, its connection to the next stage and
// the routine by which decoded output leaves. A derived decoder supplies Decode and the output
// types, and passes every output sample through DeliverOutput. `MainView` is the main view's
// interface: MediaDecoderInterface, or one that extends it with more slots.
template<class MainView>
class MediaCodecBaseOf
    : public LockableObjectBase
    , public MainView
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public MediaReceiverExInterface
    , public StatusTextInterface
    , public ClassInfoInterface
    , public DecoderAuxInterface {
    static_assert(std::is_base_of_v<MediaDecoderInterface, MainView>);

public:
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Main view, slots 2-5 (also the receiver view's).
    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;

    // The base bodies of the hooks; overriding decoders call them.
    ResultCode OnFlush() override;
    ResultCode OnDisconnect() override;
    ResultCode OnSetInputType(MediaFormatInterface* type) override;
    ResultCode OnRequest4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) override;
    ResultCode OnRequest2(int32_t* first, int32_t* second) override;
    QuellarPtr<QuellarUString>& MakeStatusText(QuellarPtr<QuellarUString>& out) override;
    // A list holding the output type, when there is one.
    QuellarPtr<QuellarSmartArray>& MakeOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode Reserved16() override { return NotImplementedStub(); }
    QuellarPtr<>& GetDownstream(QuellarPtr<>& out) override;

    // Output connection view.
    ResultCode ConnectOutput(MediaReceiverInterface* downstream) override;

    // Output type view: nothing while no input type is set.
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;

    // Receiver view, slots 6 and 7.
    ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) override;
    ResultCode Request2(int32_t* first, int32_t* second) override;

    // Status view.
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

    // Class information: the concrete decoder's name, primary id 330.
    const char* GetClassName() override { return className_; }
    InterfaceId GetPrimaryInterfaceId() override { return MediaDecoderInterface::kId; }
    int32_t GetSharingKind() override { return 0; }

    // Auxiliary view: fixed answers.
    int32_t GetAuxValue1() override { return 0; }
    int32_t GetAuxValue2() override { return 0; }
    QuellarPtr<>& GetAuxObject(QuellarPtr<>& out) override;

protected:
    explicit MediaCodecBaseOf(const char* className);
    ~MediaCodecBaseOf() override = default;

    // Hands one output sample to the output path with the codec's lock let go for the call; the
    // caller holds the lock exactly once. -11 without an output path.
    ResultCode DeliverOutput(const uint8_t* data, int32_t size, Ticks start, uint32_t flags);
    // Passes a four-word request to the output path; -1 without one.
    ResultCode ForwardRequest(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags);

    // Keeps a dropped reference until the running public operation has let the lock go.
    template<class T>
    void ReleaseAfterUnlock(QuellarPtr<T>& object)
    {
        retired_.Add(std::move(object));
    }

    MediaTypeConstructorInterface* mediaTypeConstructor() const { return mediaTypeConstructor_.get(); }
    DSTypeConstructorInterface* dsTypeConstructor() const { return dsTypeConstructor_.get(); }
    MediaOpsInterface* mediaOps() const { return mediaOps_.get(); }
    MediaFormatInterface* inputType() const { return inputType_.get(); }

    // Moves the references dropped under the lock to `dropped`, which the caller releases after
    // unlocking.
    void CollectRetired(DeferredReleases& dropped) { retired_.MoveTo(dropped); }

private:

    const char* className_;
    QuellarPtr<MediaTypeConstructorInterface> mediaTypeConstructor_;
    QuellarPtr<DSTypeConstructorInterface> dsTypeConstructor_;
    QuellarPtr<MediaOpsInterface> mediaOps_;
    OutputPath outputPath_;
    QuellarPtr<> downstream_;
    QuellarPtr<MediaFormatInterface> inputType_;
    DeferredReleases retired_;
};

using MediaCodecBase = MediaCodecBaseOf<MediaDecoderInterface>;

} // namespace quellar
