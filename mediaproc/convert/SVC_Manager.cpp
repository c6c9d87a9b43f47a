/*
 * Picks one converter out of all that can be created and passes the work on to it. SetInputType
 * collects those that accept the input, the source and target rectangles may narrow that list to
 * candidates, and SetOutputType settles on the first candidate that takes the output. Until then
 * the first candidate serves provisionally. Methods ending in Locked expect the caller to hold the
 * object lock. Conversion runs under the same lock, so negotiation can't replace the converter in
 * the middle of a picture.
 */
#include "mediaproc/convert/SVC_Manager.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "mediaproc/convert/StatusText.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace quellar {

namespace {

QuellarPtr<VideoConverterInterface> ConverterAt(QuellarSmartArray* list, int32_t index)
{
    QuellarPtr<> element;
    list->GetAt(element, index);
    return QueryAs<VideoConverterInterface>(element.get());
}

} // namespace

// Two absent rectangles are equal, while an absent and a present one differ, even if the present
// one is all zeros.
bool SVC_Manager::OptionalRect::Equals(const Rect* other) const
{
    if (!set || !other)
        return !set && !other;
    return std::memcmp(&rect, other, sizeof(Rect)) == 0;
}

void SVC_Manager::OptionalRect::Assign(const Rect* other)
{
    set = other != nullptr;
    rect = other ? *other : Rect {};
}

SVC_Manager::SVC_Manager()
    : SVCManagerInterface(ownRefBlock())
    , MediaNodeInterface(ownRefBlock())
    , KeptFrameConverterInterface(ownRefBlock())
    , ConverterIdentityInterface(ownRefBlock())
    , RenderFlagsInterface(ownRefBlock())
    , RenderFlagsCheckInterface(ownRefBlock())
    , RegionConverterInterface(ownRefBlock())
    , ConverterRectInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , ops_(Create<MediaOpsInterface>())
{
}

