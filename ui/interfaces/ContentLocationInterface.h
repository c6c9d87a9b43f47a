#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartBank.h"
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/string/StringConstructorInterface.h"
#include "services/xml/XMLInterfaces.h"

#include <cstdint>

namespace quellar {

class LocationHostInterface;
// Defined by the TV client, whose catalogue parser fills it.
struct CatalogueNodeRecord;

// How a location wants its cells laid out in the browser's multi-row view. alignFlags: bit 1
// groups, bit 2 arranges, bit 4 draws separators.
struct LocationViewItems {
    int32_t minWidth = 0;
    uint32_t alignFlags = 3;
};

// A catalogue item's link fields, carried unchanged to the content model.
struct LocationLink {
    UStringPtr tid;
    UStringPtr aid;
    UStringPtr type;
    UStringPtr attr;
    int32_t order = 0;
};

// Interface 378: a node of the content tree the browser walks. Operations that a location has no
// answer for give null, 0 or -2 as their comment says.
class ContentLocationInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 378;

    // Capability bits.
    static constexpr uint32_t kWantsPictures = 0x2;
    static constexpr uint32_t kNeverFiltered = 0x8;
    static constexpr uint32_t kHasInfo = 0x40;
    static constexpr uint32_t kPlayable = 0x2000;

