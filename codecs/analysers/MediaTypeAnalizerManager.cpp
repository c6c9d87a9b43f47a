/*
 * Puts one request to the registered analysers in turn and passes on the first answer, so a caller
 * need not know which analyser fits a stream. The request methods share AskAnalysers and differ in
 * what counts as an answer: a non-null out for Analyse and CreateFillerData, an Ok result for
 * Describe.
 */
#include "codecs/analysers/MediaTypeAnalizerManager.h"

#include "kernel/services/Create.h"

namespace quellar {

InterfaceView* MediaTypeAnalizerManager::QueryInterface(InterfaceId id)
{
    if (id == kAnyInterfaceId || id == kManagerId || id == MediaTypeAnalizer::kId)
        return static_cast<MediaTypeAnalizer*>(this);
    return AnswerClassInfo(id);
}

template<class Ask>
void MediaTypeAnalizerManager::AskAnalysers(Ask ask)
{
    // There is no count to go by: the first index that yields no instance ends the search, so a
    // gap in the indices would hide the analysers behind it.
    for (int32_t index = 0;; ++index) {
        QuellarPtr<MediaTypeAnalizer> analyser;
        CreateInstance(analyser, MediaTypeAnalizer::kId, index);
        if (!analyser || ask(*analyser))
            return;
    }
}

QuellarPtr<MediaTypeInterface>& MediaTypeAnalizerManager::Analyse(QuellarPtr<MediaTypeInterface>& out,
    AnalyserInput input)
{
    out = nullptr;
    // Data counts only with both a pointer and a size; without it the analysers are asked only
    // when analyseEmpty is set.
    if (!(input.data && input.size) && !input.analyseEmpty)
        return out;
    AskAnalysers([&](MediaTypeAnalizer& analyser) { return analyser.Analyse(out, input) != nullptr; });
    return out;
}

QuellarPtr<DataBufferInterface>& MediaTypeAnalizerManager::CreateFillerData(QuellarPtr<DataBufferInterface>& out,
    MediaFormatInterface* type)
{
    out = nullptr;
    AskAnalysers([&](MediaTypeAnalizer& analyser) { return analyser.CreateFillerData(out, type) != nullptr; });
    return out;
}

ResultCode MediaTypeAnalizerManager::Describe(MediaFormatInterface* type, QuellarPtr<QuellarUString>* name,
    int32_t* typeNumber, int32_t* clockRate, int32_t* numberA, int32_t* numberB)
{
    if (!type)
        return Result::Failed;
    ResultCode result = Result::Failed;
    AskAnalysers([&](MediaTypeAnalizer& analyser) {
        if (analyser.Describe(type, name, typeNumber, clockRate, numberA, numberB) != Result::Ok)
            return false;
        result = Result::Ok;
        return true;
    });
    return result;
}

} // namespace quellar
