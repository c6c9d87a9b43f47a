/*
 * Keeps one converter stage per stream and wires each between the stream and the next node.
 * AddStream decides from the mode and the stages already present whether the new stage may
 * convert, builds it and lists it only on success. Connect hands a new next node to the listed
 * stages, while later ones get it in AddStream. The object's lock guards the list, the mode and
 * the next node.
 */
#include "media/convert/MediaTransConverter.h"

#include "kernel/services/Create.h"
#include "kernel/string/StringConstructorInterface.h"
#include "kernel/text/StringFunctions.h"
#include "media/convert/MediaConverterManager.h"
#include "media/stage/OutputPath.h"
#include "media/stage/StageList.h"

#include <new>
#include <string>

namespace quellar {

namespace {

// Values of ClassifyType that the mode rules compare with; ChooseFlags uses 0 for a stream without
// a type, which matches neither.
constexpr int32_t kVideoClass = 1;
constexpr int32_t kAudioClass = 2;

int32_t CountOf(QuellarSmartArray* array)
{
    return array ? static_cast<SmartCountInterface*>(array)->Count() : 0;
}

} // namespace

MediaTransConverter::MediaTransConverter()
    : ConverterNodeInterface(ownRefBlock())
    , MediaTransConnectInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , stages_(Create<QuellarSmartArray>())
    , mediaOps_(Create<MediaOpsInterface>())
{
}

InterfaceView* MediaTransConverter::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case MediaTransNodeInterface::kId:
    case MediaTransNodeInterface::kAltId:
    case ConverterNodeInterface::kId:
        return static_cast<ConverterNodeInterface*>(this);
    case MediaTransConnectInterface::kId:
    case MediaTransConnectInterface::kAltId:
        return static_cast<MediaTransConnectInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Counts by what the stages put out, not by what they take in. A stage without an output type is
// left out. The caller holds the lock.
int32_t MediaTransConverter::CountStagesOfClass(int32_t typeClass)
{
    int32_t count = 0;
    const int32_t stages = CountOf(stages_.get());
    for (int32_t i = 0; i < stages; ++i) {
        QuellarPtr<MediaFormatInterface> type;
        if (const auto output = StageAt<MediaOutputTypeInterface>(stages_.get(), i))
            output->GetOutputType(type);
        count += type && mediaOps_->ClassifyType(type.get()) == typeClass;
    }
    return count;
}

// Modes 4 and 5 spare the first one or two video streams from conversion; mode 1 spares the first
// audio stream unless conversion is forced. In mode 5 with two video stages listed, 2 < 2 is
// false, so a third stream may be converted. Both outputs are set in every case, as AddStream
// passes them uninitialised.
void MediaTransConverter::ChooseFlags(MediaOutputConnectInterface* stream, uint8_t& noVideo, uint8_t& noAudio)
{
    noVideo = 0;
    noAudio = 0;
    QuellarPtr<MediaFormatInterface> type;
    if (const auto output = QueryAs<MediaOutputTypeInterface>(stream))
        output->GetOutputType(type);
    const int32_t typeClass = type ? mediaOps_->ClassifyType(type.get()) : 0;
    if ((conversionMode_ == 4 || conversionMode_ == 5) && typeClass == kVideoClass) {
        const int32_t videoStages = CountStagesOfClass(kVideoClass);
        noVideo = conversionMode_ == 4 ? videoStages == 0 : videoStages < 2;
    } else if (conversionMode_ == 1 && !forceAudioConversion_ && typeClass == kAudioClass) {
        noAudio = CountStagesOfClass(kAudioClass) == 0;
    }
}

ResultCode MediaTransConverter::AddStream(MediaOutputConnectInterface* stream)
{
    if (!stream)
        return Result::Failed;
    ObjectLock guard(lock());
    uint8_t noVideo;
    uint8_t noAudio;
    // Runs before the new stage is listed, so the count covers earlier streams only.
    ChooseFlags(stream, noVideo, noAudio);
    auto* made = new (std::nothrow) MediaConverterManager;
    QuellarPtr<ConverterStageInterface> stage(made);
    if (!stage || !made->IsComplete())
        return Result::Failed;
    // Flags and next node must be in place before BuildConverter, which chooses the conversion and
    // joins the next node.
    stage->SetConversionFlags(noVideo, noAudio);
    made->Connect(nextNode_.get());
    const ResultCode result = stage->BuildConverter(stream);
    if (result >= 0)
        stages_->Add(stage.get());
    // Lets go of the local reference with the lock open: after a failed build it may be the last
    // one and destroy the stage. The lock is taken again before the guard ends.
    ScopedUnlock unlocked(lock());
    stage = nullptr;
    return result;
}

ResultCode MediaTransConverter::RemoveStream(MediaOutputConnectInterface* stream)
{
    // Lives outside the locked block, so the stage's release comes after unlocking. Null means no
    // stage matched the stream.
    QuellarPtr<> removed;
    {
        ObjectLock guard(lock());
        removed = TakeStage(stages_.get(), stream, MediaReceiverInterface::kId);
    }
    return removed ? Result::Ok : Result::Failed;
}

// Forwards to the next node only; the stages here are not flushed. Without a next node there is
// nothing to do, and that counts as success.
ResultCode MediaTransConverter::Flush()
{
    ObjectLock guard(lock());
    if (const auto next = QueryAs<MediaTransNodeInterface>(nextNode_))
        return next->Flush();
    return Result::Ok;
}

QuellarPtr<QuellarSmartArray>& MediaTransConverter::GetStages(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    QuellarPtr<> copy;
    // The caller gets its own array, so streams added or removed later do not alter it while it is
    // being read.
    if (stages_)
        stages_->Clone(copy, 0);
    out = QueryAs<QuellarSmartArray>(copy);
    return out;
}

// Affects streams added afterwards; existing stages keep the flags they were built with.
ResultCode MediaTransConverter::SetConversionMode(int32_t mode, uint8_t forceAudioConversion)
{
    ObjectLock guard(lock());
    conversionMode_ = mode;
    forceAudioConversion_ = forceAudioConversion;
    return Result::Ok;
}

ResultCode MediaTransConverter::Connect(InterfaceView* nextNode)
{
    QuellarPtr<> kept(nextNode);
    ObjectLock guard(lock());
    std::swap(kept, nextNode_);
    const int32_t count = CountOf(stages_.get());
    for (int32_t i = 0; i < count; ++i) {
        if (const auto stage = StageAt<MediaTransConnectInterface>(stages_.get(), i))
            stage->Connect(nextNode);
    }
    // The previous next node sits in kept after the swap and is released with the lock open.
    ScopedUnlock unlocked(lock());
    kept = nullptr;
    return Result::Ok;
}

// Writes one numbered line per stage. A single stage without a converter gives "Converter:", then
// "  0.Hollow"; the same word stands in when the converter has no description.
QuellarPtr<QuellarUString>& MediaTransConverter::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    const auto strings = Create<StringConstructorInterface>();
    std::u16string text = u"Converter:\r\n";
    ObjectLock guard(lock());
    const int32_t count = CountOf(stages_.get());
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> converter;
        if (const auto stage = StageAt<ConverterStageInterface>(stages_.get(), i))
            stage->GetConverter(converter);
        UStringPtr description;
        if (converter && strings)
            strings->DescribeObject(description, converter.get(), 0);
        text += u"  ";
        AppendDecimal(text, i);
        text += u".";
        text += description ? std::u16string(description->text(), description->length()) : u"Hollow";
        text += u"\r\n";
    }
    UString::FromText(out, text.data(), static_cast<int32_t>(text.size()));
    return out;
}

} // namespace quellar
