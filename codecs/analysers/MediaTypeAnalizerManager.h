#pragma once

#include "codecs/analysers/MediaTypeAnalizer.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

namespace quellar {

// 273 (answering 272 too): asks the analysers of 272 in index order, fresh instances for every
// request, and returns the first answer. Not shared, so each request makes a new manager.
class MediaTypeAnalizerManager final
    : public ObjectBase
    , public MediaTypeAnalizer
    , public ClassInfoView<"MediaTypeAnalizerManager", 273> {
public:
    static constexpr InterfaceId kManagerId = 273;

    MediaTypeAnalizerManager()
        : MediaTypeAnalizer(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<MediaTypeInterface>& Analyse(QuellarPtr<MediaTypeInterface>& out, AnalyserInput input) override;
    QuellarPtr<DataBufferInterface>& CreateFillerData(QuellarPtr<DataBufferInterface>& out,
        MediaFormatInterface* type) override;
    ResultCode Describe(MediaFormatInterface* type, QuellarPtr<QuellarUString>* name, int32_t* typeNumber,
        int32_t* clockRate, int32_t* numberA, int32_t* numberB) override;
    int32_t IsPresent() override { return 1; }

private:
    // Calls `ask` with each analyser in index order until it answers true.
    template<class Ask>
    void AskAnalysers(Ask ask);
};

} // namespace quellar
