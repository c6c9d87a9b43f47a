/*
 * Joins one decoded stream to the next node and settles, at a type change, whether samples pass
 * through a converter. SetInputType runs ChangeType under the lock to update the converter and
 * type members, then ChooseReceiver derives receiver_ and receiverEx_ from them. Receive, Request2
 * and Request4 copy the cached pointer under the lock and call through it outside. Connect and
 * SetConversionFlags belong before BuildConverter, which settles the type, lets the next node join
 * through ConnectOutput and joins the upstream last. Replaced objects collect in a
 * DeferredReleases declared ahead of the lock guard, so it is destroyed after the lock is
 * released.
 */
#include "media/convert/MediaConverterManager.h"

#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/text/CodePage.h"
#include "kernel/text/StringFunctions.h"
#include "media/stage/LogScope.h"
#include "media/stage/OutputPath.h"
#include "media/types/FormatBlocks.h"

#include <utility>

namespace quellar {

namespace {

// Answer of ChangeType for a major type that is neither video, audio nor side stream; a format
// that yields no media type at all gives Result::Failed instead.
constexpr ResultCode kUnknownMajorType = -30;

// Writes the type change's description line while the log is enabled.
void LogTypeDescription(MediaOpsInterface* ops, MediaFormatInterface* type)
{
    // The logger is asked first, so that with logging disabled no description is built at all.
    const auto logger = Create<LoggerInterface>();
    if (!logger || logger->IsDisabled() != 0)
        return;
    UStringPtr description;
    ops->Describe(description, type);
    UStringPtr prefix;
    UString::FromLiteral(prefix, u"[Converter] Type: ");
    UStringPtr line;
    // Without a description, line stays null and the prefix is logged alone.
    if (description)
        UString::Concat(line, prefix->text(), prefix->length(), description->text(), description->length());
    logger->Log(line ? line.get() : prefix.get());
}

// Gives the T view of an object held as a plain reference, such as converter_. The result is null
// when the view is not there, so callers test it before use.
template<class T>
QuellarPtr<T> ViewOf(const QuellarPtr<>& object)
{
    return QueryAs<T>(object);
}

} // namespace

// hwInfo_ may stay null: TryHardwarePath then finds no capability and conversion is tried. The
// other three services are used without checks in several methods, so the owner must see
// IsComplete() answer true before it builds the stage.
MediaConverterManager::MediaConverterManager()
    : ConverterStageInterface(ownRefBlock())
    , MediaOutputConnectInterface(ownRefBlock())
    , MediaOutputTypeInterface(ownRefBlock())
    , MediaTransConnectInterface(ownRefBlock())
    , MediaReceiverExInterface(ownRefBlock())
    , PreferredMediaTypeInterface(ownRefBlock())
    , FilterSourceInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , hwInfo_(Create<HWDecodingInfoInterface>())
    , mediaOps_(Create<MediaOpsInterface>())
    , typeConstructor_(Create<MediaTypeConstructorInterface>())
    , dsTypes_(Create<DSTypeConstructorInterface>())
{
}

// The class has several interface bases, each with its own pointer, so each id must be cast to the
// base that declares it. A plain receiver id is answered with the extended receiver view, and the
// filter and stage ids share the main view.
InterfaceView* MediaConverterManager::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case MediaFilterInterface::kId:
    case MediaStageInterface::kId:
    case ConverterStageInterface::kId:
        return static_cast<ConverterStageInterface*>(this);
    case MediaOutputConnectInterface::kId:
    case MediaOutputConnectInterface::kAltId:
        return static_cast<MediaOutputConnectInterface*>(this);
    case MediaOutputTypeInterface::kId:
        return static_cast<MediaOutputTypeInterface*>(this);
    case MediaTransConnectInterface::kId:
        return static_cast<MediaTransConnectInterface*>(this);
    case MediaReceiverInterface::kId:
    case MediaReceiverExInterface::kId:
    case MediaNodeInterface::kId:
        return static_cast<MediaReceiverExInterface*>(this);
    case PreferredMediaTypeInterface::kId:
        return static_cast<PreferredMediaTypeInterface*>(this);
    case FilterSourceInterface::kId:
        return static_cast<FilterSourceInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode MediaConverterManager::SetInputType(MediaFormatInterface* type)
{
    LogScope scope;
    LogScopeBegin(&scope, "[Converter] Dynamic Type Changing..", "[Converter] Dynamic Type Changed", nullptr);
    ResultCode result;
    {
        // Declared before the guard and therefore destroyed after it: replaced converters, types
        // and receivers are let go once the lock is free, so their teardown cannot call back into
        // a locked stage.
        DeferredReleases dropped;
        ObjectLock guard(lock());
        if (mediaOps_)
            LogTypeDescription(mediaOps_.get(), type);
        result = ChangeType(type, dropped);
        // Runs after a failed change too, because ChangeType may have replaced members before it
        // failed and receiver_ must agree with them.
        ChooseReceiver(dropped);
    }
    LogScopeEnd(&scope);
    return result;
}

// Tries the hardware path first and converts by major type only when that is refused. A negative
// result leaves no current type and no converter, so GetOutputType then answers null.
ResultCode MediaConverterManager::ChangeType(MediaFormatInterface* type, DeferredReleases& dropped)
{
    if (TryHardwarePath(type) >= 0) {
        dropped.Add(std::move(converter_));
        SetCurrentType(type, dropped);
        return Result::Ok;
    }
    // A refused capability is dropped, so the next type change looks one up afresh instead of
    // reusing it.
    dropped.Add(std::move(hwPath_));

    ResultCode result = Result::Failed;
    QuellarPtr<MediaTypeInterface> mediaType;
    if (dsTypes_ && type)
        dsTypes_->ToMediaType(mediaType, type);
    if (mediaType) {
        const Guid major = mediaType->GetRecord()->majortype;
        if (major == MediaGuids::MajorVideo) {
            result = ConvertVideo(type, dropped);
        } else if (major == MediaGuids::MajorAudio) {
            // Audio goes to ConvertAudio even when it is PCM already; only noAudioConversion_ or a
            // converter that cannot be created lets it through as it is.
            result = ConvertAudio(type, dropped);
        } else if (major == MediaGuids::SideStreamMajorType) {
            dropped.Add(std::move(converter_));
            SetCurrentType(type, dropped);
            result = Result::Ok;
        } else {
            result = kUnknownMajorType;
        }
    }
    if (result < 0) {
        // The previous converter's input stays the receiver until the stage is rebuilt.
        dropped.Add(std::move(currentType_));
        dropped.Add(std::move(converter_));
    }
    return result;
}

// A capability found earlier is kept and not looked up again for a new type; the next node's
// answer alone then decides. When it refuses, ChangeType drops the capability and falls back to
// conversion.
ResultCode MediaConverterManager::TryHardwarePath(MediaFormatInterface* type)
{
    if (!hwPath_) {
        QuellarPtr<HWCapabilityInterface> capability;
        if (hwInfo_)
            hwInfo_->FindCapability(capability, type);
        if (!capability)
            return Result::Failed;
        hwPath_ = std::move(capability);
    }
    return TellDownstream(type);
}

// Succeeds when no next node is connected, which is the normal state while the stage is being
// built: the type is settled first and the next node joins later.
ResultCode MediaConverterManager::TellDownstream(MediaFormatInterface* type)
{
    return downstream_ ? downstream_->SetInputType(type) : Result::Ok;
}

// Takes the converter out before asking the next node, and records the type only if that node
// accepts it. After a refusal ChangeType clears the old type as well.
ResultCode MediaConverterManager::PassUnconverted(MediaFormatInterface* type, DeferredReleases& dropped)
{
    dropped.Add(std::move(converter_));
    dropped.Add(std::move(converterInput_));
    const ResultCode result = TellDownstream(type);
    if (result >= 0)
        SetCurrentType(type, dropped);
    return result;
}

// Picks the first offered output type that is raw video and that the converter accepts. If three
// types are offered, the first is not raw and the second is refused, the third is used.
ResultCode MediaConverterManager::ConvertVideo(MediaFormatInterface* type, DeferredReleases& dropped)
{
    QuellarPtr<VideoFormatInterface> raw;
    typeConstructor_->GetVideoFormat(raw, type);
    // A type that yields a video format here is already raw and needs no converter; the noVideo
    // flag forces the same route for types that are not.
    if (raw || noVideoConversion_)
        return PassUnconverted(type, dropped);

    // Reuses the present converter only if it answers the raw video id; a PCM converter left from
    // an earlier audio type fails that test and is replaced by a new one.
    QuellarPtr<> converter = converter_;
    if (!converter || !converter->QueryInterface(ConverterIds::RawVideo))
        converter = Create<InterfaceView>(ConverterIds::RawVideo);
    const auto input = ViewOf<MediaReceiverInterface>(converter);
    const auto outputTypes = ViewOf<MediaOutputTypeInterface>(converter);
    // The input type must be set before the output types are read, since what the converter offers
    // is asked for this input.
    if (!input || !outputTypes || input->SetInputType(type) < 0)
        return Result::Failed;

    QuellarPtr<QuellarSmartArray> offered;
    outputTypes->GetOutputTypes(offered);
    const int32_t count = offered ? static_cast<SmartCountInterface*>(offered.get())->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> element;
        offered->GetAt(element, i);
        const auto candidate = ViewOf<MediaFormatInterface>(element);
        QuellarPtr<VideoFormatInterface> candidateRaw;
        if (candidate)
            typeConstructor_->GetVideoFormat(candidateRaw, candidate.get());
        if (!candidateRaw || outputTypes->SetOutputType(candidate.get()) < 0)
            continue;
        SetCurrentType(type, dropped);
        // From here on converter is moved from, which is why the lines below go through
        // converter_.
        UseConverter(std::move(converter), dropped);
        if (!downstream_)
            return Result::Ok;
        if (const auto output = ViewOf<MediaOutputConnectInterface>(converter_))
            output->ConnectOutput(downstream_.get());
        // The next node is told the converter's output type, not the incoming one. Its refusal is
        // returned as it is; the remaining offered types are not tried.
        return downstream_->SetInputType(candidate.get());
    }
    return Result::Failed;
}