// The optional interfaces are offered whatever converter is chosen, so a caller learns from the
// result of a call, not from this query, whether the current converter supports it.
InterfaceView* SVC_Manager::QueryInterface(InterfaceId id)
{
    switch (id) {
    case VideoConverterInterface::kId:
    case VideoConverterInterface::kMediaConverterId:
    case MediaOutputTypeInterface::kId:
    case SVCManagerInterface::kId:
    case kAnyInterfaceId:
        return static_cast<SVCManagerInterface*>(this);
    case MediaNodeInterface::kId:
        return static_cast<MediaNodeInterface*>(this);
    case KeptFrameConverterInterface::kId:
        return static_cast<KeptFrameConverterInterface*>(this);
    case ConverterIdentityInterface::kId:
        return static_cast<ConverterIdentityInterface*>(this);
    case RenderFlagsInterface::kId:
        return static_cast<RenderFlagsInterface*>(this);
    case RenderFlagsCheckInterface::kId:
        return static_cast<RenderFlagsCheckInterface*>(this);
    case RegionConverterInterface::kId:
        return static_cast<RegionConverterInterface*>(this);
    case ConverterRectInterface::kId:
        return static_cast<ConverterRectInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// ---- negotiation ---------------------------------------------------------------------------

ResultCode SVC_Manager::SetInputType(MediaFormatInterface* type)
{
    // Declared before the guard, these locals carry the old type and lists out of the locked
    // section, so the converters in them are released after the lock.
    QuellarPtr<MediaFormatInterface> previous(type);
    QuellarPtr<MediaFormatInterface> refused;
    QuellarPtr<QuellarSmartArray> droppedAccepting, droppedCandidates;
    ObjectLock guard(lock());
    // A repeated type keeps the chosen converter and the output already negotiated with it; going
    // on would start the selection over.
    if (chosen_ && ops_ && ops_->CompareFormats(type, inputType_.get()) == 0)
        return Result::Ok;
    identity_ = false;
    std::swap(previous, inputType_);
    // Both lists must be empty here, because RebuildLocked asks the converters about the input
    // only when there is no accepting list.
    droppedAccepting = std::move(accepting_);
    droppedCandidates = std::move(candidates_);
    const ResultCode result = RebuildLocked();
    // A type that led to no converter isn't remembered, so later rebuilds treat the manager as
    // having no input.
    if (result < 0 || !chosen_)
        refused = std::move(inputType_);
    return result;
}

// Decides whether candidates must be able to crop or scale. A target without a source doesn't
// count, and a source with a target always does. A source alone counts only if it differs from the
// whole picture: for 640 x 480, {0, 0, 640, 480} changes nothing and {0, 0, 320, 480} does.
bool SVC_Manager::RectsMatterLocked()
{
    if (!source_.set)
        return false;
    if (target_.set)
        return true;
    Size size {};
    if (!ops_ || ops_->GetPictureGeometry(inputType_.get(), &size, nullptr, nullptr) < 0)
        return false;
    // The height may be negative to show orientation, so -480 becomes 480. Widening to 64 bits
    // first keeps the absolute value defined for the smallest 32-bit number.
    const Rect whole {0, 0, size.width, static_cast<int32_t>(std::llabs(int64_t(size.height)))};
    return !source_.Equals(&whole);
}

// Hands both rectangles to a converter and tells whether it can serve them. Refusing a rectangle
// that is set counts as a failure; refusing to clear one that isn't set is ignored, as nothing was
// asked of the converter.
ResultCode SVC_Manager::ApplyRects(VideoConverterInterface* converter)
{
    auto rects = QueryAs<ConverterRectInterface>(converter);
    if (!rects)
        return source_.set ? Result::Failed : Result::Ok;
    const ResultCode sourceResult = rects->SetSourceRect(source_.get());
    if (sourceResult < 0 && source_.set)
        return sourceResult;
    const ResultCode targetResult = rects->SetTargetRect(target_.get());
    if (targetResult < 0 && !target_.set)
        return Result::Ok;
    return targetResult;
}

void SVC_Manager::ChooseLocked(VideoConverterInterface* converter)
{
    chosen_.Assign(converter);
    auto identity = QueryAs<ConverterIdentityInterface>(converter);
    // The identity answer is read once, at the moment of choice, and IsIdentity repeats this
    // stored value without asking the converter again.
    identity_ = identity && identity->IsIdentity() != 0;
    chosenKeptFrame_ = QueryAs<KeptFrameConverterInterface>(converter);
}

// Refills whichever list is missing and provisionally chooses the first candidate. When it fails
// after dropping the old choice, nothing is chosen and Convert fails too.
ResultCode SVC_Manager::RebuildLocked()
{
    // Rectangles may be set before the input type; they stay stored and take effect when
    // SetInputType rebuilds.
    if (!inputType_)
        return Result::Ok;
    const bool rectsMatter = RectsMatterLocked();
    chosen_ = nullptr;
    chosenKeptFrame_ = nullptr;
    // The accepting list depends only on the input type, so a change of rectangle reuses it and
    // its converter objects.
    if (!accepting_) {
        accepting_ = Create<QuellarSmartArray>();
        if (!accepting_)
            return Result::Failed;
        // Indexes run upward from 0 until creation yields nothing, so a gap would end the search.
        // Their order is also the order of preference in the choices below.
        for (int32_t index = 0;; ++index) {
            QuellarPtr<VideoConverterInterface> converter = Create<VideoConverterInterface>(VideoConverterInterface::kId, index);
            if (!converter)
                break;
            auto node = QueryAs<MediaNodeInterface>(converter.get());
            if (node && node->SetInputType(inputType_.get()) >= 0)
                accepting_->Add(converter.get());
        }
    }
    if (!rectsMatter) {
        // Both names then share one array, so adding to or removing from the candidates would
        // change the accepting list as well.
        candidates_ = accepting_;
    } else {
        candidates_ = Create<QuellarSmartArray>();
        if (!candidates_)
            return Result::Failed;
        for (int32_t i = 0; i < accepting_->Count(); ++i) {
            QuellarPtr<VideoConverterInterface> converter = ConverterAt(accepting_.get(), i);
            if (converter && ApplyRects(converter.get()) >= 0)
                candidates_->Add(converter.get());
        }
    }
    if (candidates_->Count() == 0)
        return Result::Failed;
    ChooseLocked(ConverterAt(candidates_.get(), 0).get());
    return Result::Ok;
}

// A null type changes nothing and succeeds. Otherwise candidates are asked in order and the first
// to accept wins: if number 0 refuses and number 1 accepts, number 2 is never asked.
ResultCode SVC_Manager::SetOutputType(MediaFormatInterface* type)
{
    if (!type)
        return Result::Ok;
    ObjectLock guard(lock());
    if (!candidates_)
        RebuildLocked();
    // Cleared before the search, so when all candidates refuse, no converter stays chosen for an
    // output it wasn't asked for. The candidates remain, and another type can be tried.
    chosen_ = nullptr;
    chosenKeptFrame_ = nullptr;
    for (int32_t i = 0; candidates_ && i < candidates_->Count(); ++i) {
        QuellarPtr<VideoConverterInterface> converter = ConverterAt(candidates_.get(), i);
        if (converter && converter->SetOutputType(type) >= 0) {
            ChooseLocked(converter.get());
            return Result::Ok;
        }
    }
    return Result::Failed;
}

// Joins the candidates' lists in order of preference without removing duplicates: lists of 2 and 3
// types give 5 entries. Before an input type is set the result is an empty array.
QuellarPtr<QuellarSmartArray>& SVC_Manager::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    if (!out)
        return out;
    if (!candidates_)
        RebuildLocked();
    for (int32_t i = 0; candidates_ && i < candidates_->Count(); ++i) {
        QuellarPtr<VideoConverterInterface> converter = ConverterAt(candidates_.get(), i);
        QuellarPtr<QuellarSmartArray> types;
        if (converter)
            converter->GetOutputTypes(types);
        for (int32_t t = 0; types && t < types->Count(); ++t) {
            QuellarPtr<> type;
            types->GetAt(type, t);
            out->Add(type.get());
        }
    }
    return out;
}

// An unchanged rectangle costs nothing. A changed one drops only the candidates, and the rebuild
// goes back to the first of the new ones, so the output type has to be negotiated again
// afterwards.
ResultCode SVC_Manager::SetRectLocked(OptionalRect& stored, const Rect* rect)
{
    if (stored.Equals(rect))
        return Result::Ok;
    stored.Assign(rect);
    candidates_ = nullptr;
    return RebuildLocked();
}

ResultCode SVC_Manager::SetSourceRect(const Rect* rect)
{
    ObjectLock guard(lock());
    return SetRectLocked(source_, rect);
}

ResultCode SVC_Manager::SetTargetRect(const Rect* rect)
{
    ObjectLock guard(lock());
    return SetRectLocked(target_, rect);
}

// ---- forwarded to the chosen converter -------------------------------------------------------

QuellarPtr<MediaFormatInterface>& SVC_Manager::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (chosen_)
        chosen_->GetOutputType(out);
    return out;
}

