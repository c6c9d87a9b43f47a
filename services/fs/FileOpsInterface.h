#pragma once

#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/StringConstructorInterface.h"

namespace quellar {

// Interface 91: whole-file conveniences over the URL file system, and path texts split or joined
// at "\" or "/".
class FileOpsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 91;

    // The whole text of the URL; the code page gives way to a byte-order mark. Null when the URL
    // cannot be opened or nothing could be read.
    virtual UStringPtr& LoadText(UStringPtr& out, const QuellarUString* url, int32_t codePage) = 0;
    // The text's UTF-16 units and its terminating zero, little-endian, without a byte-order mark.
    virtual ResultCode SaveText(const QuellarUString* url, const QuellarUString* text) = 0;
    // Placeholder: null.
    virtual QuellarPtr<>& Reserved4(QuellarPtr<>& out) = 0;
    // Placeholder: 0.
    virtual ResultCode Reserved5() = 0;
    // Placeholder: 0.
    virtual ResultCode Reserved6() = 0;
    // Placeholder: null.
    virtual QuellarPtr<>& Reserved7(QuellarPtr<>& out) = 0;
    // Placeholder: 0.
    virtual ResultCode Reserved8() = 0;
    // Placeholder: 0.
    virtual ResultCode Reserved9() = 0;
    // Placeholder: null.
    virtual QuellarPtr<>& Reserved10(QuellarPtr<>& out) = 0;
    // Placeholder: 0.
    virtual ResultCode Reserved11() = 0;
    // Copies until the source ends; the first failed read or write is the answer.
    virtual ResultCode CopyStream(ReadStreamInterface* source, WriteStreamInterface* target) = 0;
    virtual ResultCode CopyFile(const QuellarUString* source, const QuellarUString* destination) = 0;
    // Up to and including the last separator; empty when there is none.
    virtual UStringPtr& GetFolderPart(UStringPtr& out, const QuellarUString* path) = 0;
    // After the last separator; the path itself when there is none.
    virtual UStringPtr& GetFileNamePart(UStringPtr& out, const QuellarUString* path) = 0;
    // folder + separator + name; the separator is the folder's own last one, else "\".
    virtual UStringPtr& JoinPath(UStringPtr& out, const QuellarUString* folder, const QuellarUString* name) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FileOpsInterface() = default;
};

} // namespace quellar
