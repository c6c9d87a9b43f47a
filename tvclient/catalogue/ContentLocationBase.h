/*
 * Gives a location class a neutral answer for the parts of the location interface it does not
 * support, so that a derived class overrides only what it can provide. Getters hand back null,
 * setters accept and drop their argument, and a few slots report that they are not implemented.
 * What is kept here is the state number, which SetState and GetState reach under the lock and
 * derived classes may change under the same lock.
 */
#pragma once

#include "kernel/object/ObjectBase.h"
#include "ui/interfaces/ContentLocationInterface.h"

namespace quellar {

// The default answers of every location: a picture state and nothing else. The root and the TV
// locations override what they know.
class ContentLocationBase
    : public LockableObjectBase
    , public ContentLocationInterface {
public:
    // Derived classes answer QueryInterface with this pointer, so one object shows the same
    // ContentLocationInterface address however it was reached.
    ContentLocationInterface* mainView() { return this; }

    // The type name, then "/" and the catalogue identifier when there is one.
    UStringPtr& GetCacheKey(UStringPtr& out) override;
    UStringPtr& GetPreviewStreamUrl(UStringPtr& out, int32_t) override { return out = nullptr; }
    ResultCode CopyStreamsFrom(ContentLocationInterface*) override { return 0; }
    UStringPtr& GetGroupName(UStringPtr& out, int32_t group) override;
    int32_t GetLockLevel() override { return -1; }
    ResultCode Reserved15() override { return 0; }
    ResultCode SetExtraPictures(BankInterface*) override { return 0; }
    ResultCode SetRowTemplate(int32_t, XMLTagInterface*) override { return 0; }
    QuellarPtr<XMLTagInterface>& GetRowTemplate(QuellarPtr<XMLTagInterface>& out, int32_t,
        QuellarPtr<BankInterface>*, QuellarPtr<BankInterface>*) override
    {
        return out = nullptr;
    }
    QuellarPtr<>& Reserved19(QuellarPtr<>& out) override { return out = nullptr; }
    ResultCode Reserved20() override { return NotImplementedStub(); }
    ResultCode SetCatalogIdFrom(ContentLocationInterface*) override { return 0; }
    ResultCode SetCatalogId(QuellarUString*) override { return 0; }
    // Null here makes GetCacheKey return the bare type name; a location with several catalogues
    // overrides this to keep their keys apart.
    UStringPtr& GetCatalogId(UStringPtr& out) override { return out = nullptr; }
    // The text comes back unexpanded, because there are no defines at this level to look names up
    // in.
    UStringPtr& ExpandForNode(UStringPtr& out, QuellarUString* text, uint8_t) override { return out = UStringPtr(text); }
    QuellarPtr<>& Reserved26(QuellarPtr<>& out) override { return out = nullptr; }
    ResultCode Reserved27() override { return NotImplementedStub(); }
    ResultCode SetPreviewImage(ImageSurfaceInterface*, int32_t) override { return 0; }
    QuellarPtr<>& GetGuide(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<>& GetGuideDay(QuellarPtr<>& out) override { return out = nullptr; }
    // Reports success without writing to the argument, so a caller must have initialised the
    // structure beforehand.
    ResultCode GetViewItems(LocationViewItems*) override { return 0; }
    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;
    ResultCode LoadPictures(int32_t, uint8_t*, LocationHostInterface*) override { return NotImplementedStub(); }
    ResultCode CancelLoadingFor(LocationHostInterface*) override { return 0; }
    int32_t GetClickAction(int32_t) override { return 0; }
    ResultCode ResetPictures(uint32_t) override { return 0; }
    ResultCode SetPictureSizes(int32_t, int32_t, int32_t, int32_t) override { return 0; }
    // Like GetViewItems, this leaves the caller's structure as it was and still returns 0.
    ResultCode GetLink(LocationLink*) override { return 0; }
    ResultCode CancelLoading() override { return 0; }

    // The service slots, for a location that is no service.
    int32_t PreferLastGoodHost() override { return 0; }
    ResultCode OnServiceReply(QuellarUString*, XMLTagInterface*, LocationHostInterface*) override { return 0; }
    QuellarPtr<ImageSurfaceInterface>& GetChannelIcon(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface*) override
    {
        return out = nullptr;
    }
    QuellarPtr<ImageSurfaceInterface>& GetFolderIcon(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface*) override
    {
        return out = nullptr;
    }
    UStringPtr& GetCaption(UStringPtr& out) override { return out = nullptr; }
    QuellarPtr<QuellarSmartArray>& BuildRequestURLs(QuellarPtr<QuellarSmartArray>& out) override { return out = nullptr; }
    // Passes the URL through unchanged; a service overrides it to alter what its GetPlayUrl
    // returns.
    UStringPtr& FilterPlayUrl(UStringPtr& out, QuellarUString* url) override { return out = UStringPtr(url); }
    QuellarPtr<ContentLocationInterface>& NewChild(QuellarPtr<ContentLocationInterface>& out,
        const CatalogueNodeRecord*) override
    {
        return out = nullptr;
    }
    ResultCode Reserved58() override { return 0; }
    // With 0 an update check passes this location over.
    int32_t NeedsRefresh(int64_t) override { return 0; }
    ResultCode GetCandidateURLs(UStringPtr&, UStringPtr&, UStringPtr&, UStringPtr&, QuellarUString*) override
    {
        return NotImplementedStub();
    }

protected:
    // Construction and destruction are protected, so this class exists only as the base of a
    // concrete location.
    ContentLocationBase();
    ~ContentLocationBase() override = default;

    // Guarded by the object's lock.
    int32_t state_ = 0;
};

} // namespace quellar
