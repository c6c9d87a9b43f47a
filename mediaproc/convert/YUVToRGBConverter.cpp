/*
 * Negotiates the input and output types of a YUV-to-RGB conversion. An input type comes first: it
 * resets everything, fills the proposal list and presets the straight bitmap as output. An output
 * type may then replace that preset if it matches the proposal and the derived class has a mode
 * for it. All of this state is shared under the object lock.
 */
#include "mediaproc/convert/YUVToRGBConverter.h"

#include "kernel/services/Create.h"

#include <utility>

namespace quellar {

YUVToRGBConverter::YUVToRGBConverter(const Negotiation& negotiation)
    : negotiation_(negotiation)
    , proposals_(Create<QuellarSmartArray>())
{
}

ResultCode YUVToRGBConverter::SetInputType(MediaFormatInterface* type)
{
    // What a new input releases, dropped after the lock.
    QuellarPtr<VideoFormatInterface> oldInput;
    // Locals declared before the guard are destroyed after it, so the old references are released
    // with the lock already open.
    QuellarPtr<MediaTypeInterface> oldOutput, oldStraight;
    QuellarPtr<QuellarSmartArray> oldProposals;
    QuellarPtr<QuellarSmartArray> proposals = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    oldInput = std::move(input_);
    oldOutput = std::move(output_);
    oldStraight = std::move(straightProposal_);
    // A fresh list: the old proposals are released with the old list, after the lock.
    oldProposals = std::exchange(proposals_, std::move(proposals));
    // The reset precedes every check, so a null or refused type leaves no input, no output and an
    // empty proposal list.
    mode_ = -1;
    if (!type)
        return Result::Ok;
    QuellarPtr<VideoFormatInterface> input;
    const ResultCode read = ReadPlanarType(input, type);
    if (read < 0)
        return read;
    const VideoPictureRecord& picture = *input->GetRecord();
    QuellarPtr<MediaTypeInterface> straight = MakeBitmapType(negotiation_.proposedBitCount, picture.width,
        picture.height, picture.orientation, picture.aspectX, picture.aspectY);
    // This also fills outputDescription_, so the sample size is known before any output type is
    // offered.
    if (!straight || !proposals_ || !ops_ || ops_->VideoFormatRecordOf(straight.get(), &outputDescription_) < 0)
        return Result::NotOfThisKind;
    proposals_->Add(straight.get());
    if (negotiation_.turns && picture.height >= 0) {
        // A quarter turn less and one more; the bitmap header keeps a turn of three as -1.
        for (int32_t turn : {-1, 1}) {
            // Unsigned arithmetic wraps cleanly: orientation 0 with turn -1 gives 3, passed on as
            // -1, and with turn 1 gives 1. Width and height change places, and so do the aspect
            // values.
            const int32_t orientation = static_cast<int32_t>((static_cast<uint32_t>(picture.orientation) + turn) & 3u);
            QuellarPtr<MediaTypeInterface> turned = MakeBitmapType(negotiation_.proposedBitCount, picture.height,
                picture.width, orientation == 3 ? -1 : orientation, picture.aspectY, picture.aspectX);
            if (turned)
                proposals_->Add(turned.get());
        }
    }
    // The input is stored only once nothing more can fail, and together with straightProposal_, so
    // SetOutputType may use the latter whenever input_ is set.
    input_ = std::move(input);
    straightProposal_ = straight;
    output_ = std::move(straight);
    mode_ = 0;
    return Result::Ok;
}

ResultCode YUVToRGBConverter::SetOutputType(MediaFormatInterface* type)
{
    QuellarPtr<MediaTypeInterface> dropped;
    ObjectLock guard(lock());
    // The current output goes before the new one is examined: a refused type leaves none, and a
    // null type is a valid way to clear it. Input and proposals stay, so another type can be
    // offered.
    dropped = std::move(output_);
    mode_ = -1;
    if (!input_)
        return Result::NotConfigured;
    if (!type)
        return Result::Ok;
    QuellarPtr<MediaTypeInterface> offered;
    VideoFormatRecord description {};
    const ResultCode described = DescribeBitmapType(offered, &description, type);
    if (described == Result::NotThisDriver)
        return negotiation_.unreadableOutput;
    if (described < 0)
        return Result::NotOfThisKind;
    Guid offeredSubtype {}, proposedSubtype {};
    offered->GetSubType(&offeredSubtype);
    straightProposal_->GetSubType(&proposedSubtype);
    if (!(offeredSubtype == proposedSubtype) || description.bitCount != negotiation_.acceptedBitCount
        || description.compression != Compression::Rgb)
        return Result::NotOfThisKind;
    // The derived class is asked last, with the lock held, and sees only bitmaps that passed the
    // checks above.
    const int32_t mode = ModeFor(description, *input_->GetRecord());
    if (mode < 0)
        return Result::NotOfThisKind;
    output_ = std::move(offered);
    outputDescription_ = description;
    mode_ = mode;
    return Result::Ok;
}

QuellarPtr<MediaFormatInterface>& YUVToRGBConverter::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    ObjectLock guard(lock());
    out = output_;
    return out;
}

QuellarPtr<QuellarSmartArray>& YUVToRGBConverter::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    ObjectLock guard(lock());
    out = proposals_;
    return out;
}

int32_t YUVToRGBConverter::GetOutputSampleSize()
{
    ObjectLock guard(lock());
    return output_ ? outputDescription_.imageSize : 0;
}

} // namespace quellar
