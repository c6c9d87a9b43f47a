#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/url/URLManagerInterface.h"

namespace quellar {

// Turns a location text into the URL object of its kind (106): the implementations of 107 are
// tried in index order, and the first that takes the text serves every later operation. Every
// operation, the forwarded ones included, holds the manager's lock.
class URLManager final
    : public LockableObjectBase
    , public URLManagerInterface
    , public ClassInfoView<"URLManager", URLManagerInterface::kId> {
public:
    URLManager();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t GetSeparator() override;
    // -1 for a null or empty text; else the first non-negative answer, or the last -8.
    ResultCode Parse(const QuellarUString* text) override;
    UStringPtr& Format(UStringPtr& out) override;
    UStringPtr& GetScheme(UStringPtr& out) override;
    UStringPtr& GetFileName(UStringPtr& out) override;
    UStringPtr& GetPath(UStringPtr& out) override;
    QuellarPtr<QuellarSmartArray>& GetSegments(QuellarPtr<QuellarSmartArray>& out) override;
    int32_t IsDirectory() override;
    ResultCode AppendDirectory(const QuellarUString* name) override;
    ResultCode AppendFile(const QuellarUString* name) override;
    ResultCode ToDirectory() override;
    ResultCode GoUp() override;

    QuellarPtr<URLInterface>& GetURLObject(QuellarPtr<URLInterface>& out) override;
    UStringPtr& GetFolderName(UStringPtr& out) override;
    UStringPtr& GetFolderPath(UStringPtr& out) override;

private:
    template<class Operation>
    UStringPtr& ForwardText(UStringPtr& out, Operation operation);
    template<class Operation>
    ResultCode ForwardResult(Operation operation);

    QuellarPtr<URLInterface> current_;
};

} // namespace quellar
