#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/MediaInterfaces.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"
#include "media/stage/MediaStageInterfaces.h"

#include <cstdint>

namespace quellar {

class FileBookmarkInterface;
class MediaClockInterface;

// Takes the URLs that no source could open: the URL and a detail object (null).
class SourceFailureListenerInterface : public InterfaceView {
public:
    virtual ResultCode OnSourceFailed(const QuellarUString* url, InterfaceView* detail) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SourceFailureListenerInterface() = default;
};

// Interface 595: takes the listener of a source's failures.
class ListenerTargetInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 595;

    virtual ResultCode SetListener(SourceFailureListenerInterface* listener) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ListenerTargetInterface() = default;
};

// Interface 67: buffer parameters of a network source: the smallest buffer, a second bound the
// sources keep, and the level parameter of the buffer levels.
class SourceParametersInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 67;

    virtual ResultCode SetSourceParameters(int32_t minimumSize, int32_t parameterB, const int32_t* level) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SourceParametersInterface() = default;
};

// Interface 620: a list of items a source found, in the source's own terms.
class SourceItemsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 620;

    virtual QuellarPtr<QuellarSmartArray>& GetItems(QuellarPtr<QuellarSmartArray>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SourceItemsInterface() = default;
};

// Interface 609: the place a playback stands at as a bookmark, and going back to one.
class BookmarkSourceInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 609;

    // With `force`, a bookmark is made wherever the playback stands.
    virtual QuellarPtr<FileBookmarkInterface>& GetBookmark(QuellarPtr<FileBookmarkInterface>& out, int32_t force) = 0;
    // Negative when the bookmark cannot be applied.
    virtual ResultCode ApplyBookmark(InterfaceView* bookmark) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~BookmarkSourceInterface() = default;
};

// Interface 483: takes the clock of the playback.
class MediaClockUserInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 483;

    virtual ResultCode SetClock(MediaClockInterface* clock) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MediaClockUserInterface() = default;
};

// Interface 360: the first node of the playback graph. It opens the URLs of one playlist item with
// the implementations of MediaSourceManagerInterface and keeps the sources that opened.
class SourceURLManagerInterface : public MediaTransConnectInterface {
public:
    static constexpr InterfaceId kId = 360;

    virtual QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) = 0;
    virtual ResultCode SetEventTarget(InterfaceView* target) = 0;
    virtual ResultCode Open(const QuellarUString* url) = 0;
    // A copy of the source list.
    virtual QuellarPtr<QuellarSmartArray>& GetSources(QuellarPtr<QuellarSmartArray>& out) = 0;
    // 0 every URL opened, 14 some did, else the last failure; `request` stamps the sources' events.
    virtual ResultCode OpenURLs(QuellarSmartArray* urls, InterfaceView* request) = 0;
    virtual ResultCode SetFailureListener(SourceFailureListenerInterface* listener) = 0;
    // The "Sources:" text; `decoderNode` is not read, `bufferNode` may be null.
    virtual QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out, InterfaceView* decoderNode,
        InterfaceView* bufferNode) = 0;

protected:
    using MediaTransConnectInterface::MediaTransConnectInterface;
    ~SourceURLManagerInterface() = default;
};

} // namespace quellar
