#pragma once

#include "kernel/stream/DataBufferInterface.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// Interface 752: an archive opened from a stream the caller has, handing out its members.
class ArchiveExtractorInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 752;

    // The member as a read stream; null without an open archive, a name or such a member.
    virtual QuellarPtr<ReadStreamInterface>& OpenEntry(QuellarPtr<ReadStreamInterface>& out,
        const QuellarUString* name) = 0;
    // Drops the previous archive and reads the stream's (null: none). 0 even for a stream that
    // holds no archive; its members are then null.
    virtual ResultCode Open(InterfaceView* stream) = 0;
    // The member's bytes in a new data buffer, or null.
    virtual QuellarPtr<DataBufferInterface>& ExtractToDataBuffer(QuellarPtr<DataBufferInterface>& out,
        const QuellarUString* name) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ArchiveExtractorInterface() = default;
};

// Interface 753: one member of an archive named by URL, through every archive extractor there is.
class ArchiveExtractorManagerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 753;

    // Null when the archive cannot be opened, no extractor reads it or it lacks the member.
    virtual QuellarPtr<DataBufferInterface>& ExtractMember(QuellarPtr<DataBufferInterface>& out,
        const QuellarUString* archiveUrl, const QuellarUString* member) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ArchiveExtractorManagerInterface() = default;
};

} // namespace quellar
