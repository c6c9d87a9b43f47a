#pragma once

#include "mediaproc/convert/VideoConverterBase.h"

namespace quellar {

// The negotiation the YUV-to-RGB members share: a planar 4:2:0 input, an RGB bitmap of its size
// proposed (and preset) as output, an offered output taken when it has the proposal's subtype, the
// member's bit count and compression 0, and the member accepts its size and orientation.
class YUVToRGBConverter : public VideoConverterBase {
public:
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;
    int32_t GetOutputSampleSize() override;
    ResultCode SetInputType(MediaFormatInterface* type) override;

protected:
    struct Negotiation {
        int32_t proposedBitCount;
        int32_t acceptedBitCount;
        // Whether the member also proposes the two quarter turns.
        bool turns;
        // The answer to an offered type that has no media type.
        ResultCode unreadableOutput;
    };
    explicit YUVToRGBConverter(const Negotiation& negotiation);

    // The member's way of converting into an accepted bitmap (0 straight, 1 and 2 the quarter
    // turns), or -1 to refuse it.
    virtual int32_t ModeFor(const VideoFormatRecord& output, const VideoPictureRecord& input) = 0;

    // Valid while the member has an input and an output; read under the lock.
    bool ConfiguredLocked() const { return input_ && output_ && mode_ >= 0; }
    const VideoPictureRecord& InputLocked() const { return *input_->GetRecord(); }
    const VideoFormatRecord& OutputLocked() const { return outputDescription_; }
    int32_t ModeLocked() const { return mode_; }

private:
    const Negotiation negotiation_;
    QuellarPtr<VideoFormatInterface> input_;
    QuellarPtr<MediaTypeInterface> output_;
    VideoFormatRecord outputDescription_ {};
    QuellarPtr<MediaTypeInterface> straightProposal_;
    QuellarPtr<QuellarSmartArray> proposals_;
    // -1 no output, else the member's mode for it.
    int32_t mode_ = -1;
};

} // namespace quellar
