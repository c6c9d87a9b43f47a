#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/url/URLInterface.h"

namespace quellar {

// The URL of any other "scheme://path" text (107/1), such as "registry://" and "resource://"
// locations. An archive element keeps its "::" ("skin.zip::" then "skin.xml"); escapes are never
// decoded. It takes no lock: one thread uses it at a time, normally through its URLManager.
class GenericURL final
    : public ObjectBase
    , public URLInterface
    , public ClassInfoView<"GenericURL", URLInterface::kId> {
public:
    GenericURL();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t GetSeparator() override { return u'/'; }
    ResultCode Parse(const QuellarUString* text) override;
    // Without a scheme (before the first accepted Parse): the path alone.
    UStringPtr& Format(UStringPtr& out) override;
    UStringPtr& GetScheme(UStringPtr& out) override;
    UStringPtr& GetFileName(UStringPtr& out) override;
    UStringPtr& GetPath(UStringPtr& out) override;
    QuellarPtr<QuellarSmartArray>& GetSegments(QuellarPtr<QuellarSmartArray>& out) override;
    int32_t IsDirectory() override { return directory_ ? 1 : 0; }
    ResultCode AppendDirectory(const QuellarUString* name) override;
    ResultCode AppendFile(const QuellarUString* name) override;
    ResultCode ToDirectory() override;
    ResultCode GoUp() override;

    bool IsAbsolute() const { return absolute_; }

private:
    ResultCode AppendElement(std::u16string_view element);

    UStringPtr scheme_;
    QuellarPtr<QuellarSmartArray> segments_;
    bool directory_ = false;
    bool absolute_ = false;
};

} // namespace quellar
