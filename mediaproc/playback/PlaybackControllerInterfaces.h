#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/event/EventSink.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/string/QuellarString.h"
#include "media/stage/MediaPositionInterfaces.h"

#include <cstdint>

namespace quellar {

class DecoderFallbackHandler;
class SeekActionInterface;
class SourceFailureListenerInterface;

// The play states of the controller. 5 goes to the playback node only; the controller answers
// kOpening while an open is pending.
namespace PlayState {
constexpr int32_t Stopped = 0;
constexpr int32_t Paused = 1;
constexpr int32_t Playing = 2;
constexpr int32_t Holded = 3;
constexpr int32_t Buffering = 4;
constexpr int32_t PlaybackOnly = 5;
constexpr int32_t Opening = 8;
// What the source URL manager is told for pausing and holding, and for playing again.
constexpr int32_t HoldSources = 12;
constexpr int32_t RunSources = 13;
} // namespace PlayState

// What the controller asks of the panel that the playback page lays over the video.
class PlaybackPanelInterface : public InterfaceView {
public:
    virtual ResultCode Reset(int32_t first, int32_t second) = 0;                 // 2
    virtual ResultCode SetProgress(Ticks position, Ticks duration) = 0;          // 3
    virtual ResultCode SetVolume(int32_t volume) = 0;                            // 4
    virtual ResultCode Reserved5() = 0;                                          // 5
    virtual ResultCode Reserved6() = 0;                                          // 6
    // The position the user asked to seek to; negative when none.
    virtual Ticks TakeSeekRequest() = 0;                                         // 7
    virtual ResultCode Reserved8() = 0;                                          // 8
    // The volume the user asked for; negative when none.
    virtual int32_t TakeVolumeRequest() = 0;                                     // 9

protected:
    using InterfaceView::InterfaceView;
    ~PlaybackPanelInterface() = default;
};

// Interface 476 (with 297 first: SetState and GetState are SetPlayState and GetPlayState): the
// object through which the application plays a list of URLs.
class QuellarMobilePlayInterface : public MediaStateInterface {
public:
    static constexpr InterfaceId kId = 476;
    static constexpr bool IsAliasId(InterfaceId id) { return id == MediaStateInterface::kId || id == 678; }
    using UStringOut = QuellarPtr<QuellarUString>;
    using ArrayOut = QuellarPtr<QuellarSmartArray>;

