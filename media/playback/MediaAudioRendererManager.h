#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/sample/SampleQueueInterfaces.h"
#include "media/stage/DeferredReleases.h"
#include "media/types/MediaOpsInterface.h"

namespace quellar {

// Interface 274: a renderer's main view. Slot 6 is the renderer's own; the audio renderer manager
// only forwards it.
class AudioRendererInterface : public MediaReceiverInterface {
public:
    static constexpr InterfaceId kId = 274;
    // The audio renderer manager (275) answers on this view.
    static constexpr bool IsAliasId(InterfaceId id) { return id == 275; }

    virtual ResultCode RendererCommand() = 0; // 6

protected:
    using MediaReceiverInterface::MediaReceiverInterface;
    ~AudioRendererInterface() = default;
};

// The audio renderer behind the audio manager: finds a sound output (id 598, by implementation
// index) that takes the stream, with a PCM converter in front of it when the device prefers
// another format, and finds one again when the current one refuses a new type.
class MediaAudioRendererManager final
    : public LockableObjectBase
    , public AudioRendererInterface
    , public MemoryLevelInterface
    , public VolumeInterface
    , public SoftFlushInterface
    , public RendererPositionInterface
    , public StreamFlagsInterface
    , public MediaStateInterface
    , public StatusTextInterface
    , public ClassInfoView<"MediaAudioRendererManager", 275> {
public:
    static constexpr InterfaceId kSoundOutputId = 598;

    MediaAudioRendererManager();

    bool IsComplete() const { return mediaOps_ && typeConstructor_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    ResultCode RendererCommand() override;

    int32_t GetMemoryLevel() override;
    ResultCode SetVolume(int32_t volume) override;
    int32_t GetVolume() override;
    int32_t GetSoftFlush() override;
    ResultCode SetSoftFlush(int32_t value) override;
    Ticks GetRenderedTime() override;
    int32_t GetStreamFlags() override;
    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

private:
    // Under the lock.
    ResultCode ChangeTypeInPlace(MediaFormatInterface* type);
    bool SameFormat(MediaFormatInterface* preferred, MediaFormatInterface* type);
    ResultCode FindRenderer(MediaFormatInterface* type, DeferredReleases& dropped);
    template<class T>
    QuellarPtr<T> RendererAs();
    QuellarPtr<MediaReceiverInterface> Entry();

    QuellarPtr<MediaReceiverInterface> renderer_;
    QuellarPtr<MediaReceiverInterface> entry_;
    QuellarPtr<> pcmConverter_;
    QuellarPtr<MediaOpsInterface> mediaOps_;
    QuellarPtr<MediaTypeConstructorInterface> typeConstructor_;
};

} // namespace quellar
