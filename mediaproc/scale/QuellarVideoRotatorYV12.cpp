/*
 * Turns a planar 4:2:0 picture by quarter turns, with the turn taken from the difference between
 * the input's and the output's orientation. SetInputType has to come first: it stores the input
 * and proposes an unturned output, which SetOutputType can replace with one of the types from
 * GetOutputTypes. Convert then moves the Y, U and V planes one after another, or the whole frame
 * at once when nothing differs. The public calls take the object's lock around the shared types
 * and picture records, and the functions ending in Locked expect it to be held.
 */
#include "mediaproc/scale/QuellarVideoRotatorYV12.h"

#include "kernel/services/Create.h"
#include "mediaproc/scale/PlaneTurns.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace quellar {

QuellarVideoRotatorYV12::QuellarVideoRotatorYV12()
    : ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarVideoRotatorYV12::QueryInterface(InterfaceId id)
{
    if (InterfaceView* view = AnswerConverterViews(id))
        return view;
    return AnswerClassInfo(id);
}

ResultCode QuellarVideoRotatorYV12::SetInputType(MediaFormatInterface* type)
{
    // Declared before the guard so that they are destroyed after it: the old types are released
    // once the lock is free.
    QuellarPtr<VideoFormatInterface> droppedInput, droppedOutput;
    ObjectLock guard(lock());
    // The old input is given up before the new one is read, so a rejected type leaves no input and
    // Convert writes nothing.
    droppedInput = std::move(input_);
    QuellarPtr<VideoFormatInterface> input;
    if (const ResultCode read = ReadScalerType(input, type); read < 0)
        return read;
    const VideoPictureRecord& in = *input->GetRecord();
    input_ = std::move(input);
    inputPicture_ = in;
    VideoPictureRecord proposal = in;
    proposal.rect = {};
    QuellarPtr<VideoFormatInterface> format;
    typeConstructor_->NewVideoFormat(format, &proposal);
    // The result is ignored on purpose of the return value: the input stays accepted even if the
    // proposal is refused, and output_ is then empty.
    SetOutputTypeLocked(format.get(), droppedOutput);
    return Result::Ok;
}

// An even number of quarter turns keeps the sides and an odd number swaps them: a 640x480 input
// needs a 640x480 output for turn 2 but 480x640 for turn 1. Heights are compared by magnitude, so
// their sign does not matter here.
bool QuellarVideoRotatorYV12::SizeFitsTurnLocked(const VideoPictureRecord& output) const
{
    const int32_t turn = QuarterTurnsBetween(inputPicture_.orientation, output.orientation);
    const int64_t width = inputPicture_.width, height = std::abs(inputPicture_.height);
    const int64_t outHeight = std::llabs(int64_t(output.height));
    return turn % 2 == 0 ? output.width == width && outHeight == height
                         : output.width == height && outHeight == width;
}

ResultCode QuellarVideoRotatorYV12::SetOutputType(MediaFormatInterface* type)
{
    QuellarPtr<VideoFormatInterface> dropped;
    ObjectLock guard(lock());
    return SetOutputTypeLocked(type, dropped);
}

ResultCode QuellarVideoRotatorYV12::SetOutputTypeLocked(MediaFormatInterface* type,
    QuellarPtr<VideoFormatInterface>& dropped)
{
    // Moved out first, so a refused type leaves the converter without an output rather than with
    // the former one.
    dropped = std::move(output_);
    QuellarPtr<VideoFormatInterface> output;
    // An output of the other turn's size would be written with rows longer than its pitch.
    if (!input_ || !type || ReadPlanarType(output, type) < 0 || !SizeFitsTurnLocked(*output->GetRecord()))
        return Result::Failed;
    outputPicture_ = *output->GetRecord();
    output_ = std::move(output);
    return Result::Ok;
}

QuellarPtr<MediaFormatInterface>& QuellarVideoRotatorYV12::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    ObjectLock guard(lock());
    out = output_;
    return out;
}