// Builds the 16-bit counterpart of a wave format, keeping rate, channel count and speaker layout.
// For example, 48000 Hz, 6 channels, 24 bits in the extensible form gives 48000, 6, 16 and the
// source's channel mask. The result is null when the type has no wave format.
QuellarPtr<AudioFormatInterface> MediaConverterManager::PcmOutputType(MediaTypeInterface* type)
{
    QuellarPtr<AudioFormatInterface> description;
    const uint8_t* wave = nullptr;
    if (mediaOps_->GetWaveFormat(&wave, type->GetRecord()) < 0)
        return description;
    AudioFormatRecord pcm {};
    pcm.samplesPerSec = LE::U32(wave + Wfx::SamplesPerSec);
    pcm.channels = LE::U16(wave + Wfx::Channels);
    pcm.bitsPerSample = 16;
    pcm.blockAlign = 0;
    // Only the extensible form carries a channel mask; in a shorter wave format that offset may
    // lie past the end of the data, so the mask stays 0.
    pcm.channelMask = LE::U16(wave + Wfx::FormatTag) == kWaveTagExtensible ? LE::U32(wave + Wfx::ChannelMask) : 0;
    typeConstructor_->NewAudioFormat(description, &pcm);
    return description;
}

// Makes a new PCM converter for each type instead of reusing the old one, and puts it into the
// members only after every step has succeeded. The early returns thus leave the members alone, and
// ChangeType does the clearing.
ResultCode MediaConverterManager::ConvertAudio(MediaFormatInterface* type, DeferredReleases& dropped)
{
    QuellarPtr<> converter;
    if (!noAudioConversion_)
        converter = Create<InterfaceView>(ConverterIds::RawPcm);
    if (!converter) {
        dropped.Add(std::move(converter_));
        const ResultCode result = TellDownstream(type);
        if (result >= 0)
            SetCurrentType(type, dropped);
        return result;
    }

    const auto input = ViewOf<MediaReceiverInterface>(converter);
    const auto outputTypes = ViewOf<MediaOutputTypeInterface>(converter);
    const auto output = ViewOf<MediaOutputConnectInterface>(converter);
    if (!input || !outputTypes || !output)
        return Result::Failed;
    ResultCode result = input->SetInputType(type);
    if (result < 0)
        return result;
    QuellarPtr<MediaTypeInterface> mediaType;
    dsTypes_->ToMediaType(mediaType, type);
    const QuellarPtr<AudioFormatInterface> pcm = PcmOutputType(mediaType.get());
    if (!pcm)
        return Result::Failed;
    result = outputTypes->SetOutputType(pcm.get());
    if (result < 0)
        return result;
    // While the stage is being built the next node has not connected yet; ConnectOutput joins
    // the converter to it then.
    if (downstream_) {
        result = output->ConnectOutput(downstream_.get());
        if (result < 0)
            return result;
    }
    UseConverter(std::move(converter), dropped);
    SetCurrentType(type, dropped);
    return result;
}

