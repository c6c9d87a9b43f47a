#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/control/ControlInterfaces.h"
#include "kernel/event/EventSink.h"
#include "kernel/geometry/Geometry.h"
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"
#include "ui/interfaces/ContentLocationInterface.h"

#include <cstdint>

namespace quellar {

// Interface 398: the record behind one browser row. A plain holder: setters store (and answer 0),
// getters hand back the field (objects with a new reference, or null); nothing is checked and
// nobody is told. The TV client calls these by slot number.
class BrowserItemInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 398;

    // Row kinds.
    static constexpr int32_t kItem = 1;
    static constexpr int32_t kSeparator = 2;
    static constexpr int32_t kOwnView = 3;
    static constexpr int32_t kGroupHeader = 4;
    static constexpr int32_t kText = 5;
    static constexpr int32_t kBlog = 6;
    static constexpr int32_t kBookmark = 7;

    // Flags.
    static constexpr int32_t kInfoEnabled = 1;
    static constexpr int32_t kFocusable = 2;
    static constexpr int32_t kHighlighted = 4;
    static constexpr int32_t kWrapped = 8;
    static constexpr int32_t kPlayEnabled = 16;

    // A colour of this value leaves the row template's colour.
    static constexpr uint32_t kUnsetColor = 0xFFFFFF;
    // Progress is 16.16 fixed point; negative means none.
    static constexpr int32_t kNoProgress = -65536;

    virtual ResultCode SetKind(int32_t kind) = 0;                                                       // 2
    // Kept for the application; the browser does not read it.
    virtual ResultCode SetAttachment(InterfaceView* object) = 0;                                        // 3
    virtual ResultCode SetThumbnail(ImageSurfaceInterface* image) = 0;                                  // 4
    virtual ResultCode SetThumbnail2(ImageSurfaceInterface* image) = 0;                                 // 5
    virtual ResultCode SetThumbnail3(ImageSurfaceInterface* image) = 0;                                 // 6
    virtual ResultCode SetMainText(QuellarUString* text) = 0;                                           // 7
    virtual ResultCode SetText1(QuellarUString* text) = 0;                                              // 8
    virtual ResultCode SetText2(QuellarUString* text) = 0;                                              // 9
    virtual ResultCode SetThumbnailMode(QuellarUString* mode) = 0;                                      // 10
    virtual ResultCode SetFlags(int32_t flags) = 0;                                                     // 11
    // -1: in no group.
    virtual ResultCode SetGroup(int32_t group) = 0;                                                     // 12
    // A control shown instead of the kind's template.
    virtual ResultCode SetOwnView(ControlInterface* view) = 0;                                          // 13
    // -13 for a null pointer.
    virtual ResultCode SetProgress(const int32_t* progress) = 0;                                        // 14
    virtual ResultCode SetTime1(int64_t value) = 0;                                                     // 15
    virtual ResultCode SetTime2(int64_t value) = 0;                                                     // 16
    virtual ResultCode SetTime3(int64_t value) = 0;                                                     // 17
    virtual ResultCode SetData(InterfaceView* object) = 0;                                              // 18
    virtual ResultCode SetLocation(ContentLocationInterface* location) = 0;                             // 19
    virtual QuellarPtr<ContentLocationInterface>& GetLocation(QuellarPtr<ContentLocationInterface>& out) = 0; // 20
    // 0xAARRGGBB each; a null pointer leaves that colour.
    virtual ResultCode SetColors(const uint32_t* main, const uint32_t* text1, const uint32_t* text2) = 0; // 21
    // Null pointers are skipped.
    virtual ResultCode GetColors(uint32_t* main, uint32_t* text1, uint32_t* text2) = 0;                  // 22
    virtual int32_t GetKind() = 0;                                                                      // 23
    virtual QuellarPtr<>& GetAttachment(QuellarPtr<>& out) = 0;                                         // 24
    virtual QuellarPtr<ImageSurfaceInterface>& GetThumbnail(QuellarPtr<ImageSurfaceInterface>& out) = 0;  // 25
    virtual QuellarPtr<ImageSurfaceInterface>& GetThumbnail2(QuellarPtr<ImageSurfaceInterface>& out) = 0; // 26
    virtual QuellarPtr<ImageSurfaceInterface>& GetThumbnail3(QuellarPtr<ImageSurfaceInterface>& out) = 0; // 27
    virtual QuellarPtr<QuellarUString>& GetMainText(QuellarPtr<QuellarUString>& out) = 0;               // 28
    virtual QuellarPtr<QuellarUString>& GetText1(QuellarPtr<QuellarUString>& out) = 0;                  // 29
    virtual QuellarPtr<QuellarUString>& GetText2(QuellarPtr<QuellarUString>& out) = 0;                  // 30
    virtual int32_t GetFlags() = 0;                                                                     // 31
    // -13 for a null pointer.
    virtual ResultCode GetProgress(int32_t* out) = 0;                                                   // 32
    virtual QuellarPtr<QuellarUString>& GetThumbnailMode(QuellarPtr<QuellarUString>& out) = 0;          // 33
    virtual QuellarPtr<>& GetData(QuellarPtr<>& out) = 0;                                               // 34
    virtual QuellarPtr<ControlInterface>& GetOwnView(QuellarPtr<ControlInterface>& out) = 0;            // 35
    virtual int64_t GetTime1() = 0;                                                                     // 36
    virtual int64_t GetTime2() = 0;                                                                     // 37
    virtual int64_t GetTime3() = 0;                                                                     // 38
    virtual int32_t GetGroup() = 0;                                                                     // 39
    // A new record with the same values, but without location, own view, second or third thumbnail.
    virtual QuellarPtr<BrowserItemInterface>& Clone(QuellarPtr<BrowserItemInterface>& out) = 0;         // 40

protected:
    using InterfaceView::InterfaceView;
    ~BrowserItemInterface() = default;
};