QuellarPtr<QuellarSmartArray>& QuellarVideoRotatorYV12::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    if (!out || !input_ || !ops_)
        return out;
    const VideoPictureRecord& in = inputPicture_;
    const int32_t width = in.width, height = std::abs(in.height);
    struct Entry {
        bool turned;
        int32_t orientation;
    };
    const bool upright = in.orientation == 1 || in.orientation == -1;
    // `turned` is relative to the input. A 640x480 input of orientation 0 is offered as 640x480 at
    // 0 and 2 and as 480x640 at -1 and 1; with orientation 1 the same sizes go with the opposite
    // pairs.
    const Entry straight[4] = {{false, 0}, {false, 2}, {true, -1}, {true, 1}};
    const Entry sideways[4] = {{false, -1}, {false, 1}, {true, 0}, {true, 2}};
    for (const Entry& entry : upright ? sideways : straight) {
        VideoPictureRecord record = in;
        const bool turned = entry.turned;
        ops_->FillPictureSimple(&record, turned ? height : width, turned ? width : height,
            turned ? in.aspectY : in.aspectX, turned ? in.aspectX : in.aspectY, entry.orientation, 0);
        QuellarPtr<VideoFormatInterface> format;
        typeConstructor_->NewVideoFormat(format, &record);
        if (format)
            out->Add(format.get());
    }
    return out;
}

int32_t QuellarVideoRotatorYV12::GetOutputSampleSize()
{
    ObjectLock guard(lock());
    return output_ ? outputPicture_.frameSize : 0;
}

ResultCode QuellarVideoRotatorYV12::Convert(const uint8_t* source, uint8_t* destination)
{
    ObjectLock guard(lock());
    // Ok is also the result when nothing is written, so the return value does not tell whether the
    // destination was filled.
    if (!input_ || !output_ || !source || !destination || !SizeFitsTurnLocked(outputPicture_))
        return Result::Ok;
    const VideoPictureRecord &in = inputPicture_, &out = outputPicture_;
    const int32_t turn = QuarterTurnsBetween(in.orientation, out.orientation);
    const int32_t width = in.width, height = std::abs(in.height);
    // One block copy is right only if both frames have the same layout, down to the plane offsets
    // and the frame size.
    if (turn == 0 && in.yPitch == out.yPitch && in.chromaPitch == out.chromaPitch && in.uOffset == out.uOffset
        && in.vOffset == out.vOffset && in.frameSize == out.frameSize) {
        std::memmove(destination, source, size_t(out.frameSize));
        return Result::Ok;
    }
    // Width and rows describe the source plane before the turn; the chroma planes have half of
    // each, so 640x480 gives 320x240.
    struct PlaneGeometry {
        int32_t inOffset, outOffset, inPitch, outPitch, width, rows;
    } planes[3] = {
        {0, 0, in.yPitch, out.yPitch, width, height},
        {in.uOffset, out.uOffset, in.chromaPitch, out.chromaPitch, width / 2, height / 2},
        {in.vOffset, out.vOffset, in.chromaPitch, out.chromaPitch, width / 2, height / 2},
    };
    for (const PlaneGeometry& p : planes) {
        const uint8_t* s = source + p.inOffset;
        uint8_t* d = destination + p.outOffset;
        switch (turn) {
        case 0:
            // Only the picture bytes of each row are written; padding up to the output pitch is
            // left as it was.
            for (int32_t y = 0; y < p.rows; ++y)
                std::memmove(d + int64_t(y) * p.outPitch, s + int64_t(y) * p.inPitch, size_t(p.width));
            break;
        case 1:
            TurnPlaneClockwise(s, p.inPitch, d, p.outPitch, p.width, p.rows);
            break;
        case 2:
            TurnPlaneHalf(s, p.inPitch, d, p.outPitch, p.width, p.rows);
            break;
        // Three clockwise quarter turns equal one counter-clockwise turn.
        default:
            TurnPlaneCounterClockwise(s, p.inPitch, d, p.outPitch, p.width, p.rows);
            break;
        }
    }
    return Result::Ok;
}

} // namespace quellar