// Swaps in the converter together with its receiver view, so that converter_ and converterInput_
// name the same object. The view is taken first, since the swap leaves the old converter in the
// parameter.
void MediaConverterManager::UseConverter(QuellarPtr<> converter, DeferredReleases& dropped)
{
    QuellarPtr<MediaReceiverInterface> input = ViewOf<MediaReceiverInterface>(converter);
    std::swap(converter, converter_);
    std::swap(input, converterInput_);
    dropped.Add(std::move(converter));
    dropped.Add(std::move(input));
}

void MediaConverterManager::SetCurrentType(MediaFormatInterface* type, DeferredReleases& dropped)
{
    QuellarPtr<MediaFormatInterface> kept(type);
    std::swap(kept, currentType_);
    dropped.Add(std::move(kept));
}

// A converter's input comes before the next node; with neither, receiver_ is null and Receive
// fails. Call it after any change to converterInput_ or downstream_, or samples keep going to the
// old target.
void MediaConverterManager::ChooseReceiver(DeferredReleases& dropped)
{
    QuellarPtr<MediaReceiverInterface> receiver = converterInput_ ? converterInput_ : downstream_;
    QuellarPtr<MediaReceiverExInterface> receiverEx = QueryAs<MediaReceiverExInterface>(receiver);
    std::swap(receiver, receiver_);
    std::swap(receiverEx, receiverEx_);
    dropped.Add(std::move(receiver));
    dropped.Add(std::move(receiverEx));
}

