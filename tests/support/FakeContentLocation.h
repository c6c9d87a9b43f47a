/*
 * Gives controls a content location that has nothing to offer, so a test can see how they cope and
 * can supply just the view items. Setters store nothing, so a getter answers the same before and
 * after them. The one path with data runs from cell, which the test fills, through GetViewItems
 * into the caller's structure, and cellQueries tells how often it was taken.
 */
#pragma once

#include "ui/interfaces/ContentLocationInterface.h"

#include <optional>

namespace quellar::testing {

// A content location for the controls' tests: every operation is unbuilt (null, 0 or -2) except
// the cell operation, which fills in the chosen pair when one is set.
class FakeContentLocation
    : public ObjectBase
    , public ContentLocationInterface {
public:
    // The interface view uses the object's own reference block, so ObjectBase has to be
    // constructed first, as the order of the bases ensures.
    FakeContentLocation()
        : ContentLocationInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // There is one view only, so this converts without a cast; any other id, class information
        // included, gets null.
        return id == ContentLocationInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    // A null pointer, not an empty string, so callers must test it before reading.
    const char16_t* GetTypeName() override { return nullptr; }
    // Here and in the similar getters below, out is cleared before it is returned. A pointer
    // reused from an earlier call thus comes back null instead of keeping its old value.
    UStringPtr& GetCacheKey(UStringPtr& out) override { out = nullptr; return out; }
    UStringPtr& GetPlayUrl(UStringPtr& out) override { out = nullptr; return out; }
    UStringPtr& GetPreviewStreamUrl(UStringPtr& out, int32_t) override { out = nullptr; return out; }
    UStringPtr& GetId(UStringPtr& out) override { out = nullptr; return out; }
    UStringPtr& GetName(UStringPtr& out) override { out = nullptr; return out; }
    UStringPtr& GetDescription(UStringPtr& out) override { out = nullptr; return out; }
    UStringPtr& GetCast(UStringPtr& out) override { out = nullptr; return out; }
    // Operations with a result code report that they are not built, so a caller cannot take the
    // call for a success.
    ResultCode CopyStreamsFrom(ContentLocationInterface*) override { return NotImplementedStub(); }
    UStringPtr& GetGroupName(UStringPtr& out, int32_t) override { out = nullptr; return out; }
    int64_t GetPictureStamp() override { return 0; }
    int64_t Reserved13() override { return 0; }
    int32_t GetLockLevel() override { return 0; }
    ResultCode Reserved15() override { return NotImplementedStub(); }
    ResultCode SetExtraPictures(BankInterface*) override { return NotImplementedStub(); }
    ResultCode SetRowTemplate(int32_t, XMLTagInterface*) override { return NotImplementedStub(); }
    // Only out is cleared; the two bank pointers keep whatever the caller had in them.
    QuellarPtr<XMLTagInterface>& GetRowTemplate(QuellarPtr<XMLTagInterface>& out,
        int32_t, QuellarPtr<BankInterface>*, QuellarPtr<BankInterface>*) override
    { out = nullptr; return out; }
    QuellarPtr<>& Reserved19(QuellarPtr<>& out) override { out = nullptr; return out; }
    ResultCode Reserved20() override { return NotImplementedStub(); }
    ResultCode SetCatalogIdFrom(ContentLocationInterface*) override { return NotImplementedStub(); }
    // The id is not kept, so GetCatalogId goes on answering null.
    ResultCode SetCatalogId(QuellarUString*) override { return NotImplementedStub(); }
    UStringPtr& GetCatalogId(UStringPtr& out) override { out = nullptr; return out; }
    UStringPtr& ExpandForNode(UStringPtr& out, QuellarUString*, uint8_t) override { out = nullptr; return out; }
    int32_t GetKind() override { return 0; }
    QuellarPtr<>& Reserved26(QuellarPtr<>& out) override { out = nullptr; return out; }
    ResultCode Reserved27() override { return NotImplementedStub(); }
    QuellarPtr<ImageSurfaceInterface>& GetPreviewImage(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface*) override
    { out = nullptr; return out; }
    QuellarPtr<ImageSurfaceInterface>& GetIcon(QuellarPtr<ImageSurfaceInterface>& out, LocationHostInterface*) override
    { out = nullptr; return out; }
    QuellarPtr<ImageSurfaceInterface>& GetThumbnail(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface*) override
    { out = nullptr; return out; }
    // The picture is not taken over, and GetPreviewImage stays null afterwards.
    ResultCode SetPreviewImage(ImageSurfaceInterface*, int32_t) override { return NotImplementedStub(); }
    QuellarPtr<>& GetGuide(QuellarPtr<>& out) override { out = nullptr; return out; }
    QuellarPtr<>& GetGuideDay(QuellarPtr<>& out) override { out = nullptr; return out; }
    // Counts the call before looking at anything, so refused calls and calls with a null out count
    // as well. Without a cell, the first call makes cellQueries 1, leaves out untouched and
    // returns the not-built code; once cell is set, the next makes it 2, copies the pair and
    // returns Ok. With a cell but a null out, the answer is Ok and nothing is written.
    ResultCode GetViewItems(LocationViewItems* out) override
    {
        ++cellQueries;
        if (cell && out)
            *out = *cell;
        return cell ? Result::Ok : NotImplementedStub();
    }
    // Refused and not remembered, so GetState stays at 0.
    ResultCode SetState(int32_t) override { return NotImplementedStub(); }
    int32_t GetStateCode(int32_t) override { return 0; }
    int32_t GetState() override { return 0; }
    // The byte behind the pointer is not written, so callers must go by the result code.
    ResultCode LoadPictures(int32_t, uint8_t*, LocationHostInterface*) override { return NotImplementedStub(); }
    ResultCode CancelLoadingFor(LocationHostInterface*) override { return NotImplementedStub(); }
    // No capability bit is set.
    uint32_t GetCapabilities() override { return 0; }
    int32_t GetClickAction(int32_t) override { return 0; }
    ResultCode ResetPictures(uint32_t) override { return NotImplementedStub(); }
    ResultCode SetPictureSizes(int32_t, int32_t, int32_t, int32_t) override { return NotImplementedStub(); }
    // The link is left as the caller prepared it; only the code tells that nothing was filled in.
    ResultCode GetLink(LocationLink*) override { return NotImplementedStub(); }
    int32_t IsHidden() override { return 0; }
    QuellarPtr<>& TakeUpdateCheck(QuellarPtr<>& out) override { out = nullptr; return out; }
    // A null enumerator, which is not the same as one without entries: the caller has to check
    // before it enumerates.
    QuellarPtr<EnumeratorInterface>& GetSublocations(QuellarPtr<EnumeratorInterface>& out,
        QuellarUString*, uint8_t, LocationHostInterface*) override
    { out = nullptr; return out; }
    ResultCode CancelLoading() override { return NotImplementedStub(); }
    // Null here too, not an array of length zero.
    QuellarPtr<QuellarSmartArray>& FindPath(QuellarPtr<QuellarSmartArray>& out,
        QuellarUString*, LocationHostInterface*) override
    { out = nullptr; return out; }
    int32_t PreferLastGoodHost() override { return 0; }
    ResultCode OnServiceReply(QuellarUString*, XMLTagInterface*, LocationHostInterface*) override
    { return NotImplementedStub(); }
    QuellarPtr<ImageSurfaceInterface>& GetChannelIcon(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface*) override
    { out = nullptr; return out; }
    QuellarPtr<ImageSurfaceInterface>& GetFolderIcon(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface*) override
    { out = nullptr; return out; }
    UStringPtr& GetCaption(UStringPtr& out) override { out = nullptr; return out; }
    QuellarPtr<QuellarSmartArray>& BuildRequestURLs(QuellarPtr<QuellarSmartArray>& out) override
    { out = nullptr; return out; }
    UStringPtr& FilterPlayUrl(UStringPtr& out, QuellarUString*) override { out = nullptr; return out; }
    QuellarPtr<ContentLocationInterface>& NewChild(QuellarPtr<ContentLocationInterface>& out,
        const CatalogueNodeRecord*) override
    { out = nullptr; return out; }
    ResultCode Reserved58() override { return NotImplementedStub(); }
    // Zero for whatever time is passed, so the location never asks to be refreshed.
    int32_t NeedsRefresh(int64_t) override { return 0; }
    // Unlike the getters that return their out parameter, this one does not clear its four
    // strings; old contents stay in place.
    ResultCode GetCandidateURLs(UStringPtr&, UStringPtr&, UStringPtr&, UStringPtr&, QuellarUString*) override
    { return NotImplementedStub(); }

    // Empty at the start, which makes GetViewItems refuse. A test can set, change or reset it
    // between calls, and a query does not use it up.
    std::optional<LocationViewItems> cell;
    // A plain integer without a lock, so the queries and the test's reading of it belong on one
    // thread.
    int32_t cellQueries = 0;
};

} // namespace quellar::testing