    virtual const char16_t* GetTypeName() = 0;                                                      // 2
    virtual UStringPtr& GetCacheKey(UStringPtr& out) = 0;                                           // 3
    virtual UStringPtr& GetPlayUrl(UStringPtr& out) = 0;                                            // 4
    // which 0: the preview stream; any other: the high-quality one.
    virtual UStringPtr& GetPreviewStreamUrl(UStringPtr& out, int32_t which) = 0;                    // 5
    virtual UStringPtr& GetId(UStringPtr& out) = 0;                                                 // 6
    virtual UStringPtr& GetName(UStringPtr& out) = 0;                                               // 7
    // A location has no description: null.
    virtual UStringPtr& GetDescription(UStringPtr& out) = 0;                                        // 8
    virtual UStringPtr& GetCast(UStringPtr& out) = 0;                                               // 9
    virtual ResultCode CopyStreamsFrom(ContentLocationInterface* other) = 0;                        // 10
    // 0 "Information", 1 "Bookmarks", 2 "Contains", translated; null otherwise.
    virtual UStringPtr& GetGroupName(UStringPtr& out, int32_t group) = 0;                           // 11
    virtual int64_t GetPictureStamp() = 0;                                                          // 12
    virtual int64_t Reserved13() = 0;                                                               // 13
    virtual int32_t GetLockLevel() = 0;                                                             // 14
    virtual ResultCode Reserved15() = 0;                                                            // 15
    virtual ResultCode SetExtraPictures(BankInterface* pictures) = 0;                               // 16
    // which 0 or 1: header, 2: separator, 3: item.
    virtual ResultCode SetRowTemplate(int32_t which, XMLTagInterface* element) = 0;                 // 17
    virtual QuellarPtr<XMLTagInterface>& GetRowTemplate(QuellarPtr<XMLTagInterface>& out, int32_t which,
        QuellarPtr<BankInterface>* pictures, QuellarPtr<BankInterface>* defines) = 0;               // 18
    virtual QuellarPtr<>& Reserved19(QuellarPtr<>& out) = 0;                                        // 19
    virtual ResultCode Reserved20() = 0;                                                            // 20
    virtual ResultCode SetCatalogIdFrom(ContentLocationInterface* other) = 0;                       // 21
    virtual ResultCode SetCatalogId(QuellarUString* id) = 0;                                        // 22
    virtual UStringPtr& GetCatalogId(UStringPtr& out) = 0;                                          // 23
    virtual UStringPtr& ExpandForNode(UStringPtr& out, QuellarUString* text, uint8_t allowDollar) = 0; // 24
    // 1 catalogue link, 2 channel, 3 podcast or own node, 4 folder (never filtered).
    virtual int32_t GetKind() = 0;                                                                  // 25
    virtual QuellarPtr<>& Reserved26(QuellarPtr<>& out) = 0;                                        // 26
    virtual ResultCode Reserved27() = 0;                                                            // 27
    virtual QuellarPtr<ImageSurfaceInterface>& GetPreviewImage(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface* host) = 0;                                                           // 28
    virtual QuellarPtr<ImageSurfaceInterface>& GetIcon(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface* host) = 0;                                                           // 29
    virtual QuellarPtr<ImageSurfaceInterface>& GetThumbnail(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface* host) = 0;                                                           // 30
    virtual ResultCode SetPreviewImage(ImageSurfaceInterface* image, int32_t store) = 0;           // 31
    virtual QuellarPtr<>& GetGuide(QuellarPtr<>& out) = 0;                                          // 32
    virtual QuellarPtr<>& GetGuideDay(QuellarPtr<>& out) = 0;                                       // 33
    virtual ResultCode GetViewItems(LocationViewItems* out) = 0;                                    // 34
    virtual ResultCode SetState(int32_t state) = 0;                                                 // 35
    // The level of a picture state, which the thumbnail loader compares with the one it is asked for.
    virtual int32_t GetStateCode(int32_t state) = 0;                                                // 36
    virtual int32_t GetState() = 0;                                                                 // 37
    virtual ResultCode LoadPictures(int32_t stage, uint8_t* nothingNew, LocationHostInterface* host) = 0; // 38
    virtual ResultCode CancelLoadingFor(LocationHostInterface* host) = 0;                           // 39
    virtual uint32_t GetCapabilities() = 0;                                                         // 40
    // which 0: on play, 1: on info, other: on the item. 1 enter, 2 play, 3 action, 0 nothing.
    virtual int32_t GetClickAction(int32_t which) = 0;                                              // 41
    virtual ResultCode ResetPictures(uint32_t mask) = 0;                                            // 42
    virtual ResultCode SetPictureSizes(int32_t previewWidth, int32_t previewHeight, int32_t logoWidth,
        int32_t logoHeight) = 0;                                                                    // 43
    virtual ResultCode GetLink(LocationLink* out) = 0;                                              // 44
    // Non-zero for a location the browser steps over.
    virtual int32_t IsHidden() = 0;                                                                 // 45
    virtual QuellarPtr<>& TakeUpdateCheck(QuellarPtr<>& out) = 0;                                   // 46
    // The pattern is not used.
    virtual QuellarPtr<EnumeratorInterface>& GetSublocations(QuellarPtr<EnumeratorInterface>& out,
        QuellarUString* pattern, uint8_t allowCache, LocationHostInterface* host) = 0;              // 47
    virtual ResultCode CancelLoading() = 0;                                                         // 48
    // The locations from this one down along a "\"-separated path of identifiers.
    virtual QuellarPtr<QuellarSmartArray>& FindPath(QuellarPtr<QuellarSmartArray>& out, QuellarUString* path,
        LocationHostInterface* host) = 0;                                                           // 49
    virtual int32_t PreferLastGoodHost() = 0;                                                       // 50
    // -1 when the service's reply stops the download.
    virtual ResultCode OnServiceReply(QuellarUString* url, XMLTagInterface* root, LocationHostInterface* host) = 0; // 51
    virtual QuellarPtr<ImageSurfaceInterface>& GetChannelIcon(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface* host) = 0;                                                           // 52
    virtual QuellarPtr<ImageSurfaceInterface>& GetFolderIcon(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface* host) = 0;                                                           // 53
    virtual UStringPtr& GetCaption(UStringPtr& out) = 0;                                            // 54
    // The candidate URLs of a catalogue request, in the order to try.
    virtual QuellarPtr<QuellarSmartArray>& BuildRequestURLs(QuellarPtr<QuellarSmartArray>& out) = 0; // 55
    virtual UStringPtr& FilterPlayUrl(UStringPtr& out, QuellarUString* url) = 0;                    // 56
    // A child location made from a node record of the catalogue.
    virtual QuellarPtr<ContentLocationInterface>& NewChild(QuellarPtr<ContentLocationInterface>& out,
        const CatalogueNodeRecord* record) = 0;                                                     // 57
    virtual ResultCode Reserved58() = 0;                                                            // 58
    // 1 when the picture is older than the location allows at `wallClockMs`.
    virtual int32_t NeedsRefresh(int64_t wallClockMs) = 0;                                          // 59
    virtual ResultCode GetCandidateURLs(UStringPtr& url1, UStringPtr& url2, UStringPtr& url3, UStringPtr& url4,
        QuellarUString* query) = 0;                                                                 // 60

protected:
    using InterfaceView::InterfaceView;
    ~ContentLocationInterface() = default;
};