ResultCode MediaConverterManager::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    QuellarPtr<MediaReceiverInterface> receiver;
    {
        ObjectLock guard(lock());
        // The local reference keeps the receiver alive if another thread changes the type during
        // the call. Such a sample may still reach the previous receiver after the switch.
        receiver = receiver_;
    }
    return receiver ? receiver->Receive(data, size, start, flags) : Result::Failed;
}

ResultCode MediaConverterManager::Flush()
{
    // Unlike Receive, this keeps the lock during the call, so the receiver cannot be switched in
    // the middle of a flush.
    ObjectLock guard(lock());
    return receiver_ ? receiver_->Flush() : Result::Failed;
}

ResultCode MediaConverterManager::Disconnect()
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    // Moving the pointer out empties downstream_, so a second Disconnect skips this block and does
    // not remove the stream twice.
    if (QuellarPtr<MediaReceiverInterface> downstream = std::move(downstream_)) {
        // The next node knows its stage by the stage's output view.
        const auto stage = QueryAs<MediaOutputConnectInterface>(downstream);
        if (nextNode_ && stage)
            nextNode_->RemoveStream(stage.get());
        downstream->Disconnect();
        dropped.Add(std::move(downstream));
    }
    dropped.Add(std::move(converterInput_));
    ChooseReceiver(dropped);
    // Callers ignore the answer; the stage has always given -1 here.
    return Result::Failed;
}

// Needs a next node from Connect and a non-null upstream, otherwise it fails without touching
// anything. Each step runs only if the one before succeeded, so the upstream gets this stage as
// its output only after the next node has accepted the stream.
ResultCode MediaConverterManager::BuildConverter(MediaOutputConnectInterface* upstream)
{
    int32_t result = Result::Failed;
    LogScope scope;
    LogScopeBegin(&scope, "[Playback] Converting..", "[Playback] Converted: ", &result);
    {
        DeferredReleases dropped;
        ObjectLock guard(lock());
        if (nextNode_ && upstream) {
            // Held only for the length of the build, so that GetFilter can reach the upstream's
            // filter while types are being negotiated.
            pendingUpstream_ = QuellarPtr<MediaOutputConnectInterface>(upstream);
            auto* self = static_cast<MediaReceiverExInterface*>(this);
            result = mediaOps_->ConnectWithOfferedTypes(upstream, self, nullptr);
            if (result >= 0)
                result = nextNode_->AddStream(this);
            if (result >= 0)
                result = upstream->ConnectOutput(self);
            if (result < 0) {
                dropped.Add(std::move(downstream_));
                ChooseReceiver(dropped);
            }
            dropped.Add(std::move(pendingUpstream_));
        }
    }
    LogScopeEnd(&scope);
    return result;
}

