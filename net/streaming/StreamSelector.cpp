/*
 * Picks which streams of a multi-stream header to play, and holds the stream filter and bit rate
 * for other objects to read. SelectStreams has a splitter parse the header, records the bit rate
 * through SetValueFrom, then ranks the numbered streams and flags the best video and the best
 * audio one. It does not touch the filter: the caller builds that from the two result arrays and
 * hands it over with SetStreamFilter. The filter and the bit rate are shared state, read and
 * written under the object lock.
 */
#include "net/streaming/StreamSelector.h"

#include "kernel/services/Create.h"
#include "kernel/value/BoxedValues.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/stream/StreamInterfaces.h"
#include "media/stage/XStreamInterfaces.h"
#include "media/types/MediaOpsInterface.h"

#include <vector>

namespace quellar {

namespace {

constexpr int32_t kVideo = 1;
constexpr int32_t kAudio = 2;

struct Candidate {
    int32_t number = 0;
    int32_t rank = 0;
    int32_t kind = 0;
};

// The index of the first candidate of `kind` with the smallest rank; -1 when there is none.
int32_t BestOfKind(const std::vector<Candidate>& candidates, int32_t kind)
{
    int32_t best = -1;
    for (int32_t i = 0; i < int32_t(candidates.size()); ++i) {
        // The strict comparison keeps the earlier candidate on a tie: ranks 5, 3, 3 of one kind
        // give index 1.
        if (candidates[i].kind == kind && (best < 0 || candidates[i].rank < candidates[best].rank))
            best = i;
    }
    return best;
}

} // namespace

StreamSelector::StreamSelector()
    : StreamSelectorInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* StreamSelector::QueryInterface(InterfaceId id)
{
    if (id == StreamSelectorInterface::kId || id == kAnyInterfaceId)
        return static_cast<StreamSelectorInterface*>(this);
    return AnswerClassInfo(id);
}

// Fills two parallel arrays: entry i of `flags` tells whether the stream numbered by entry i of
// `numbers` is chosen. Either array may be null and is then skipped. Both are emptied before the
// header is parsed, so a failure there leaves no entries of an earlier call.
ResultCode StreamSelector::SelectStreams(InterfaceView* header, QuellarSmartArray* numbers, QuellarSmartArray* flags)
{
    QuellarPtr<> made;
    if (QuellarServices* services = ProcessServices())
        services->CreateInstanceByName(made, SplitterManagerInterface::kId, "MediaSimpleSplitterManager");
    const auto manager = QueryAs<SplitterManagerInterface>(made);
    if (numbers)
        numbers->Clear();
    if (flags)
        flags->Clear();
    const auto source = QueryAs<StreamSourceInterface>(manager);
    if (!source || source->SetSource(header) != 0)
        return -1;
    QuellarPtr<XSplitterInterface> splitter;
    manager->GetSplitter(splitter);
    if (!splitter)
        return -1;
    SetValueFrom(splitter.get());

    const auto ops = Create<MediaOpsInterface>();
    QuellarPtr<QuellarSmartArray> streams;
    splitter->GetStreams(streams);
    std::vector<Candidate> candidates;
    for (int32_t i = 0; streams && i < streams->Count(); ++i) {
        QuellarPtr<> stream;
        streams->GetAt(stream, i);
        const auto numbered = QueryAs<StreamNumberInterface>(stream);
        QuellarPtr<> value;
        const auto number = numbered ? QueryAs<QuellarInt>(numbered->GetStreamNumber(value)) : QuellarPtr<QuellarInt>();
        // A stream without a number cannot be named in the filter: it always passes.
        if (!number)
            continue;
        // Defaults matter here: a stream without a rank keeps 0 and so beats positive ranks, and
        // one whose type cannot be classified keeps kind 0, which matches neither video nor audio.
        Candidate candidate;
        candidate.number = number->Get();
        if (const auto ranked = QueryAs<StreamRankInterface>(stream))
            candidate.rank = ranked->GetStreamRank();
        QuellarPtr<MediaFormatInterface> type;
        if (const auto output = QueryAs<MediaOutputTypeInterface>(stream); output && ops)
            candidate.kind = ops->ClassifyType(output->GetOutputType(type).get());
        // The candidate and its number are appended in the same pass, after the skip above, which
        // keeps their indexes equal.
        candidates.push_back(candidate);
        if (numbers)
            numbers->Add(number.get());
    }
    const int32_t video = BestOfKind(candidates, kVideo);
    const int32_t audio = BestOfKind(candidates, kAudio);
    for (int32_t i = 0; flags && i < int32_t(candidates.size()); ++i) {
        auto flag = Create<QuellarInt>();
        if (!flag)
            return -1;
        // A missing kind has index -1, which no `i` equals, so a header without video simply gets
        // no video flag.
        flag->Set(i == video || i == audio ? kChosen : kNotChosen);
        flags->Add(flag.get());
    }
    source->SetSource(nullptr);
    return 0;
}

ResultCode StreamSelector::SetStreamFilter(QuellarSmartArray* filter)
{
    ObjectLock guard(lock());
    filter_ = QuellarPtr<QuellarSmartArray>(filter);
    return 0;
}

QuellarPtr<QuellarSmartArray>& StreamSelector::GetStreamFilter(QuellarPtr<QuellarSmartArray>& out)
{
    ObjectLock guard(lock());
    out = filter_;
    return out;
}

int32_t StreamSelector::GetValue()
{
    ObjectLock guard(lock());
    return value_;
}

// Queries the object before taking the lock, so foreign code does not run under it. An object
// without a bit rate stores 0, which differs from the -1 held before the first call.
ResultCode StreamSelector::SetValueFrom(InterfaceView* object)
{
    // The bit rate is the interface's second operation; the first (Prepare) answers 0 on the
    // X-stream splitter.
    const auto bitrate = QueryAs<StreamBitrateInterface>(object);
    const int32_t value = bitrate ? bitrate->GetBitrate() : 0;
    ObjectLock guard(lock());
    value_ = value;
    return 0;
}

} // namespace quellar
