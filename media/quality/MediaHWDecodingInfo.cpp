/*
 * Keeps an ordered list of renderer capabilities and finds the first one that accepts a media
 * type. The constructor fills the list with renderers created by class name, and AddCapability and
 * RemoveCapability change it later under the object lock. FindCapability holds that lock just long
 * enough to get an enumerator and then questions the entries without it.
 */
#include "media/quality/MediaHWDecodingInfo.h"

#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"

namespace quellar {

namespace {

constexpr InterfaceId kVideoRendererId = 324;
constexpr InterfaceId kWaveOutRendererId = 598;

struct RendererName {
    const char* className;
    InterfaceId id;
};

// The order here is the order of asking: when both video renderers accept a type, DShowRendererV
// is the one returned.
constexpr RendererName kRenderers[] = {
    {"DShowRendererV", kVideoRendererId},
    {"VirtualVideoRenderer", kVideoRendererId},
    {"DShowRendererA", kWaveOutRendererId},
    {"QuartzAMRRenderer", kWaveOutRendererId},
};

} // namespace

MediaHWDecodingInfo::MediaHWDecodingInfo()
    : HWDecodingInfoInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
    LogLine(u"CMediaHWDecodingInfo::CMediaHWDecodingInfo +");
    // The list may stay null when it cannot be created, which is why each method tests it before
    // use.
    CreateInstance(capabilities_);
    for (const RendererName& renderer : kRenderers)
        AddRenderer(renderer.className, renderer.id);
    LogLine(u"CMediaHWDecodingInfo::CMediaHWDecodingInfo -");
}

void MediaHWDecodingInfo::AddRenderer(const char* className, InterfaceId id)
{
    if (!capabilities_)
        return;
    QuellarPtr<> made;
    services()->CreateInstanceByName(made, id, className);
    // The object is first asked for its renderer interface and then for its capability view; one
    // that lacks either is not listed.
    auto capability = QueryAs<HWCapabilityInterface>(QueryAs<InterfaceView>(made, id));
    if (capability)
        capabilities_->Add(capability.get());
}

InterfaceView* MediaHWDecodingInfo::QueryInterface(InterfaceId id)
{
    if (id == HWDecodingInfoInterface::kId || id == kAnyInterfaceId)
        return static_cast<HWDecodingInfoInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode MediaHWDecodingInfo::AddCapability(HWCapabilityInterface* capability)
{
    if (!capability)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    if (!capabilities_)
        return Result::Failed;
    return capabilities_->Add(capability);
}

ResultCode MediaHWDecodingInfo::RemoveCapability(HWCapabilityInterface* capability)
{
    // Held past the lock, so that the list's release of it is never the last one under the lock.
    const QuellarPtr<HWCapabilityInterface> keep(capability);
    ObjectLock guard(lock());
    if (capabilities_ && capability)
        capabilities_->RemoveAll(capability, nullptr);
    // Also the answer when the capability is null or was not listed.
    return Result::Ok;
}

QuellarPtr<HWCapabilityInterface>& MediaHWDecodingInfo::FindCapability(QuellarPtr<HWCapabilityInterface>& out,
    MediaFormatInterface* type)
{
    out = nullptr;
    QuellarPtr<EnumeratorInterface> entries;
    {
        ObjectLock guard(lock());
        if (capabilities_)
            capabilities_->GetEnumerator(entries, 0);
    }
    if (!entries)
        return out;
    // The renderers answer outside the lock, so converter stages on several threads may ask at once.
    while (entries->MoveNext()) {
        InterfaceView* entry = nullptr;
        entries->Current(entry);
        // The cast needs no query, because entries are added solely as HWCapabilityInterface
        // views.
        auto* capability = static_cast<HWCapabilityInterface*>(entry);
        if (capability && capability->CheckInputType(type) >= 0) {
            out.Assign(capability);
            break;
        }
    }
    return out;
}

} // namespace quellar