QuellarPtr<>& MediaConverterManager::GetConverter(QuellarPtr<>& out)
{
    // Cleared before locking, so that releasing whatever the caller passed in does not happen
    // under the lock.
    out = nullptr;
    ObjectLock guard(lock());
    out = converter_;
    return out;
}

// Only stores the flags; they are read at the next type change, so they must be set before
// BuildConverter to affect the first one.
ResultCode MediaConverterManager::SetConversionFlags(uint8_t noVideo, uint8_t noAudio)
{
    ObjectLock guard(lock());
    noVideoConversion_ = noVideo;
    noAudioConversion_ = noAudio;
    return Result::Ok;
}

// Hands out a counted copy, so Request2 and Request4 can call the receiver without holding the
// lock. It is null when the receiver lacks the extended view, and both then answer as not
// implemented.
QuellarPtr<MediaReceiverExInterface> MediaConverterManager::ReceiverEx()
{
    ObjectLock guard(lock());
    return receiverEx_;
}

ResultCode MediaConverterManager::Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags)
{
    const auto receiverEx = ReceiverEx();
    return receiverEx ? receiverEx->Request4(outBuffer, size, start, flags) : NotImplementedStub();
}

ResultCode MediaConverterManager::Request2(int32_t* first, int32_t* second)
{
    const auto receiverEx = ReceiverEx();
    return receiverEx ? receiverEx->Request2(first, second) : NotImplementedStub();
}

// Called when the next node joins. An existing converter is connected to it as well; if that
// fails, the new downstream is dropped again, so the stage does not keep a next node its converter
// cannot feed.
ResultCode MediaConverterManager::ConnectOutput(MediaReceiverInterface* downstream)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    QuellarPtr<MediaReceiverInterface> kept(downstream);
    std::swap(kept, downstream_);
    dropped.Add(std::move(kept));
    ResultCode result = Result::Ok;
    if (const auto output = ViewOf<MediaOutputConnectInterface>(converter_)) {
        result = output->ConnectOutput(downstream);
        if (result < 0)
            dropped.Add(std::move(downstream_));
    }
    ChooseReceiver(dropped);
    return result;
}

QuellarPtr<MediaFormatInterface>& MediaConverterManager::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    // With a converter the stream leaves in the converter's type; without one it leaves as it came
    // in, so the input type is the answer.
    if (const auto outputTypes = ViewOf<MediaOutputTypeInterface>(converter_))
        return outputTypes->GetOutputType(out);
    out = currentType_;
    return out;
}

ResultCode MediaConverterManager::SetOutputType(MediaFormatInterface* type)
{
    ObjectLock guard(lock());
    if (const auto outputTypes = ViewOf<MediaOutputTypeInterface>(converter_))
        return outputTypes->SetOutputType(type);
    // Without a converter the output cannot be changed, so the request is only compared with the
    // current type.
    return mediaOps_->CompareFormats(currentType_.get(), type);
}

// Offers at most one type, the present output type. The array is empty while there is none.
QuellarPtr<QuellarSmartArray>& MediaConverterManager::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    QuellarPtr<MediaFormatInterface> type;
    GetOutputType(type);
    if (out && type)
        out->Add(type.get());
    return out;
}

ResultCode MediaConverterManager::Connect(InterfaceView* nextNode)
{
    // A node without the MediaTransNodeInterface view is stored as null, and BuildConverter then
    // fails.
    ReplaceLocked(lock(), nextNode_, QueryAs<MediaTransNodeInterface>(nextNode));
    return Result::Ok;
}

QuellarPtr<MediaFormatInterface>& MediaConverterManager::GetPreferredType(QuellarPtr<MediaFormatInterface>& out,
    MediaFormatInterface* offered)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (const auto preferring = QueryAs<PreferredMediaTypeInterface>(receiver_))
        preferring->GetPreferredType(out, offered);
    return out;
}

ResultCode MediaConverterManager::GetFilter(QuellarPtr<>& out, uint8_t* front)
{
    out = nullptr;
    ObjectLock guard(lock());
    // Answers only during BuildConverter, since pendingUpstream_ is empty at other times.
    if (const auto source = QueryAs<FilterSourceInterface>(pendingUpstream_))
        return source->GetFilter(out, front);
    return Result::Failed;
}

QuellarPtr<QuellarUString>& MediaConverterManager::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    return out;
}

} // namespace quellar