// The location behind a row record; null for none or for anything else.
inline QuellarPtr<ContentLocationInterface> LocationOfRow(InterfaceView* row)
{
    QuellarPtr<ContentLocationInterface> location;
    if (const auto item = QueryAs<BrowserItemInterface>(row))
        item->GetLocation(location);
    return location;
}

class BrowserInterface;

// What a listener hears about a row.
namespace BrowserAction {
constexpr int32_t Tap = 0;       // "listItem.click"
constexpr int32_t Info = 1;      // "listInfo.click"
constexpr int32_t Play = 2;      // "listPlay.click"
constexpr int32_t Activated = 3; // the focus moved onto the row
} // namespace BrowserAction

// Interface 405: whoever shows a browser's records hears of the rows' taps and activations here.
class BrowserListener : public InterfaceView {
public:
    static constexpr InterfaceId kId = 405;

    virtual ResultCode OnItemAction(BrowserInterface* browser, int32_t index, BrowserItemInterface* item,
        int32_t action)
        = 0;                                                            // 2
    // The list command of the browser's selection (the action key).
    virtual ResultCode OnListCommand(BrowserInterface* browser) = 0;    // 3

protected:
    using InterfaceView::InterfaceView;
    ~BrowserListener() = default;
};

// Interface 399: a list control whose rows are made from an array of records (398). The TV client
// drives browsers only through it, by slot number. The operations marked "peer" are repeated on
// the peer browser when one is set.
class BrowserInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 399;

    // Which template SetTemplate replaces.
    static constexpr int32_t kSeparatorTemplate = 0;
    static constexpr int32_t kItemTemplate = 1;

    // 1 when the control services list the browser among the listeners of notification 0.
    virtual int32_t IsServiceListener() = 0;                                                     // 2
    // Rows from firstChangedIndex on (all when a or b is negative) are made again, then
    // selectIndex becomes current without animation or scrolling. Peer.
    virtual ResultCode Reload(int32_t selectIndex, int32_t firstChangedIndex, int32_t a, int32_t b) = 0; // 3
    // The record's row is made and bound again; recycle returns the old row to the pool. Peer.
    virtual ResultCode RefreshItem(int32_t index, int32_t recycle) = 0;                          // 4
    // The records whose rows the viewport shows, {first, last} as the list's lines give them.
    virtual ResultCode GetVisibleRange(int32_t* first, int32_t* last) = 0;                      // 5
    virtual QuellarPtr<QuellarSmartArray>& GetItems(QuellarPtr<QuellarSmartArray>& out) = 0;     // 6
    // Rows follow at the next Reload or Reset. Peer.
    virtual ResultCode SetItems(QuellarSmartArray* items) = 0;                                   // 7
    // Peer.
    virtual ResultCode SetListener(BrowserListener* listener) = 0;                               // 8
    // Every row is made again; the argument is passed on and otherwise not used. Peer.
    virtual ResultCode Reset(int32_t argument) = 0;                                              // 9
    virtual ResultCode SetPeer(BrowserInterface* peer) = 0;                                      // 10
    virtual ResultCode StopScrolling() = 0;                                                      // 11
    // kind 0: the separator template, 1: the item template; null goes back to the skin's. Rows
    // already made keep theirs.
    virtual ResultCode SetTemplate(int32_t kind, ControlInterface* control) = 0;                 // 12

