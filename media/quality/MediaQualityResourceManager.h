#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/stage/MediaPositionInterfaces.h"

namespace quellar {

// Interface 622: work whose cost can be cut. Flag 1 is full quality, 0 asks to save time.
class QualityResourceInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 622;

    virtual ResultCode SetQualityFlag(int32_t full) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~QualityResourceInterface() = default;
};

// Interface 623: trades picture quality for processing time while video plays.
class QualityManagerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 623;

    // Appends to list the 622 view of every element the enumerator yields that has one.
    virtual ResultCode CollectResources(QuellarSmartArray* list, EnumeratorInterface* enumerator) = 0;
    // Index order is the order in which resources are switched to economy.
    virtual ResultCode SetResources(QuellarSmartArray* list) = 0;
    // Null stops the automatic updates until a new source is set.
    virtual ResultCode SetLoadSource(FrameDropAdvisorInterface* source) = 0;
    virtual ResultCode Update() = 0;
    // 0 to 256 fixes the quality (256 = full); negative returns to automatic.
    virtual ResultCode SetManualQuality(int32_t quality) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~QualityManagerInterface() = default;
};

// Smooths the lateness a video output reports into a load average, turns it into a level from 0
// to the number of resources, and puts the first `level` resources in economy. A rising level is
// applied once it has stood for 0.25 s, a falling one after 4 s, so that a passing spike neither
// degrades the picture nor makes it flicker between qualities.
class MediaQualityResourceManager final
    : public LockableObjectBase
    , public QualityManagerInterface
    , public ClassInfoView<"MediaQualityResourceManager", QualityManagerInterface::kId> {
public:
    static constexpr Ticks kRaiseDelay = 2'500'000;
    static constexpr Ticks kLowerDelay = 40'000'000;

    MediaQualityResourceManager();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode CollectResources(QuellarSmartArray* list, EnumeratorInterface* enumerator) override;
    ResultCode SetResources(QuellarSmartArray* list) override;
    ResultCode SetLoadSource(FrameDropAdvisorInterface* source) override;
    ResultCode Update() override;
    ResultCode SetManualQuality(int32_t quality) override;

private:
    void ApplyLevel(int32_t level);

    int32_t loadAverage_ = 0;
    int32_t computedLevel_ = -1;
    int32_t appliedLevel_ = -1;
    Ticks levelChangeTime_ = INT64_MIN;
    QuellarPtr<FrameDropAdvisorInterface> loadSource_;
    QuellarPtr<QuellarSmartArray> resources_;
    int32_t manualQuality_ = -1;
};

} // namespace quellar
