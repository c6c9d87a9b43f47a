/*
 * Picks the first sound output that accepts the given audio type and stands in front of it as an
 * audio renderer itself. Samples enter at `entry_`, which is either the chosen renderer or a PCM
 * converter already connected to it. SetInputType builds or alters that chain under the lock and
 * must succeed before Receive, Flush or Disconnect have anywhere to go. Those calls copy `entry_`
 * under the lock and run without it, while volume, state, flags and position calls skip the
 * converter and ask the renderer with the lock held.
 */
#include "media/playback/MediaAudioRendererManager.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "media/convert/ConverterInterfaces.h"

#include <algorithm>
#include <string>

namespace quellar {

namespace {

// The result code is ignored: the type left in `preferred` is the answer, and an empty one means
// the renderer states no preference, which the callers treat as unusable.
QuellarPtr<MediaFormatInterface> PreferredType(InterfaceView* renderer, MediaFormatInterface* offered)
{
    QuellarPtr<MediaFormatInterface> preferred;
    if (const auto preferring = QueryAs<PreferredMediaTypeInterface>(renderer))
        preferring->GetPreferredType(preferred, offered);
    return preferred;
}

// Gives the converter `input` as its input and `output` as its output type.
ResultCode SetConverterTypes(InterfaceView* converter, MediaFormatInterface* input, MediaFormatInterface* output)
{
    const auto converterInput = QueryAs<MediaReceiverInterface>(converter);
    const auto converterTypes = QueryAs<MediaOutputTypeInterface>(converter);
    if (!converterInput || !converterTypes)
        return Result::Failed;
    // The input goes first, and a refusal there returns before the output type is touched.
    const ResultCode result = converterInput->SetInputType(input);
    return result < 0 ? result : converterTypes->SetOutputType(output);
}

void AppendText(std::u16string& text, const QuellarPtr<QuellarUString>& more)
{
    if (more)
        text.append(more->text(), more->length());
}

} // namespace

MediaAudioRendererManager::MediaAudioRendererManager()
    : AudioRendererInterface(ownRefBlock())
    , MemoryLevelInterface(ownRefBlock())
    , VolumeInterface(ownRefBlock())
    , SoftFlushInterface(ownRefBlock())
    , RendererPositionInterface(ownRefBlock())
    , StreamFlagsInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , mediaOps_(Create<MediaOpsInterface>())
    , typeConstructor_(Create<MediaTypeConstructorInterface>())
{
}

InterfaceView* MediaAudioRendererManager::QueryInterface(InterfaceId id)
{
    switch (id) {
    // The general ids and the receiver and node ids share the AudioRendererInterface view, so a
    // caller gets the same pointer whichever of them it asks for.
    case kAnyInterfaceId:
    case MediaReceiverInterface::kId:
    case MediaNodeInterface::kId:
    case AudioRendererInterface::kId:
    case kPrimaryId:
        return static_cast<AudioRendererInterface*>(this);
    case MemoryLevelInterface::kId:
        return static_cast<MemoryLevelInterface*>(this);
    case VolumeInterface::kId:
        return static_cast<VolumeInterface*>(this);
    case SoftFlushInterface::kId:
        return static_cast<SoftFlushInterface*>(this);
    case RendererPositionInterface::kId:
        return static_cast<RendererPositionInterface*>(this);
    case StreamFlagsInterface::kId:
        return static_cast<StreamFlagsInterface*>(this);
    case MediaStateInterface::kId:
        return static_cast<MediaStateInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

bool MediaAudioRendererManager::SameFormat(MediaFormatInterface* preferred, MediaFormatInterface* type)
{
    // A device states its preference as a PCM description: compare like with like.
    QuellarPtr<AudioFormatInterface> description;
    if (typeConstructor_)
        typeConstructor_->GetAudioFormat(description, type);
    // Without a PCM description the type is compared as it came.
    MediaFormatInterface* offered = description ? static_cast<MediaFormatInterface*>(description.get()) : type;
    return mediaOps_->CompareFormats(preferred, offered) == 0;
}

// Call with the lock held, since it reads `renderer_`. An empty result also covers a renderer that
// lacks the interface, so callers need one fallback for both cases.
template<class T>
QuellarPtr<T> MediaAudioRendererManager::RendererAs()
{
    return QueryAs<T>(renderer_);
}

// Keeps the current device. With no converter, the renderer itself judges the new type; with one,
// the preference is asked again because it may depend on the type offered. A failure can leave the
// converter changed and the renderer not, which is acceptable because SetInputType then replaces
// the whole chain.
ResultCode MediaAudioRendererManager::ChangeTypeInPlace(MediaFormatInterface* type)
{
    if (!pcmConverter_)
        return entry_ ? entry_->SetInputType(type) : Result::Failed;
    const QuellarPtr<MediaFormatInterface> preferred = PreferredType(renderer_.get(), type);
    if (!preferred)
        return Result::Failed;
    const ResultCode result = SetConverterTypes(pcmConverter_.get(), type, preferred.get());
    return result < 0 ? result : renderer_->SetInputType(preferred.get());
}

// Needs the lock held. The old chain is taken apart before the search, so a failed search does not
// bring it back. Old objects go into `dropped`, which the caller lets go after unlocking.
ResultCode MediaAudioRendererManager::FindRenderer(MediaFormatInterface* type, DeferredReleases& dropped)
{
    if (QuellarPtr<MediaReceiverInterface> old = std::move(renderer_)) {
        old->Disconnect();
        dropped.Add(std::move(old));
    }
    if (const auto output = QueryAs<MediaOutputConnectInterface>(pcmConverter_))
        output->ConnectOutput(nullptr);
    dropped.Add(std::move(pcmConverter_));
    dropped.Add(std::move(entry_));

    // Outputs are tried by rising index until none can be created. If index 0 states no preference
    // and index 1 accepts its type, index 1 is used and index 2 is never created.
    for (int32_t index = 0;; ++index) {
        QuellarPtr<> made = Create<InterfaceView>(kSoundOutputId, index);
        if (!made)
            return Result::Failed;
        QuellarPtr<MediaReceiverInterface> candidate = QueryAs<MediaReceiverInterface>(made);
        const QuellarPtr<MediaFormatInterface> preferred = PreferredType(made.get(), type);
        if (!candidate || !preferred)
            continue;
        QuellarPtr<> converter;
        // A converter is made only when the device wants something other than `type`. It is set up
        // before the device, so a conversion that cannot be done rules the device out without
        // touching it.
        if (!SameFormat(preferred.get(), type)) {
            converter = Create<InterfaceView>(ConverterIds::RawPcm);
            if (!converter || SetConverterTypes(converter.get(), type, preferred.get()) < 0)
                continue;
        }
        // A device that refuses its own preferred type gives way to the next one.
        if (candidate->SetInputType(preferred.get()) < 0)
            continue;
        // The members are filled only once the connection has succeeded, so a candidate that fails
        // halfway never becomes part of the chain.
        if (converter) {
            const auto output = QueryAs<MediaOutputConnectInterface>(converter);
            if (!output || output->ConnectOutput(candidate.get()) < 0)
                continue;
            // Must come before the move on the next line, which gives `converter` away.
            entry_ = QueryAs<MediaReceiverInterface>(converter);
            pcmConverter_ = std::move(converter);
        } else {
            entry_ = candidate;
        }
        renderer_ = std::move(candidate);
        return Result::Ok;
    }
}

ResultCode MediaAudioRendererManager::SetInputType(MediaFormatInterface* type)
{
    // Declared before the guard so that it is destroyed after it: the old renderer and converter
    // are then released with the lock already free.
    DeferredReleases dropped;
    ObjectLock guard(lock());
    // A refusal here is not reported; it leads to a full search, whose result is the one returned.
    if (renderer_) {
        const ResultCode result = ChangeTypeInPlace(type);
        if (result >= 0)
            return result;
    }
    return FindRenderer(type, dropped);
}

// The returned reference keeps the entry alive while the caller uses it unlocked, even if
// SetInputType swaps the chain meanwhile. Such a call still reaches the old entry.
QuellarPtr<MediaReceiverInterface> MediaAudioRendererManager::Entry()
{
    ObjectLock guard(lock());
    return entry_;
}

ResultCode MediaAudioRendererManager::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    const auto entry = Entry();
    return entry ? entry->Receive(data, size, start, flags) : Result::Failed;
}

ResultCode MediaAudioRendererManager::Flush()
{
    const auto entry = Entry();
    return entry ? entry->Flush() : Result::Failed;
}

// The chain stays in the members, so a later SetInputType first tries to reuse it.
ResultCode MediaAudioRendererManager::Disconnect()
{
    const auto entry = Entry();
    return entry ? entry->Disconnect() : Result::Failed;
}

// Goes straight to the renderer, past any converter, and is called unlocked. Having no renderer
// counts as success here, unlike in Receive.
ResultCode MediaAudioRendererManager::RendererCommand()
{
    QuellarPtr<AudioRendererInterface> renderer;
    {
        ObjectLock guard(lock());
        renderer = RendererAs<AudioRendererInterface>();
    }
    return renderer ? renderer->RendererCommand() : Result::Ok;
}

int32_t MediaAudioRendererManager::GetMemoryLevel()
{
    ObjectLock guard(lock());
    const auto target = RendererAs<MemoryLevelInterface>();
    return target ? target->GetMemoryLevel() : Result::Failed;
}

// The volume is not stored here, so a value set before a renderer exists is not passed to one
// found later.
ResultCode MediaAudioRendererManager::SetVolume(int32_t volume)
{
    ObjectLock guard(lock());
    const auto target = RendererAs<VolumeInterface>();
    return target ? target->SetVolume(volume) : NotImplementedStub();
}

int32_t MediaAudioRendererManager::GetVolume()
{
    ObjectLock guard(lock());
    const auto target = RendererAs<VolumeInterface>();
    return target ? target->GetVolume() : Result::Failed;
}

int32_t MediaAudioRendererManager::GetSoftFlush()
{
    ObjectLock guard(lock());
    const auto target = RendererAs<SoftFlushInterface>();
    return target ? target->GetSoftFlush() : 0;
}

ResultCode MediaAudioRendererManager::SetSoftFlush(int32_t value)
{
    ObjectLock guard(lock());
    const auto target = RendererAs<SoftFlushInterface>();
    return target ? target->SetSoftFlush(value) : NotImplementedStub();
}

// -1 means the position is unknown, as 0 is a valid time; GetStatusText leaves the time out on a
// negative value.
Ticks MediaAudioRendererManager::GetRenderedTime()
{
    ObjectLock guard(lock());
    const auto target = RendererAs<RendererPositionInterface>();
    return target ? target->GetRenderedTime() : -1;
}

int32_t MediaAudioRendererManager::GetStreamFlags()
{
    ObjectLock guard(lock());
    const auto target = RendererAs<StreamFlagsInterface>();
    return target ? target->GetStreamFlags() : 0;
}

// Like the volume, the state is only forwarded, so FindRenderer does not repeat it to a new
// renderer.
ResultCode MediaAudioRendererManager::SetState(int32_t state)
{
    ObjectLock guard(lock());
    const auto target = RendererAs<MediaStateInterface>();
    return target ? target->SetState(state) : NotImplementedStub();
}

int32_t MediaAudioRendererManager::GetState()
{
    ObjectLock guard(lock());
    const auto target = RendererAs<MediaStateInterface>();
    return target ? target->GetState() : 0;
}

// Builds one indented line for the converter, if it has text, and one for the renderer, such as
// "Name (1500 ms) - text" for a rendered time of 1500 * kTicksPerMs. With no renderer the text is
// empty.
QuellarPtr<QuellarUString>& MediaAudioRendererManager::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    std::u16string text;
    ObjectLock guard(lock());
    if (renderer_) {
        QuellarPtr<QuellarUString> converterText;
        if (const auto status = QueryAs<StatusTextInterface>(pcmConverter_))
            status->GetStatusText(converterText);
        if (converterText) {
            text += u"\n    ";
            AppendText(text, converterText);
        }
        text += u"\n    ";
        if (const auto info = RendererAs<ClassInfoInterface>()) {
            // Widens byte by byte, which is right for ASCII names; a null or empty name adds
            // nothing.
            for (const char* c = info->GetClassName(); c && *c; ++c)
                text += static_cast<char16_t>(*c);
        }
        const auto position = RendererAs<RendererPositionInterface>();
        const Ticks rendered = position ? position->GetRenderedTime() : -1;
        if (rendered >= 0) {
            // The division drops part milliseconds, and the shown value stops at 2147483647.
            const int64_t ms = std::min<int64_t>(rendered / kTicksPerMs, INT32_MAX);
            text += u" (";
            for (char c : std::to_string(ms))
                text += static_cast<char16_t>(c);
            text += u" ms)";
        }
        QuellarPtr<QuellarUString> rendererText;
        if (const auto status = RendererAs<StatusTextInterface>())
            status->GetStatusText(rendererText);
        if (rendererText) {
            text += u" - ";
            AppendText(text, rendererText);
        }
    }
    UString::FromText(out, text.data(), static_cast<int32_t>(text.size()));
    return out;
}

} // namespace quellar