protected:
    using InterfaceView::InterfaceView;
    ~BrowserInterface() = default;
};

// Interface 381: the browser's loader of sub-locations and pictures, with its two worker threads.
class BrowserThumbLoaderInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 381;

    // Kinds of request token.
    static constexpr int32_t kThumbToken = 0;
    static constexpr int32_t kListToken = 1;

    virtual ResultCode SetSink(EventSinkInterface* sink) = 0;                                      // 2
    // The token is copied into every event of that request kind.
    virtual ResultCode SetRequestToken(InterfaceView* token, int32_t kind) = 0;                    // 3
    virtual ResultCode SetBrowser(BrowserInterface* browser) = 0;                                  // 4
    virtual ResultCode SetPriorityLocations(InterfaceView* locations) = 0;                         // 5
    virtual ResultCode SetLocations(QuellarSmartArray* locations) = 0;                             // 6
    virtual ResultCode SetThumbnailSize(const Size* size) = 0;                                     // 7
    virtual ResultCode GetThumbnailSize(Size* out) = 0;                                            // 8
    // 0 when queued; -1 when refused.
    virtual ResultCode StartSublocations(ContentLocationInterface* location, InterfaceView* filter, int32_t arg) = 0; // 9
    virtual ResultCode StartThumbnail(ContentLocationInterface* location, int32_t level, int32_t secondary) = 0; // 10
    // 0 when a job was started, 1 when nothing is to load, negative when refused.
    virtual ResultCode ScheduleLocation(ContentLocationInterface* location, int32_t maxValue, int32_t skipValue) = 0; // 11
    virtual ResultCode ScheduleNext(int32_t maxValue, int32_t skipValue) = 0;                      // 12
    virtual int32_t IsBusy(int32_t thumbnails, int32_t sublocations) = 0;                          // 13
    virtual ResultCode Wait(int32_t timeoutMs, int32_t thumbnails, int32_t sublocations) = 0;      // 14
    virtual ResultCode CancelAll() = 0;                                                            // 15
    virtual QuellarPtr<QuellarSmartArray>& TakeResults(QuellarPtr<QuellarSmartArray>& out) = 0;   // 16
    virtual QuellarPtr<>& GetThumbGenerator(QuellarPtr<>& out) = 0;                                // 17
    virtual ResultCode SetFastMode(int32_t on) = 0;                                                // 18
    virtual ResultCode SetJobContext(LocationHostInterface* context) = 0;                          // 19
    virtual ResultCode Close() = 0;                                                                // 20
    virtual QuellarPtr<>& GetGeneratorObject(QuellarPtr<>& out) = 0;                               // 21

protected:
    using InterfaceView::InterfaceView;
    ~BrowserThumbLoaderInterface() = default;
};

} // namespace quellar
