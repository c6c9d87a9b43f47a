/*
 * Picks a converter that accepts the media type, and the receiver if there is one, and relays
 * samples and queries to it. SetInputType and ConnectOutput first offer a change to the current
 * converter and run FindConverter only when that fails. The type has to come before the receiver:
 * while no converter has been found, ConnectOutput fails and does not remember the receiver. Both
 * hold the lock throughout, as do Flush and Disconnect, whereas the relayed samples, requests and
 * queries fetch a reference through converter() and run without it.
 */
#include "mediaproc/audio/RAWConvManager.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "mediaproc/convert/StatusText.h"

#include <utility>

namespace quellar {

RAWConvManager::RAWConvManager()
    : RAWConvManagerInterface(ownRefBlock())
    , MediaOutputConnectInterface(ownRefBlock())
    , MediaOutputTypeInterface(ownRefBlock())
    , MediaReceiverExInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* RAWConvManager::QueryInterface(InterfaceId id)
{
    switch (id) {
    case RAWConvManagerInterface::kId:
    case RawConverterInterface::kId:
    case MediaInterfaceIds::MediaFilter:
    case MediaInterfaceIds::MediaFilterObject:
    case kAnyInterfaceId:
        return static_cast<RAWConvManagerInterface*>(this);
    case MediaOutputConnectInterface::kId:
    case MediaOutputConnectInterface::kAltId:
        return static_cast<MediaOutputConnectInterface*>(this);
    case MediaOutputTypeInterface::kId:
        return static_cast<MediaOutputTypeInterface*>(this);
    case MediaReceiverInterface::kId:
    case MediaNodeInterface::kId:
    case MediaReceiverExInterface::kId:
        return static_cast<MediaReceiverExInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Asks Create for candidates by rising index; the first to accept the type, and to connect when a
// receiver is given, wins. A null from Create ends the search, and *result then holds the last
// refusal, or Failed if there was no candidate.
QuellarPtr<RawConverterInterface> RAWConvManager::FindConverter(MediaFormatInterface* type,
    MediaReceiverInterface* receiver, ResultCode* result)
{
    *result = Result::Failed;
    if (!type)
        return {};
    for (int32_t index = 0;; ++index) {
        QuellarPtr<RawConverterInterface> candidate = Create<RawConverterInterface>(RawConverterInterface::kId, index);
        if (!candidate)
            return {};
        *result = candidate->SetInputType(type);
        if (*result >= 0 && receiver) {
            auto connect = QueryAs<MediaOutputConnectInterface>(candidate.get());
            *result = connect ? connect->ConnectOutput(receiver) : Result::Failed;
        }
        if (*result >= 0)
            return candidate;
    }
}

QuellarPtr<RawConverterInterface> RAWConvManager::converter()
{
    ObjectLock guard(lock());
    return converter_;
}

ResultCode RAWConvManager::SetInputType(MediaFormatInterface* type)
{
    // These three are declared before the guard, so the references given up here are released
    // after the lock.
    QuellarPtr<MediaFormatInterface> incoming(type);
    QuellarPtr<MediaFormatInterface> forgotten;
    QuellarPtr<RawConverterInterface> replaced;
    ObjectLock guard(lock());
    forgotten = std::move(inputType_);
    // A null type fails and clears inputType_, but the converter stays.
    if (!type)
        return Result::Failed;
    if (converter_) {
        const ResultCode kept = converter_->SetInputType(type);
        if (kept >= 0) {
            inputType_ = std::move(incoming);
            return kept;
        }
    }
    ResultCode result = Result::Failed;
    QuellarPtr<RawConverterInterface> found = FindConverter(type, downstream_.get(), &result);
    // A failed search drops the converter as well: it has just refused this type, so no samples
    // may reach it.
    replaced = std::exchange(converter_, std::move(found));
    if (!converter_)
        return result;
    inputType_ = std::move(incoming);
    return Result::Ok;
}

ResultCode RAWConvManager::ConnectOutput(MediaReceiverInterface* receiver)
{
    QuellarPtr<MediaReceiverInterface> incoming(receiver);
    QuellarPtr<MediaReceiverInterface> forgotten;
    QuellarPtr<RawConverterInterface> replaced;
    ObjectLock guard(lock());
    forgotten = std::move(downstream_);
    // Null only forgets the receiver and counts as success.
    if (!receiver)
        return Result::Ok;
    if (auto connect = QueryAs<MediaOutputConnectInterface>(converter_.get())) {
        const ResultCode kept = connect->ConnectOutput(receiver);
        if (kept >= 0) {
            downstream_ = std::move(incoming);
            return kept;
        }
    }
    ResultCode result = Result::Failed;
    // Unlike in SetInputType, a failed search keeps the current converter. downstream_ stays
    // empty, so a later search by type asks for no connection.
    QuellarPtr<RawConverterInterface> found = FindConverter(inputType_.get(), receiver, &result);
    if (!found)
        return result;
    replaced = std::exchange(converter_, std::move(found));
    downstream_ = std::move(incoming);
    return Result::Ok;
}

ResultCode RAWConvManager::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    // The local reference keeps the converter alive if another thread replaces it meanwhile; this
    // sample then still goes to the old one.
    auto current = converter();
    return current ? current->Receive(data, size, start, flags) : Result::Failed;
}

ResultCode RAWConvManager::Flush()
{
    // The lock keeps the converter from being replaced during the call, but a sample already
    // inside the converter is not waited for.
    ObjectLock guard(lock());
    return converter_ ? converter_->Flush() : Result::Failed;
}

ResultCode RAWConvManager::Disconnect()
{
    ObjectLock guard(lock());
    return converter_ ? converter_->Disconnect() : Result::Failed;
}

QuellarPtr<RawConverterInterface>& RAWConvManager::GetConverter(QuellarPtr<RawConverterInterface>& out)
{
    out = converter();
    return out;
}

QuellarPtr<MediaFormatInterface>& RAWConvManager::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    // Cleared first, so the caller gets null when there is no converter or it offers no output
    // type interface.
    out = nullptr;
    if (auto types = QueryAs<MediaOutputTypeInterface>(converter().get()))
        types->GetOutputType(out);
    return out;
}

ResultCode RAWConvManager::SetOutputType(MediaFormatInterface* type)
{
    auto types = QueryAs<MediaOutputTypeInterface>(converter().get());
    return types ? types->SetOutputType(type) : Result::Failed;
}

QuellarPtr<QuellarSmartArray>& RAWConvManager::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    if (auto types = QueryAs<MediaOutputTypeInterface>(converter().get()))
        types->GetOutputTypes(out);
    return out;
}

ResultCode RAWConvManager::Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags)
{
    // Only a converter that is itself a MediaReceiverExInterface can lend a buffer; with others
    // the caller gets null and Failed.
    outBuffer = nullptr;
    auto ex = QueryAs<MediaReceiverExInterface>(converter().get());
    return ex ? ex->Request4(outBuffer, size, start, flags) : Result::Failed;
}

ResultCode RAWConvManager::Request2(int32_t* first, int32_t* second)
{
    auto ex = QueryAs<MediaReceiverExInterface>(converter().get());
    return ex ? ex->Request2(first, second) : Result::Failed;
}

QuellarPtr<QuellarUString>& RAWConvManager::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    auto current = converter();
    // Without a converter the caller gets null, not an empty string.
    if (!current)
        return out;
    QuellarUStringBuilder text;
    AppendWrappedStage(text, current.get());
    return text.ToUString(out);
}

} // namespace quellar
