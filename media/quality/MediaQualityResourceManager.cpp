/*
 * Turns lateness readings into the number of resources that run in economy. Each automatic Update
 * takes one reading, smooths it, derives a level and lets ApplyLevel set the flags once the level
 * has stood long enough; a manual quality bypasses the reading and the wait. The setters and
 * Update share the object lock, and ApplyLevel relies on its caller holding it. CollectResources
 * works on its arguments alone and takes no lock.
 */
#include "media/quality/MediaQualityResourceManager.h"

#include "kernel/services/QuellarServices.h"

#include <algorithm>
#include <utility>

namespace quellar {

MediaQualityResourceManager::MediaQualityResourceManager()
    : QualityManagerInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* MediaQualityResourceManager::QueryInterface(InterfaceId id)
{
    if (id == QualityManagerInterface::kId || id == kAnyInterfaceId)
        return static_cast<QualityManagerInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode MediaQualityResourceManager::CollectResources(QuellarSmartArray* list, EnumeratorInterface* enumerator)
{
    if (!list || !enumerator)
        return Result::Ok;
    while (enumerator->MoveNext()) {
        InterfaceView* element = nullptr;
        enumerator->Current(element);
        if (!element)
            continue;
        if (InterfaceView* resource = element->QueryInterface(QualityResourceInterface::kId))
            list->Add(resource);
    }
    return Result::Ok;
}

ResultCode MediaQualityResourceManager::SetResources(QuellarSmartArray* list)
{
    // Declared before the guard, so it is destroyed after the unlock: following the swap it holds
    // the old list, whose release then happens outside the lock.
    QuellarPtr<QuellarSmartArray> previous(list);
    ObjectLock guard(lock());
    std::swap(previous, resources_);
    // No computed level is ever -1, so the next automatic Update sees a change and starts the
    // waiting time afresh.
    computedLevel_ = -1;
    levelChangeTime_ = INT64_MIN;
    return Result::Ok;
}

ResultCode MediaQualityResourceManager::SetLoadSource(FrameDropAdvisorInterface* source)
{
    QuellarPtr<FrameDropAdvisorInterface> previous(source);
    ObjectLock guard(lock());
    std::swap(previous, loadSource_);
    loadAverage_ = 0;
    computedLevel_ = -1;
    levelChangeTime_ = INT64_MIN;
    return Result::Ok;
}

ResultCode MediaQualityResourceManager::SetManualQuality(int32_t quality)
{
    ObjectLock guard(lock());
    manualQuality_ = quality;
    return Result::Ok;
}

ResultCode MediaQualityResourceManager::Update()
{
    ObjectLock guard(lock());
    if (!resources_ || !loadSource_)
        return Result::Ok;
    const int32_t count = resources_->Count();
    if (count <= 0)
        return Result::Ok;

    // With 4 resources, quality 128 gives (128 * 4 + 128) / 256 = 2 in economy, 256 gives 0 and 0
    // gives 4. A quality above 256 is clamped to level 0.
    if (manualQuality_ >= 0) {
        // 64-bit: a huge manual quality times a long list must not wrap.
        const int64_t level = ((256 - static_cast<int64_t>(manualQuality_)) * count + 128) / 256;
        ApplyLevel(static_cast<int32_t>(std::clamp<int64_t>(level, 0, count)));
        return Result::Ok;
    }

    DropAdvice advice;
    loadSource_->ShouldDrop(&advice);
    // Each reading weighs 1/32: from an average of 0, a lateness of 320 moves it to 10. The
    // product is taken in 64 bits so that it cannot wrap.
    loadAverage_ = static_cast<int32_t>((static_cast<int64_t>(loadAverage_) * 31 + advice.lateness) / 32);
    // An average of 64 or more puts everything in economy. With 4 resources, 32 gives (128 + 32) /
    // 64 = 2, and 7 still rounds down to 0.
    const int64_t computed = (static_cast<int64_t>(loadAverage_) * count + 32) / 64;
    const int32_t level = static_cast<int32_t>(std::clamp<int64_t>(computed, 0, count));

    // The time restarts at each change of the computed level, so a level that keeps moving is not
    // applied until it settles.
    if (level != computedLevel_) {
        levelChangeTime_ = services()->GetTime();
        computedLevel_ = level;
    }
    if (level == appliedLevel_)
        return Result::Ok;
    const Ticks now = services()->GetTime();
    // The first change time may be the most negative value: the distance is taken without
    // overflow, and anything that far off counts as long past.
    Ticks elapsed = 0;
    if (__builtin_sub_overflow(now, levelChangeTime_, &elapsed) || elapsed == INT64_MIN)
        elapsed = INT64_MAX;
    // The absolute value lets a clock that was set back count as time passed too. INT64_MIN was
    // replaced above because it cannot be negated.
    elapsed = elapsed < 0 ? -elapsed : elapsed;
    if ((elapsed > kRaiseDelay && level > appliedLevel_) || (elapsed > kLowerDelay && level < appliedLevel_))
        ApplyLevel(level);
    return Result::Ok;
}

void MediaQualityResourceManager::ApplyLevel(int32_t level)
{
    if (level == appliedLevel_)
        return;
    appliedLevel_ = level;
    const int32_t count = resources_->Count();
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> element;
        resources_->GetAt(element, i);
        // At level 2 of 4, indexes 0 and 1 get flag 0 and the others flag 1. An element without
        // the resource view is passed over but still takes up an index.
        if (auto resource = QueryAs<QualityResourceInterface>(element))
            resource->SetQualityFlag(i < level ? 0 : 1);
    }
}

} // namespace quellar
