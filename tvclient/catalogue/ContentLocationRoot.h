/*
 * Declares the root location, which is both a location that can be listed like any other and the
 * keeper of the navigation path. Its location side answers with fixed texts, a stock icon and the
 * visible services; its path side moves the current position and lists what is there. An object
 * may be used only after IsComplete has confirmed that both arrays were made, since the path
 * methods use them unchecked.
 */
#pragma once

#include "kernel/object/ClassInfo.h"
#include "tvclient/catalogue/ContentLocationBase.h"

namespace quellar {

// The top of the browser's location tree (380): the service locations the class factory offers
// under 378, and the navigation path from here down to the location being shown.
class ContentLocationRoot final
    : public ContentLocationBase
    , public LocationPathInterface
    , public ClassInfoView<"ContentLocationRoot", LocationPathInterface::kId> {
public:
    ContentLocationRoot();

    // The constructor cannot return an error, so the creator asks here whether an allocation
    // failed.
    bool IsComplete() const { return services_ && path_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    const char16_t* GetTypeName() override { return u"root"; }
    UStringPtr& GetPlayUrl(UStringPtr& out) override;
    UStringPtr& GetId(UStringPtr& out) override;
    UStringPtr& GetName(UStringPtr& out) override;
    UStringPtr& GetDescription(UStringPtr& out) override { return out = nullptr; }
    UStringPtr& GetCast(UStringPtr& out) override { return out = nullptr; }
    int64_t GetPictureStamp() override { return -1; }
    int64_t Reserved13() override { return -1; }
    int32_t GetKind() override { return 4; }
    QuellarPtr<ImageSurfaceInterface>& GetPreviewImage(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface* host) override
    {
        return GetIcon(out, host);
    }
    QuellarPtr<ImageSurfaceInterface>& GetIcon(QuellarPtr<ImageSurfaceInterface>& out, LocationHostInterface* host) override;
    QuellarPtr<ImageSurfaceInterface>& GetThumbnail(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface* host) override
    {
        return GetIcon(out, host);
    }
    // State 0 gives 3, state 1 gives 6 and other values give 8; the TV locations use a different
    // mapping.
    int32_t GetStateCode(int32_t state) override { return state == 0 ? 3 : state == 1 ? 6 : 8; }
    uint32_t GetCapabilities() override { return 0; }
    int32_t IsHidden() override { return 0; }
    QuellarPtr<>& TakeUpdateCheck(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<EnumeratorInterface>& GetSublocations(QuellarPtr<EnumeratorInterface>& out, QuellarUString* pattern,
        uint8_t allowCache, LocationHostInterface* host) override;
    // The root resolves no path itself: OpenPath chooses the service and calls that service's
    // FindPath.
    QuellarPtr<QuellarSmartArray>& FindPath(QuellarPtr<QuellarSmartArray>& out, QuellarUString*,
        LocationHostInterface*) override
    {
        return out = nullptr;
    }

    ResultCode SetHost(LocationHostInterface* host) override;
    ResultCode OpenPath(QuellarUString* path, QuellarUString* typeName) override;
    QuellarPtr<QuellarSmartArray>& GetPath(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode SetPath(QuellarSmartArray* path) override;
    QuellarPtr<ContentLocationInterface>& GetCurrent(QuellarPtr<ContentLocationInterface>& out) override;
    QuellarPtr<EnumeratorInterface>& GetCurrentSublocations(QuellarPtr<EnumeratorInterface>& out,
        QuellarUString* pattern) override;
    // The argument is the number of entries that must stay, even if they are hidden.
    ResultCode PopHidden(int32_t depth) override;
    ResultCode Pop() override;
    ResultCode Push(ContentLocationInterface* location) override;

private:
    // Takes the lock itself and returns a counted reference.
    QuellarPtr<LocationHostInterface> host();

    // Made once; the entries never change.
    QuellarPtr<QuellarSmartArray> services_;
    // Guarded by the object's lock.
    QuellarPtr<LocationHostInterface> host_;
    // Runs from the service down to the current location, normally without the root, which GetPath
    // adds. Empty means that the root is current.
    QuellarPtr<QuellarSmartArray> path_;
};

} // namespace quellar
