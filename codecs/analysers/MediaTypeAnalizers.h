#pragma once

#include "codecs/analysers/MediaTypeAnalizer.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

namespace quellar {

// The sampling rate an AudioSpecificConfig of `size` bytes announces; 0 when it announces none
// or is shorter than 2 or longer than 5 bytes.
uint32_t AacConfigSampleRate(const uint8_t* config, uint32_t size);

// Reads an MPEG-4 video object layer header from its start code up to the height's marker bit.
// False for any value outside what the analyser accepts; bits past the data read as 0.
bool Mpeg4ParseVolHeader(const uint8_t* data, uint32_t size, int32_t& width, int32_t& height);

// What every analyser shares: its two views, and the answers of an analyser that has nothing to
// say (no type, no filler, not described).
template<ClassName Name>
class MediaTypeAnalizerOf
    : public ObjectBase
    , public MediaTypeAnalizer
    , public ClassInfoView<Name, MediaTypeAnalizer::kId> {
public:
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == kAnyInterfaceId || id == MediaTypeAnalizer::kId)
            return static_cast<MediaTypeAnalizer*>(this);
        return this->AnswerClassInfo(id);
    }

    QuellarPtr<MediaTypeInterface>& Analyse(QuellarPtr<MediaTypeInterface>& out, AnalyserInput) override
    {
        out = nullptr;
        return out;
    }
    QuellarPtr<DataBufferInterface>& CreateFillerData(QuellarPtr<DataBufferInterface>& out,
        MediaFormatInterface*) override
    {
        out = nullptr;
        return out;
    }
    ResultCode Describe(MediaFormatInterface*, QuellarPtr<QuellarUString>*, int32_t*, int32_t*, int32_t*,
        int32_t*) override
    {
        return NotImplementedStub();
    }
    int32_t IsPresent() override { return 1; }

protected:
    MediaTypeAnalizerOf()
        : MediaTypeAnalizer(ownRefBlock())
        , ClassInfoView<Name, MediaTypeAnalizer::kId>(ownRefBlock())
    {
    }
};

// 272/0: makes silent PCM filler.
class MediaTypeAnalizerPCM final : public MediaTypeAnalizerOf<"MediaTypeAnalizerPCM"> {
public:
    QuellarPtr<DataBufferInterface>& CreateFillerData(QuellarPtr<DataBufferInterface>& out,
        MediaFormatInterface* type) override;
};

// 272/1: an MPEG audio stream's rate and channels from its first frame header.
class MediaTypeAnalizerMP3 final : public MediaTypeAnalizerOf<"MediaTypeAnalizerMP3"> {
public:
    QuellarPtr<MediaTypeInterface>& Analyse(QuellarPtr<MediaTypeInterface>& out, AnalyserInput input) override;
};

// 272/2: an AAC stream's type from its AudioSpecificConfig.
class MediaTypeAnalizerLATM final : public MediaTypeAnalizerOf<"MediaTypeAnalizerLATM"> {
public:
    QuellarPtr<MediaTypeInterface>& Analyse(QuellarPtr<MediaTypeInterface>& out, AnalyserInput input) override;
};

// 272/3: an MPEG-4 visual stream's picture size from its video object layer header.
class MediaTypeAnalizerMPEG4 final : public MediaTypeAnalizerOf<"MediaTypeAnalizerMPEG4"> {
public:
    QuellarPtr<MediaTypeInterface>& Analyse(QuellarPtr<MediaTypeInterface>& out, AnalyserInput input) override;
    QuellarPtr<DataBufferInterface>& CreateFillerData(QuellarPtr<DataBufferInterface>& out,
        MediaFormatInterface* type) override;
    ResultCode Describe(MediaFormatInterface* type, QuellarPtr<QuellarUString>* name, int32_t* typeNumber,
        int32_t* clockRate, int32_t* numberA, int32_t* numberB) override;
    int32_t IsPresent() override { return NotImplementedStub(); }
};

// 272/4: an H.264 stream's type from its first parameter sets.
class MediaTypeAnalizerH264 final : public MediaTypeAnalizerOf<"MediaTypeAnalizerH264"> {
public:
    QuellarPtr<MediaTypeInterface>& Analyse(QuellarPtr<MediaTypeInterface>& out, AnalyserInput input) override;
    ResultCode Describe(MediaFormatInterface* type, QuellarPtr<QuellarUString>* name, int32_t* typeNumber,
        int32_t* clockRate, int32_t* numberA, int32_t* numberB) override;
};

} // namespace quellar
