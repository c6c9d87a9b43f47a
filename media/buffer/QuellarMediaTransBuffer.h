#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "media/buffer/BufferInterfaces.h"
#include "media/types/MediaOpsInterface.h"
#include "services/filesettings/FileSettingsInterfaces.h"

namespace quellar {

// The buffer node after the source: one buffer stage per stream. With the user's stream choice
// held, audio streams other than the chosen one are refused.
class QuellarMediaTransBuffer final
    : public LockableObjectBase
    , public BufferNodeInterface
    , public MediaTransConnectInterface
    , public StatusTextInterface
    , public MediaStateInterface
    , public ClassInfoView<"QuellarMediaTransBuffer", BufferNodeInterface::kId> {
public:
    QuellarMediaTransBuffer();

    bool IsComplete() const { return stages_ && mediaOps_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode AddStream(MediaOutputConnectInterface* stream) override;
    ResultCode RemoveStream(MediaOutputConnectInterface* stream) override;
    ResultCode Flush() override;
    ResultCode SetPlaybackNode(InterfaceView* node) override;
    QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode SetUserStreamInfo(InterfaceView* info) override;
    ResultCode SetDataLackCounter(InterfaceView* counter) override;
    int32_t AnyBufferEmpty() override;
    ResultCode ClearBuffers() override;

    ResultCode Connect(InterfaceView* nextNode) override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;
    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;

private:
    // Whether the stream is the audio stream the user chose, or no audio; under the lock.
    bool IsWanted(MediaOutputConnectInterface* stream);
    // Calls `action` with each stage; under the lock.
    template<class Action>
    void ForEachStage(Action action);

    QuellarPtr<InterfaceView> nextNode_;
    QuellarPtr<QuellarSmartArray> stages_;
    QuellarPtr<UserStreamInfoInterface> userStreamInfo_;
    QuellarPtr<InterfaceView> playbackNode_;
    QuellarPtr<InterfaceView> dataLackCounter_;
    QuellarPtr<MediaOpsInterface> mediaOps_;
    int32_t state_ = 0;
};

} // namespace quellar
