#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/url/URLInterface.h"

#include <string>

namespace quellar {

// The URL of a local path (107/2), which URLManager reaches when no scheme class took the text:
// it takes every non-empty text. The text is cut into elements at "\" and "/" and after every
// "::" (an archive element keeps its "::"); empty pieces are dropped. A leading separator marks a
// rooted path, two a network path; elements are joined with "/". Every operation takes the lock.
class QuellarURLW32 final
    : public LockableObjectBase
    , public URLInterface
    , public ClassInfoView<"QuellarURLW32", URLInterface::kId> {
public:
    QuellarURLW32();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t GetSeparator() override { return u'/'; }
    ResultCode Parse(const QuellarUString* text) override;
    UStringPtr& Format(UStringPtr& out) override;
    // Always null: local paths have no scheme.
    UStringPtr& GetScheme(UStringPtr& out) override;
    // The last element; null for a folder.
    UStringPtr& GetFileName(UStringPtr& out) override;
    UStringPtr& GetPath(UStringPtr& out) override { return Format(out); }
    QuellarPtr<QuellarSmartArray>& GetSegments(QuellarPtr<QuellarSmartArray>& out) override;
    int32_t IsDirectory() override;
    // Cut into elements; -1 unless the URL names a folder.
    ResultCode AppendDirectory(const QuellarUString* name) override;
    // One element, uncut; -1 unless the URL names a folder.
    ResultCode AppendFile(const QuellarUString* name) override;
    ResultCode ToDirectory() override;
    ResultCode GoUp() override;

    bool IsNetworkPath();
    bool IsRooted();

private:
    ResultCode AppendElements(std::u16string_view text);
    ResultCode PopLastElement(QuellarPtr<>& removed);

    bool network_ = false;
    bool rooted_ = false;
    bool folder_ = false;
    QuellarPtr<QuellarSmartArray> elements_;
};

} // namespace quellar
