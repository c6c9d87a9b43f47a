/*
 * Puts one converter stage behind the raw converter interface: the constructor pairs an adapter
 * with a converter manager, and later calls go to that adapter. Input type, samples, flush and
 * disconnect use the adapter's own interface, while the output side is reached by querying the
 * adapter for the matching view on each call. Nothing about the negotiation is stored here. If the
 * adapter could not be made, those forwarding calls answer Failed.
 */
#include "mediaproc/convert/SVC_RAW.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "mediaproc/convert/StatusText.h"

namespace quellar {

SVC_RAW::SVC_RAW()
    : RawConverterInterface(ownRefBlock())
    , MediaOutputConnectInterface(ownRefBlock())
    , MediaOutputTypeInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , adapter_(Create<SVCAdapterInterface>())
{
    // The manager lives in a temporary that ends with this statement, so afterwards this class
    // reaches it only through the adapter.
    if (adapter_)
        adapter_->SetConverter(Create<SVCManagerInterface>().get());
}

InterfaceView* SVC_RAW::QueryInterface(InterfaceId id)
{
    // Several bases convert to InterfaceView, so each cast names which one is handed out;
    // kAnyInterfaceId gets the raw converter view.
    switch (id) {
    case RawConverterInterface::kId:
    case MediaInterfaceIds::MediaFilterObject:
    case MediaInterfaceIds::MediaFilter:
    case MediaReceiverInterface::kId:
    case MediaNodeInterface::kId:
    case kAnyInterfaceId:
        return static_cast<RawConverterInterface*>(this);
    case MediaOutputConnectInterface::kId:
    case MediaOutputConnectInterface::kAltId:
        return static_cast<MediaOutputConnectInterface*>(this);
    case MediaOutputTypeInterface::kId:
        return static_cast<MediaOutputTypeInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode SVC_RAW::SetInputType(MediaFormatInterface* type)
{
    return adapter_ ? adapter_->SetInputType(type) : Result::Failed;
}

ResultCode SVC_RAW::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    return adapter_ ? adapter_->Receive(data, size, start, flags) : Result::Failed;
}

ResultCode SVC_RAW::Flush()
{
    return adapter_ ? adapter_->Flush() : Result::Failed;
}

ResultCode SVC_RAW::Disconnect()
{
    return adapter_ ? adapter_->Disconnect() : Result::Failed;
}

ResultCode SVC_RAW::ConnectOutput(MediaReceiverInterface* next)
{
    auto connect = QueryAs<MediaOutputConnectInterface>(adapter_.get());
    return connect ? connect->ConnectOutput(next) : Result::Failed;
}

QuellarPtr<MediaFormatInterface>& SVC_RAW::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    // Cleared first, so a type left in out by the caller does not survive when the adapter has no
    // output type view.
    out = nullptr;
    if (auto types = QueryAs<MediaOutputTypeInterface>(adapter_.get()))
        types->GetOutputType(out);
    return out;
}

ResultCode SVC_RAW::SetOutputType(MediaFormatInterface* type)
{
    auto types = QueryAs<MediaOutputTypeInterface>(adapter_.get());
    // A missing view answers NotConfigured here but Failed in ConnectOutput.
    return types ? types->SetOutputType(type) : Result::NotConfigured;
}

QuellarPtr<QuellarSmartArray>& SVC_RAW::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    if (auto types = QueryAs<MediaOutputTypeInterface>(adapter_.get()))
        types->GetOutputTypes(out);
    return out;
}

QuellarPtr<QuellarUString>& SVC_RAW::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    QuellarUStringBuilder text;
    AppendWrappedStage(text, adapter_.get());
    return text.ToUString(out);
}

} // namespace quellar
