#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/string/StringConstructorInterface.h"

namespace quellar {

// Interface 107: a location split into scheme, path elements and whether it names a folder, and
// formed back into text. URLManager tries the implementations in index order: InetURL (0) for
// network and stream schemes, GenericURL (1) for other "scheme://" texts, QuellarURLW32 (2) for
// local paths.
class URLInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 107;

    // The path separator as a 16-bit value.
    virtual int32_t GetSeparator() = 0;
    // Replaces the whole URL: 0 or more when the class takes the text, -8 when it is not of this
    // kind, -13 for a null or empty text.
    virtual ResultCode Parse(const QuellarUString* text) = 0;
    virtual UStringPtr& Format(UStringPtr& out) = 0;
    virtual UStringPtr& GetScheme(UStringPtr& out) = 0;
    virtual UStringPtr& GetFileName(UStringPtr& out) = 0;
    virtual UStringPtr& GetPath(UStringPtr& out) = 0;
    // The path-element array itself (strings); null without path.
    virtual QuellarPtr<QuellarSmartArray>& GetSegments(QuellarPtr<QuellarSmartArray>& out) = 0;
    // 1 when the URL names a folder.
    virtual int32_t IsDirectory() = 0;
    virtual ResultCode AppendDirectory(const QuellarUString* name) = 0;
    virtual ResultCode AppendFile(const QuellarUString* name) = 0;
    // Drops the file name: -1 when the URL names a folder already.
    virtual ResultCode ToDirectory() = 0;
    // Drops one folder level: -1 when the URL does not name a folder.
    virtual ResultCode GoUp() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~URLInterface() = default;
};

} // namespace quellar