    virtual ResultCode CloseNow() = 0;                                                              // 4
    // Returns at once; the worker thread opens. `bookmark` (or null) is restored after the open,
    // `token` goes with every event of this request, `selection` (or null) to the buffer node.
    virtual ResultCode OpenURLs(QuellarSmartArray* urls, InterfaceView* bookmark, InterfaceView* token,
        InterfaceView* selection) = 0;                                                              // 5
    virtual ResultCode SetListener(EventSinkInterface* listener) = 0;                               // 6
    virtual ResultCode SetOSDFilter(InterfaceView* filter) = 0;                                     // 7
    virtual ResultCode SetVideoHandlerOption(int32_t option) = 0;                                   // 8
    // 0 while the buffering at open goes on, else 1.
    virtual ResultCode GetBufferFill(int32_t* have, int32_t* need) = 0;                             // 9
    virtual UStringOut& GetStatusText(UStringOut& out) = 0;                                         // 10
    // Bits 8 rate, 4 frames, 2 data, 1 processor.
    virtual UStringOut& GetStatisticsLine(UStringOut& out, int32_t flags) = 0;                      // 11
    virtual ResultCode ReapplyWindowParams() = 0;                                                   // 12
    virtual ResultCode UpdateOSDRate() = 0;                                                         // 13
    // Mode 0: the next playlist item; any other: the next URL set of the current item.
    virtual ResultCode OpenNext(InterfaceView* token, int32_t mode) = 0;                            // 14
    virtual ResultCode FlushPlayback() = 0;                                                         // 15
    virtual ResultCode RunSeekAction(SeekActionInterface* action) = 0;                              // 16
    virtual int32_t SyncAudioToVideo() = 0;                                                         // 17
    virtual ResultCode SetExtraFilter(InterfaceView* filter) = 0;                                   // 18
    virtual ResultCode SetOSDPanel(InterfaceView* panel) = 0;                                       // 19
    virtual ResultCode SetResizer(InterfaceView* resizer) = 0;                                      // 20
    virtual ResultCode SetQualityManager(InterfaceView* manager) = 0;                               // 21
    virtual ResultCode SetSyncMode(int32_t mode) = 0;                                               // 22
    virtual int32_t GetAdvisorValue() = 0;                                                          // 23
    virtual ResultCode StartStreaming() = 0;                                                        // 24
    virtual ArrayOut& GetVideoFilterClasses(ArrayOut& out) = 0;                                     // 25
    virtual ArrayOut& GetAudioFilterClasses(ArrayOut& out) = 0;                                     // 26
    virtual ArrayOut& GetVideoFilters(ArrayOut& out) = 0;                                           // 27
    virtual ResultCode SetVideoFilters(QuellarSmartArray* filters) = 0;                             // 28
    virtual ResultCode SetSecondaryFilters(QuellarSmartArray* filters) = 0;                         // 29
    virtual ResultCode SetPostFilters(QuellarSmartArray* filters) = 0;                              // 30
    virtual ResultCode SetRenderingOption(InterfaceView* option) = 0;                               // 31
    virtual ArrayOut& GetSourceOrigins(ArrayOut& out) = 0;                                          // 32
    virtual ArrayOut& GetSources(ArrayOut& out) = 0;                                                // 33
    virtual ArrayOut& GetDecoderStages(ArrayOut& out) = 0;                                          // 34
    virtual ArrayOut& GetRendererObjects(ArrayOut& out) = 0;                                        // 35
    virtual ArrayOut& GetAllFilters(ArrayOut& out) = 0;                                             // 36
    virtual ResultCode SetThumbnailMaker(InterfaceView* maker) = 0;                                 // 37
    virtual ResultCode GrabThumbnail(QuellarPtr<>& out, int32_t width, int32_t height, int32_t mode) = 0; // 38
    virtual ResultCode SaveBookmark(QuellarPtr<>& out, InterfaceView* record, int32_t value) = 0;   // 39
    virtual ResultCode Synchronize() = 0;                                                           // 40
    virtual int32_t GetRenderingValue(int32_t a, int32_t b) = 0;                                    // 41
    virtual ResultCode SetSecondVideo(InterfaceView* target) = 0;                                   // 42
    virtual ResultCode SetDecoderFallbackHandler(DecoderFallbackHandler* handler) = 0;              // 43
    virtual ResultCode SetSourceFailureListener(SourceFailureListenerInterface* listener) = 0;      // 44
    virtual ResultCode SetVideoColor(const uint32_t* argb, int32_t flag) = 0;                       // 45
    virtual ResultCode SetStallTimeouts(int32_t video, int32_t both) = 0;                           // 46
    virtual ResultCode SetExtraStage(InterfaceView* stage) = 0;                                     // 47
    virtual ResultCode GetRenderedRate(int32_t* out) = 0;                                           // 48
    virtual UStringOut& GetExtraStageText(UStringOut& out) = 0;                                     // 49
    virtual UStringOut& GetPlaybackText(UStringOut& out) = 0;                                       // 50
    virtual UStringOut& GetFilterText(UStringOut& out) = 0;                                         // 51
    virtual UStringOut& GetRenderersText(UStringOut& out) = 0;                                      // 52
    virtual UStringOut& GetOSDText(UStringOut& out) = 0;                                            // 53
    virtual UStringOut& GetStateName(UStringOut& out, int32_t state) = 0;                           // 54
    // 1 when buffering may end; either pointer may be null.
    virtual int32_t IsBufferReady(int32_t* need, int32_t* have) = 0;                                // 55
    virtual ResultCode ReportDropped() = 0;                                                         // 56
    virtual DropAdvice* PassDropQuery(DropAdvice* out) = 0;                                         // 57

protected:
    using MediaStateInterface::MediaStateInterface;
    ~QuellarMobilePlayInterface() = default;
};

// Interface 230 of the controller: the reception counts of the first splitter that has them.
class SourceRecordInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 230;

    // Twelve values (ReceptionStatsInterface); 1 and zeros when no splitter gave them.
    virtual ResultCode GetSourceRecord(int64_t* record) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SourceRecordInterface() = default;
};

} // namespace quellar