// Interface 379: what the content model offers a location during one request.
class LocationHostInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 379;

    // The stock pictures GetStockImage answers.
    static constexpr int32_t kStockRootIcon = 5;
    static constexpr int32_t kStockChannelIcon = 6;
    static constexpr int32_t kStockDefaultLogo = 7;
    static constexpr int32_t kStockDerived = 8;

    virtual ResultCode PostEvent(InterfaceView* event, InterfaceView* argument) = 0;                // 2
    virtual QuellarPtr<>& GetThumbGenerator(QuellarPtr<>& out) = 0;                                 // 3
    // 7: the default logo; 8: a picture derived from `source`; others null.
    virtual QuellarPtr<ImageSurfaceInterface>& GetStockImage(QuellarPtr<ImageSurfaceInterface>& out, int32_t which,
        ImageSurfaceInterface* source) = 0;                                                         // 4
    virtual QuellarPtr<ImageSurfaceInterface>& GetNamedImage(QuellarPtr<ImageSurfaceInterface>& out,
        const char16_t* name) = 0;                                                                  // 5
    virtual QuellarPtr<ImageSurfaceInterface>& FilterPicture(QuellarPtr<ImageSurfaceInterface>& out,
        ImageSurfaceInterface* picture) = 0;                                                        // 6
    virtual QuellarPtr<>& Reserved7(QuellarPtr<>& out) = 0;                                         // 7
    virtual ResultCode SetTextValue(QuellarUString* name, QuellarUString* text) = 0;                // 8
    virtual ResultCode SetValue(QuellarUString* name, InterfaceView* value) = 0;                    // 9
    // Null when the model's value bank has none.
    virtual QuellarPtr<>& GetValue(QuellarPtr<>& out, QuellarUString* name) = 0;                   // 10

protected:
    using InterfaceView::InterfaceView;
    ~LocationHostInterface() = default;
};

// Interface 380: the browser's navigation path below the root location.
class LocationPathInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 380;

    virtual ResultCode SetHost(LocationHostInterface* host) = 0;                                    // 2
    // Resolves the path in the service location of that type name; -1 when none matches.
    virtual ResultCode OpenPath(QuellarUString* path, QuellarUString* typeName) = 0;                // 3
    // The root followed by the path's entries.
    virtual QuellarPtr<QuellarSmartArray>& GetPath(QuellarPtr<QuellarSmartArray>& out) = 0;         // 4
    virtual ResultCode SetPath(QuellarSmartArray* path) = 0;                                        // 5
    virtual QuellarPtr<ContentLocationInterface>& GetCurrent(QuellarPtr<ContentLocationInterface>& out) = 0; // 6
    virtual QuellarPtr<EnumeratorInterface>& GetCurrentSublocations(QuellarPtr<EnumeratorInterface>& out,
        QuellarUString* pattern) = 0;                                                               // 7
    // Removes hidden entries from the end while the path is longer than `depth`.
    virtual ResultCode PopHidden(int32_t depth) = 0;                                                // 8
    virtual ResultCode Pop() = 0;                                                                   // 9
    virtual ResultCode Push(ContentLocationInterface* location) = 0;                                // 10

protected:
    using InterfaceView::InterfaceView;
    ~LocationPathInterface() = default;
};

// Interface 96: whether a downloaded catalogue has aged or one of its children needs new pictures.
class CatalogueUpdateCheckInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 96;

    // Null: nothing to do (or nothing held). Empty: the catalogue is to be fetched again. Else the
    // identifier of the last child whose picture is due.
    virtual QuellarPtr<QuellarSmartArray>& GetChanges(QuellarPtr<QuellarSmartArray>& out) = 0;      // 2

protected:
    using InterfaceView::InterfaceView;
    ~CatalogueUpdateCheckInterface() = default;
};

} // namespace quellar
