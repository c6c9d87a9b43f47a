/*
 * Takes the place of a playback controller without playing anything. A page reaches the interfaces
 * through QueryInterface, and the calls a test cares about end up in public counters, lists and
 * held pointers. Answers such as the play state, duration, position and buffer fill come from
 * public fields that the test writes and no method here changes. The newest instance can be
 * reached through a static pointer, which gives a test access to a player it didn't construct
 * itself. Nothing is locked, so the page's calls and the test's reads must not overlap on
 * different threads.
 */
#pragma once

// The playback controller as the playback page drives it: every call the page makes is recorded,
// and the play state it answers is the test's.

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/value/BoxedValues.h"
#include "media/filter/FilterInterfaces.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/stage/MediaPositionInterfaces.h"
#include "mediaproc/playback/PlaybackControllerInterfaces.h"
#include "services/url/UrlText.h"
#include "tvclient/pages/PlaybackPlugins.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace quellar::testing {

class FakePlayer final
    : public ObjectBase
    , public QuellarMobilePlayInterface
    , public MediaPositionInterface
    , public VolumeInterface
    , public VideoWindowInterface
    , public SourceRecordInterface
    , public SharedPlayerInterface
    , public SeekCapabilityInterface
    , public ClassInfoView<"QuellarMobilePlay", QuellarMobilePlayInterface::kId> {
public:
    FakePlayer()
        : QuellarMobilePlayInterface(ownRefBlock())
        , MediaPositionInterface(ownRefBlock())
        , VolumeInterface(ownRefBlock())
        , VideoWindowInterface(ownRefBlock())
        , SourceRecordInterface(ownRefBlock())
        , SharedPlayerInterface(ownRefBlock())
        , SeekCapabilityInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
        // Counts constructions and is not lowered by the destructor, so a test that wants its own
        // count should compare with the value it saw at the start.
        ++made;
        last = this;
    }
    ~FakePlayer() override
    {
        // Only the newest player clears the pointer. With A made before B, destroying A leaves it
        // at B, while destroying B sets it to null even if A still lives.
        if (last == this)
            last = nullptr;
    }

    // Doesn't own the player: it is null before the first one is made and again once the newest is
    // destroyed.
    static inline FakePlayer* last = nullptr;
    static inline int made = 0;

    struct Open {
        std::u16string url;
        // Stays 0 when the token passed to OpenURLs isn't a QuellarInt, so 0 can mean either no
        // number or a boxed zero.
        int32_t token = 0;
    };

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Each interface base sits at its own address within the object, so every branch casts to
        // the very interface asked for; a cast to another base would give the caller the wrong
        // method table.
        if (id == 1 || IsIdOf<QuellarMobilePlayInterface>(id))
            return static_cast<QuellarMobilePlayInterface*>(this);
        if (id == MediaPositionInterface::kId)
            return static_cast<MediaPositionInterface*>(this);
        if (id == VolumeInterface::kId)
            return static_cast<VolumeInterface*>(this);
        if (id == VideoWindowInterface::kId)
            return static_cast<VideoWindowInterface*>(this);
        // Tested on each query, so a change to `received` takes effect at the next one; a pointer
        // already handed out is not withdrawn. While negative, the id falls through to the
        // class-info answer.
        if (id == SourceRecordInterface::kId && received >= 0)
            return static_cast<SourceRecordInterface*>(this);
        if (id == SharedPlayerInterface::kId)
            return static_cast<SharedPlayerInterface*>(this);
        if (id == SeekCapabilityInterface::kId)
            return static_cast<SeekCapabilityInterface*>(this);
        return AnswerClassInfo(id);
    }

    // MediaStateInterface
    ResultCode SetState(int32_t value) override
    {
        // Only recorded: GetState goes on answering `state` until the test changes it, so a page
        // that asks to play still sees Stopped by default.
        states.push_back(value);
        return 0;
    }
    int32_t GetState() override { return state; }

    ResultCode CloseNow() override
    {
        ++closes;
        return 0;
    }
    ResultCode OpenURLs(QuellarSmartArray* urls, InterfaceView*, InterfaceView* token, InterfaceView*) override
    {
        Open open;
        QuellarPtr<> first;
        // The address is read only from an array of exactly one element. A null, empty or longer
        // array still adds an Open, with an empty url, so the number of opens stays right.
        if (urls && urls->Count() == 1)
            open.url = TextOf(QueryAs<QuellarUString>(urls->GetAt(first, 0)).get());
        if (const auto value = QueryAs<QuellarInt>(token))
            open.token = value->Get();
        opens.push_back(std::move(open));
        return 0;
    }
    ResultCode SetListener(EventSinkInterface* value) override
    {
        listener = QuellarPtr<>(value);
        return 0;
    }
    ResultCode SetOSDFilter(InterfaceView* filter) override
    {
        osdFilter = QuellarPtr<>(filter);
        return 0;
    }
    ResultCode ReapplyWindowParams() override
    {
        ++redraws;
        return 0;
    }
    ResultCode UpdateOSDRate() override
    {
        ++osdUpdates;
        return 0;
    }
    ResultCode SetResizer(InterfaceView* value) override
    {
        resizer = QuellarPtr<>(value);
        return 0;
    }
    ResultCode SetVideoFilters(QuellarSmartArray* filters) override
    {
        // -1 marks a null array and 0 an empty one, so the two can be told apart: a null followed
        // by an array of two leaves -1, 2.
        videoFilters.push_back(filters ? filters->Count() : -1);
        installedFilters = QuellarPtr<QuellarSmartArray>(filters);
        return 0;
    }
    // Accepted without a trace, unlike SetVideoFilters, so a test can't observe this call or the
    // next.
    ResultCode SetSecondaryFilters(QuellarSmartArray*) override { return 0; }
    ResultCode SetPostFilters(QuellarSmartArray*) override { return 0; }
    UStringOut& GetStatusText(UStringOut& out) override { return out = MakeUString(u"status"); }
    // Both outputs are written whatever `bufferFill` holds, so neither pointer may be null. The
    // result is 1 by default, not the 0 that plain recorders return.
    ResultCode GetBufferFill(int32_t* haveOut, int32_t* needOut) override
    {
        *haveOut = have;
        *needOut = need;
        return bufferFill;
    }
    ResultCode SetVideoHandlerOption(int32_t) override { return 0; }
    UStringOut& GetStatisticsLine(UStringOut& out, int32_t mask) override
    {
        // Only the sign of the mask shows in the text: -1 gives "statistics all", while 0 or 5
        // gives "statistics short".
        return out = MakeUString(u"statistics " + std::u16string(mask < 0 ? u"all" : u"short"));
    }
    // From here to PassDropQuery the answers are fixed and nothing is recorded: 0 for results and
    // numbers, null for arrays, texts and the drop advice.
    ResultCode OpenNext(InterfaceView*, int32_t) override { return 0; }
    ResultCode FlushPlayback() override { return 0; }
    ResultCode RunSeekAction(SeekActionInterface*) override { return 0; }
    int32_t SyncAudioToVideo() override { return 0; }
    ResultCode SetExtraFilter(InterfaceView*) override { return 0; }
    ResultCode SetOSDPanel(InterfaceView*) override { return 0; }
    ResultCode SetQualityManager(InterfaceView*) override { return 0; }
    ResultCode SetSyncMode(int32_t) override { return 0; }
    int32_t GetAdvisorValue() override { return 0; }
    ResultCode StartStreaming() override { return 0; }
    ArrayOut& GetVideoFilterClasses(ArrayOut& out) override { return out = nullptr; }
    ArrayOut& GetAudioFilterClasses(ArrayOut& out) override { return out = nullptr; }
    ArrayOut& GetVideoFilters(ArrayOut& out) override { return out = nullptr; }
    ResultCode SetRenderingOption(InterfaceView*) override { return 0; }
    ArrayOut& GetSourceOrigins(ArrayOut& out) override { return out = nullptr; }
    ArrayOut& GetSources(ArrayOut& out) override { return out = nullptr; }
    ArrayOut& GetDecoderStages(ArrayOut& out) override { return out = nullptr; }
    ArrayOut& GetRendererObjects(ArrayOut& out) override { return out = nullptr; }
    ArrayOut& GetAllFilters(ArrayOut& out) override { return out = nullptr; }
    ResultCode SetThumbnailMaker(InterfaceView*) override { return 0; }
    // The out pointer is left as the caller passed it, even though the result is 0.
    ResultCode GrabThumbnail(QuellarPtr<>&, int32_t, int32_t, int32_t) override { return 0; }
    ResultCode SaveBookmark(QuellarPtr<>&, InterfaceView*, int32_t) override { return 0; }
    ResultCode Synchronize() override { return 0; }
    int32_t GetRenderingValue(int32_t, int32_t) override { return 0; }
    ResultCode SetSecondVideo(InterfaceView*) override { return 0; }
    ResultCode SetDecoderFallbackHandler(DecoderFallbackHandler*) override { return 0; }
    ResultCode SetSourceFailureListener(SourceFailureListenerInterface*) override { return 0; }
    ResultCode SetVideoColor(const uint32_t*, int32_t) override { return 0; }
    ResultCode SetStallTimeouts(int32_t, int32_t) override { return 0; }
    ResultCode SetExtraStage(InterfaceView*) override { return 0; }
    // The rate is not written, so the caller's variable keeps its earlier value.
    ResultCode GetRenderedRate(int32_t*) override { return 0; }
    UStringOut& GetExtraStageText(UStringOut& out) override { return out = nullptr; }
    UStringOut& GetPlaybackText(UStringOut& out) override { return out = nullptr; }
    UStringOut& GetFilterText(UStringOut& out) override { return out = nullptr; }
    UStringOut& GetRenderersText(UStringOut& out) override { return out = nullptr; }
    UStringOut& GetOSDText(UStringOut& out) override { return out = nullptr; }
    UStringOut& GetStateName(UStringOut& out, int32_t) override { return out = nullptr; }
    int32_t IsBufferReady(int32_t*, int32_t*) override { return 0; }
    ResultCode ReportDropped() override { return 0; }
    DropAdvice* PassDropQuery(DropAdvice*) override { return nullptr; }

    // MediaPositionInterface
    Ticks GetDuration() override { return duration; }
    // Keeps the request without moving `position`. SetPosition(500, 1) adds the pair 500, 1, and
    // GetPosition still answers 0 until the test writes the field.
    ResultCode SetPosition(Ticks time, int32_t direction) override
    {
        seeks.emplace_back(time, direction);
        return 0;
    }
    Ticks GetPosition() override { return position; }

    // SeekCapabilityInterface
    int32_t CanSeek() override { return canSeek; }

    // VolumeInterface
    ResultCode SetVolume(int32_t value) override
    {
        volumes.push_back(value);
        return 0;
    }
    // Unlike position and state, the volume reads back: after 30 and then 70 it answers 70. Before
    // any call it answers 0, which an empty `volumes` tells apart from a volume set to 0.
    int32_t GetVolume() override { return volumes.empty() ? 0 : volumes.back(); }

    // VideoWindowInterface
    ResultCode SetWindowValue(int32_t, int32_t) override { return 0; }
    ResultCode SetWindowParams(const VideoWindowParams* params) override
    {
        // A null is ignored and leaves no entry; otherwise the struct is copied, so the caller may
        // reuse its own.
        if (params)
            windows.push_back(*params);
        return 0;
    }

    // SourceRecordInterface: the two counters of the reception record; without the interface while
    // `received` is negative.
    ResultCode GetSourceRecord(int64_t* record) override
    {
        // The caller must supply room for twelve 64-bit values. All are cleared first, so with
        // total 100 and received 97 the record holds 100 at index 6, 97 at index 9 and zeros
        // elsewhere.
        std::fill(record, record + 12, 0);
        record[6] = total;
        record[9] = received;
        return 0;
    }

    // SharedPlayerInterface: the page made as a shared controller hands it the commands.
    ResultCode Reserved2() override { return 0; }
    ResultCode Reserved3() override { return 0; }
    ResultCode Reserved4() override { return 0; }
    ResultCode Reserved5() override { return 0; }
    ResultCode Reserved6() override { return 0; }
    ResultCode Reserved7() override { return 0; }
    ResultCode Reserved8() override { return 0; }
    ResultCode Reserved9() override { return 0; }
    ResultCode Reserved10() override { return 0; }
    ResultCode Reserved11() override { return 0; }
    ResultCode Reserved12() override { return 0; }
    ResultCode Reserved13() override { return 0; }
    // Command ids are kept in the order they arrive, repeats included.
    ResultCode OnCommand(int32_t id) override
    {
        commands.push_back(id);
        return 0;
    }

    int64_t total = 0;
    // Negative from the start, so SourceRecordInterface is refused until the test sets 0 or more.
    int64_t received = -1;
    int32_t state = PlayState::Stopped;
    Ticks duration = -1;
    Ticks position = 0;
    int32_t canSeek = 1;
    int32_t have = 0;
    int32_t need = 0;
    ResultCode bufferFill = 1;
    int closes = 0;
    int redraws = 0;
    int osdUpdates = 0;
    std::vector<Open> opens;
    std::vector<int32_t> states;
    std::vector<int32_t> commands;
    std::vector<std::pair<Ticks, int32_t>> seeks;
    std::vector<int32_t> volumes;
    std::vector<int32_t> videoFilters;
    std::vector<VideoWindowParams> windows;
    // Points to the array of the latest SetVideoFilters call, not to a copy, whereas
    // `videoFilters` keeps the count each call had at the time.
    QuellarPtr<QuellarSmartArray> installedFilters;
    QuellarPtr<> listener;
    QuellarPtr<> osdFilter;
    QuellarPtr<> resizer;
};

} // namespace quellar::testing
