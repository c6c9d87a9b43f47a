#pragma once

#include "kernel/object/ClassInfo.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/filter/VideoTransformFilterBase.h"
#include "media/quality/MediaQualityResourceManager.h"
#include "mediaproc/convert/VideoConverterInterfaces.h"
#include "mediaproc/output/DirectScreenAccessState.h"
#include "mediaproc/scale/YV12Scalers.h"

namespace quellar {

// When the playback chain scales: 0 never; 1 always to the visible size; 2 automatically by window
// and picture size; 3 enlarges to at least 640 x 240, 4 and 5 to at least 320 x 240. Modes 3 and 5
// also ask for the quality scaler.
using SmartResizeMode = int32_t;

// What a resizer stage does: 0 reduces, 1 enlarges, 2 turns.
enum class SmartResizeStage : int32_t { Reduction = 0, Enlargement = 1, Rotation = 2 };

// Interface 416: whether a picture counts as large (at least 480 x 240).
class LargeFrameQueryInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 416;

    virtual int32_t IsLargeFrame(int32_t width, int32_t height) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~LargeFrameQueryInterface() = default;
};

// One stage of the smart resizer: it crops, scales or turns the picture for the window parameters
// it receives and passes the parameters, rewritten for what it did, to the next stage or the
// window target. Its window view answers 541.
class MediaSmartResizerFilter final
    : public VideoTransformFilterBase
    , public VideoWindowInterface
    , public QualityResourceInterface
    , public ClassInfoView<"MediaSmartResizerFilter", VideoFilterInterface::kId> {
public:
    static constexpr InterfaceId kWindowViewId = 541;

    // `next`: the main view of the stage after this one, or null.
    MediaSmartResizerFilter(SmartResizeStage stage, QuellarPtr<TransformFilterInterface> next);

    // The stage behind a main view made by this class.
    static MediaSmartResizerFilter* Of(TransformFilterInterface* view)
    {
        return static_cast<MediaSmartResizerFilter*>(view);
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetWindowValue(int32_t, int32_t) override { return Result::Ok; }
    ResultCode SetWindowParams(const VideoWindowParams* params) override;
    ResultCode SetQualityFlag(int32_t level) override;

    // Set by the owner.
    void SetMode(SmartResizeMode mode);
    void SetHost(InterfaceView* host);
    void SetWindowTarget(InterfaceView* target);
    // Hands the parameters received to the window target; -1 without either.
    ResultCode ResendWindowParams();

    // Base hooks.
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;
    ResultCode Transform(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode CommitOutputType() override;
    ResultCode OnFormatsChanged() override;
    int32_t IsReady() override;
    int32_t IsIdentity() override;

private:
    // The three values whose change makes a stage reconsider.
    struct Conditions {
        bool host;
        bool flag20;
        bool quality;
        bool operator==(const Conditions&) const = default;
    };

    Conditions CurrentConditions();
    bool HostCondition();
    // Rebuilds the configuration when something changed; the output type push's result.
    ResultCode Reconfigure(VideoFormatInterface* newType);
    void ConfigureRotation();
    void ConfigureScaling(const Conditions& now);
    // Crops to `crop` and leaves the rest to the renderer.
    void PassUnscaled(const Rect& crop);
    bool SetUpScalers(const Rect& crop);
    ResultCode PassOn(bool pushType);
    VideoConverterInterface* ChosenScaler() const;

    const SmartResizeStage stage_;
    QuellarPtr<DirectScreenAccessInterface> directScreen_;
    VideoWindowParams requested_ {};
    VideoWindowParams applied_ {};
    VideoWindowParams output_ {};
    bool received_ = false;
    bool dirty_ = false;
    uint8_t qualityFlag_ = 0;
    Conditions last_ {};
    QuellarPtr<> host_;
    SmartResizeMode mode_ = 2;
    Rect geometrySource_ {};
    Rect geometryDestination_ {};
    QuellarPtr<TransformFilterInterface> nextStage_;
    QuellarPtr<VideoWindowInterface> windowTarget_;
    QuellarPtr<VideoFormatInterface> lastInputType_;
    QuellarPtr<VideoConverterInterface> rotator_;
    QuellarPtr<VideoConverterInterface> converter_;
    QuellarPtr<YV12ResizerInterface> nearestScaler_;
    QuellarPtr<YV12ResizerInterface> qualityScaler_;
    QuellarPtr<VideoFormatInterface> scalerInputType_;
    QuellarPtr<VideoFormatInterface> scalerOutputType_;
    Rect scalerCrop_ {};
    bool qualityChosen_ = false;
};

// Decides, by window and picture size and mode, whether the playback chain crops, scales or turns
// the picture, through three stages the controller inserts in the order reduction, enlargement,
// rotation.
class MediaSmartResizer final
    : public ObjectBase
    , public SmartResizerInterface
    , public LargeFrameQueryInterface
    , public QualityResourceInterface
    , public ClassInfoView<"MediaSmartResizer", SmartResizerInterface::kId> {
public:
    MediaSmartResizer();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetWindowValue(int32_t, int32_t) override { return Result::Ok; }
    ResultCode SetWindowParams(const VideoWindowParams* params) override;
    ResultCode SetMode(SmartResizeMode mode) override;
    // The reduction, enlargement and rotation stages.
    QuellarPtr<>& GetStage0(QuellarPtr<>& out) override { return StageView(out, reduction_); }
    QuellarPtr<>& GetStage1(QuellarPtr<>& out) override { return StageView(out, enlargement_); }
    QuellarPtr<>& GetStage2(QuellarPtr<>& out) override { return StageView(out, rotation_); }
    // The host is asked through its overlay control view (1155) whether an overlay is in use.
    ResultCode SetHost(InterfaceView* host) override;
    ResultCode SetWindowTarget(InterfaceView* target) override;
    ResultCode ResendWindowParams() override;

    int32_t IsLargeFrame(int32_t width, int32_t height) override { return width >= 480 && height >= 240 ? 1 : 0; }
    ResultCode SetQualityFlag(int32_t level) override;

private:
    static QuellarPtr<>& StageView(QuellarPtr<>& out, const QuellarPtr<TransformFilterInterface>& stage);
    template<class F>
    void ForEachStage(F&& f)
    {
        for (TransformFilterInterface* view : {reduction_.get(), enlargement_.get(), rotation_.get()})
            if (view)
                f(*MediaSmartResizerFilter::Of(view));
    }

    QuellarPtr<TransformFilterInterface> rotation_;
    QuellarPtr<TransformFilterInterface> enlargement_;
    QuellarPtr<TransformFilterInterface> reduction_;
};

} // namespace quellar