ResultCode SVC_Manager::Convert(const uint8_t* source, uint8_t* destination)
{
    ObjectLock guard(lock());
    return chosen_ ? chosen_->Convert(source, destination) : Result::Failed;
}

// Zero means that no converter is chosen.
int32_t SVC_Manager::GetOutputSampleSize()
{
    ObjectLock guard(lock());
    return chosen_ ? chosen_->GetOutputSampleSize() : 0;
}

QuellarPtr<VideoConverterInterface>& SVC_Manager::GetConverter(QuellarPtr<VideoConverterInterface>& out)
{
    ObjectLock guard(lock());
    out = chosen_;
    return out;
}

int32_t SVC_Manager::IsIdentity()
{
    ObjectLock guard(lock());
    return identity_ ? 1 : 0;
}

ResultCode SVC_Manager::ConvertWithKeptFrame(const uint8_t* source, uint8_t* destination, const uint8_t* keptFrame)
{
    ObjectLock guard(lock());
    if (!chosen_)
        return Result::Failed;
    // Without a kept frame, or with a chosen converter that can't use one, the picture is
    // converted whole, so the caller still gets a full result.
    if (keptFrame && chosenKeptFrame_)
        return chosenKeptFrame_->ConvertWithKeptFrame(source, destination, keptFrame);
    return chosen_->Convert(source, destination);
}

// The failure code is not 0, so SVC_Adapter takes its ordinary conversion path when the chosen
// converter has no kept-frame support.
ResultCode SVC_Manager::IsKeptFrameReady()
{
    ObjectLock guard(lock());
    return chosenKeptFrame_ ? chosenKeptFrame_->IsKeptFrameReady() : Result::Failed;
}

ResultCode SVC_Manager::GetRenderFlags(uint32_t* flags)
{
    ObjectLock guard(lock());
    auto view = QueryAs<RenderFlagsInterface>(chosen_.get());
    return view ? view->GetRenderFlags(flags) : NotImplementedStub();
}

ResultCode SVC_Manager::CheckRenderFlags(uint32_t flags)
{
    ObjectLock guard(lock());
    auto view = QueryAs<RenderFlagsCheckInterface>(chosen_.get());
    return view ? view->CheckRenderFlags(flags) : NotImplementedStub();
}

ResultCode SVC_Manager::ConvertRegion(const uint8_t* source, uint8_t* destination, int32_t left, int32_t top,
    int32_t right, int32_t bottom)
{
    ObjectLock guard(lock());
    auto region = QueryAs<RegionConverterInterface>(chosen_.get());
    // A converter may offer the interface and still decline regions, so both are checked before
    // any pixel is written.
    if (!region || region->IsRegionSupported() < 0)
        return Result::NotThisDriver;
    return region->ConvertRegion(source, destination, left, top, right, bottom);
}

ResultCode SVC_Manager::IsRegionSupported()
{
    ObjectLock guard(lock());
    auto region = QueryAs<RegionConverterInterface>(chosen_.get());
    return region ? region->IsRegionSupported() : Result::NotThisDriver;
}

QuellarPtr<QuellarUString>& SVC_Manager::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    // The pointer is copied under the lock and the text is built without it, so a converter slow
    // to describe itself doesn't hold up conversion here.
    QuellarPtr<VideoConverterInterface> chosen;
    {
        ObjectLock guard(lock());
        chosen = chosen_;
    }
    QuellarUStringBuilder text;
    text.AppendFormat(u"SVC_Manager [");
    if (chosen && !AppendStatusText(text, chosen.get()))
        AppendClassName(text, chosen.get(), "");
    text.AppendFormat(u"]");
    return text.ToUString(out);
}

} // namespace quellar
