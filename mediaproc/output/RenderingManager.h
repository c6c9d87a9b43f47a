#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/filter/FilterInterfaces.h"
#include "media/types/MediaOpsInterface.h"
#include "mediaproc/output/RendererInterfaces.h"

#include <vector>

namespace quellar {

// The last node of the playback graph: a renderer manager per stream, with the play state and
// the window parameters (a second window for a second video stream) handed to them.
class RenderingManager final
    : public LockableObjectBase
    , public RenderingManagerInterface
    , public MediaStateInterface
    , public VideoWindowInterface
    , public SecondVideoWindowInterface
    , public PointMappingInterface
    , public ClassInfoView<"RenderingManager", RenderingManagerInterface::kId> {
public:
    RenderingManager();

    bool IsComplete() const { return static_cast<bool>(ops_); }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode AddStream(MediaOutputConnectInterface* stream) override;
    ResultCode RemoveStream(MediaOutputConnectInterface* stream) override;
    ResultCode Flush() override { return Result::Ok; }
    ResultCode SetPresetRenderer(InterfaceView* renderer) override;
    QuellarPtr<QuellarSmartArray>& GetRendererManagers(QuellarPtr<QuellarSmartArray>& out) override;
    int32_t CanAcceptVideo(int32_t allowSecond) override;

    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;

    ResultCode SetWindowValue(int32_t first, int32_t second) override;
    ResultCode SetWindowParams(const VideoWindowParams* params) override;
    ResultCode SetSecondWindowParams(const VideoWindowParams* params) override;

    ResultCode MapToVideo(Point* out, const Point* in) override;

private:
    using Bound = QuellarPtr<RendererManagerInterface>;

    // Under the lock.
    int32_t CountWindows(int32_t limit);
    ResultCode Bind(MediaOutputConnectInterface* stream);
    // The `n`-th bound renderer manager (from 0) whose renderer shows video in a window.
    Bound WindowRenderer(int32_t n);

    int32_t state_ = 0;
    QuellarPtr<MediaOpsInterface> ops_;
    QuellarPtr<> preset_;
    std::vector<Bound> bound_;
    bool secondWindow_ = false;
    VideoWindowParams second_;
    VideoWindowParams first_;
};

} // namespace quellar
