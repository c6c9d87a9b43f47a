#pragma once

#include "kernel/object/ObjectBase.h"
#include "media/stage/MediaStageInterfaces.h"
#include "mediaproc/audio/AudioConverterInterfaces.h"

#include <initializer_list>

namespace quellar {

// What every PCM converter shares: the main view (585, 587, 504), the input view (579) and the
// format constructor it keeps for its life. A member adds its class information and answers its
// views through AnswerConverterViews.
class PcmConverterBase
    : public LockableObjectBase
    , public AudioConverterInterface
    , public MediaNodeInterface {
protected:
    PcmConverterBase();
    ~PcmConverterBase() override = default;

    // The converter's views: the main view also under the class's own id.
    InterfaceView* AnswerConverterViews(InterfaceId id, InterfaceId classId);

    // The PCM record of a type object; false when it describes no PCM.
    bool ReadAudioType(MediaFormatInterface* type, AudioFormatRecord* out);
    // A format description of the record, completed for the framework.
    QuellarPtr<MediaFormatInterface> NewFormat(const AudioFormatRecord& record);
    // A list of the records' descriptions, in order.
    QuellarPtr<QuellarSmartArray>& MakeOffers(QuellarPtr<QuellarSmartArray>& out,
        std::initializer_list<AudioFormatRecord> records);

    QuellarPtr<MediaTypeConstructorInterface> formats_;
};

// A converter from one PCM format to another (width, rate or channel count): keeps both records,
// answers the output type and sizes, checks every Convert and copies when nothing changes.
// Members state which types they take and convert frames.
class PcmFormatConverter : public PcmConverterBase {
public:
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode Convert(const uint8_t* source, int32_t frames, uint8_t* destination) override;
    int32_t GetOutputSize(int32_t frames, int32_t* outFrames) override;
    int32_t GetFrameGranularity() override;
    int32_t IsActive() override;

protected:
    // Stores an accepted input record (normalised); clears nothing else.
    void AcceptInput(const AudioFormatRecord& record);
    // Accepts a 16-bit input type whose frames hold one sample per channel (-1 otherwise).
    ResultCode AcceptPcm16Input(MediaFormatInterface* type);
    // Stores an accepted output record (normalised) and sets passThrough.
    void AcceptOutput(const AudioFormatRecord& record, bool passThrough);

    // Under the lock, with both types set and both pointers valid, for a converting pair.
    virtual ResultCode ConvertFrames(const uint8_t* source, int32_t frames, uint8_t* destination) = 0;
    // Output frames for that many input frames, with both types set.
    virtual int64_t OutputFrames(int32_t frames) { return frames; }
    // The offered output types while an input type is set.
    virtual QuellarPtr<QuellarSmartArray>& Offers(QuellarPtr<QuellarSmartArray>& out) = 0;

    AudioFormatRecord input_ {};
    AudioFormatRecord output_ {};
    bool inputSet_ = false;
    bool outputSet_ = false;
    bool passThrough_ = false;
};

// Interleaved 16-bit little-endian samples, read and written byte by byte so that buffers need no
// alignment.
inline int32_t LoadPcm16(const uint8_t* at)
{
    return static_cast<int16_t>(static_cast<uint16_t>(at[0] | at[1] << 8));
}

inline void StorePcm16(uint8_t* at, int32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

} // namespace quellar
