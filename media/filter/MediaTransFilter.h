#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/filter/FilterNodeInterfaces.h"

namespace quellar {

// The filter node between the playback node and the rendering manager: one filter stage per audio
// or video stream, the video filters given to the first video stream and the audio filters to the
// audio stream. A side stream supplies one more video filter, chained for as long as the stream
// is connected.
class MediaTransFilter final
    : public LockableObjectBase
    , public FilterNodeInterface
    , public MediaTransConnectInterface
    , public InputTargetInterface
    , public PointMappingInterface
    , public ClassInfoView<"MediaTransFilter", FilterNodeInterface::kId> {
public:
    MediaTransFilter();

    bool IsComplete() const;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode AddStream(MediaOutputConnectInterface* stream) override;
    ResultCode RemoveStream(MediaOutputConnectInterface* stage) override;
    ResultCode Flush() override;
    QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode SetExtraFilters(QuellarSmartArray* filters) override;
    ResultCode SetFilters(QuellarSmartArray* filters) override;
    ResultCode SetQualityManager(InterfaceView* manager) override;
    ResultCode SetSmartResizer(InterfaceView* resizer) override;
    ResultCode RecheckBypass() override;
    ResultCode AllowSecondVideo(int32_t allow) override;

    ResultCode Connect(InterfaceView* nextNode) override;
    ResultCode Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    ResultCode MapToVideo(Point* out, const Point* in) override;

    // For the release token of a side filter: takes the filter out of the video chain.
    void ReleaseSideFilter(InterfaceView* filter);

private:
    enum class StreamKind { Audio, Video, Side, Other };

    StreamKind Classify(MediaOutputConnectInterface* stream);
    ResultCode AddSideStream(MediaOutputConnectInterface* stream);
    // A new list of the video filters followed by the audio filters, for SetFilters.
    QuellarPtr<QuellarSmartArray> RegularFilters();
    // Gives every stage its filters; under the lock.
    void RebuildFilterLists();
    QuellarPtr<FilterStageInterface> MainVideoStage();

    uint8_t allowSecondVideo_ = 0;
    QuellarPtr<> qualityManager_;
    QuellarPtr<> smartResizer_;
    QuellarPtr<FilterStageInterface> mainVideoStage_;
    QuellarPtr<FilterStageInterface> secondVideoStage_;
    QuellarPtr<FilterStageInterface> audioStage_;
    QuellarPtr<QuellarSmartArray> allStages_;
    QuellarPtr<QuellarSmartArray> extraFilters_;
    QuellarPtr<QuellarSmartArray> videoFilters_;
    QuellarPtr<QuellarSmartArray> audioFilters_;
    QuellarPtr<QuellarSmartArray> frontSideFilters_;
    QuellarPtr<QuellarSmartArray> backSideFilters_;
    QuellarPtr<> nextNode_;
};

// Made for each side filter and connected as the receiver of its side stream: when the stream
// disconnects it (or lets it go), the filter leaves the video chain. Its receiver slots do nothing.
class FilterReleaseToken final
    : public LockableObjectBase
    , public MediaReceiverInterface {
public:
    FilterReleaseToken(MediaTransFilter* node, InterfaceView* filter);
    ~FilterReleaseToken() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface*) override { return Result::Ok; }
    ResultCode Receive(const uint8_t*, int32_t, Ticks, uint32_t) override { return Result::Ok; }
    ResultCode Flush() override { return Result::Ok; }
    ResultCode Disconnect() override;

private:
    QuellarPtr<FilterNodeInterface> node_;
    QuellarPtr<> filter_;
};

} // namespace quellar
