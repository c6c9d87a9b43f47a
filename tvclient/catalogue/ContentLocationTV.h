#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/PictureCodecInterfaces.h"
#include "tvclient/catalogue/CatalogueNodeRecord.h"
#include "tvclient/catalogue/ContentLocationBase.h"

#include <atomic>
#include <string>

namespace quellar {

class FileInfoInterface;
class ServiceHostHealth;
struct CataloguePictureRecords;

// A location of the TV service: the service location itself (the playlist or the catalogue
// service), which downloads the catalogue and makes its children, and every folder, podcast and
// channel of it. The download runs on the thumbnail loader's thread while the user-interface
// thread reads names and states; the lock guards what both touch.
class ContentLocationTVBase : public ContentLocationBase {
public:
    // Largest catalogue reply read: a bigger one fails its candidate.
    static constexpr int32_t kMaxDocumentBytes = 16 * 1024 * 1024;
    // Largest side of a fetched picture: a bigger one is refused before it is decoded.
    static constexpr int32_t kMaxPictureSide = 4096;
    // The picture state after the last stage.
    static constexpr int32_t kPicturesDone = 2147483647;

    UStringPtr& GetPlayUrl(UStringPtr& out) override;
    UStringPtr& GetPreviewStreamUrl(UStringPtr& out, int32_t which) override;
    UStringPtr& GetId(UStringPtr& out) override;
    UStringPtr& GetName(UStringPtr& out) override;
    UStringPtr& GetDescription(UStringPtr& out) override { return out = nullptr; }
    UStringPtr& GetCast(UStringPtr& out) override;
    ResultCode CopyStreamsFrom(ContentLocationInterface* other) override;
    int64_t GetPictureStamp() override;
    int64_t Reserved13() override { return -1; }
    ResultCode SetExtraPictures(BankInterface* pictures) override;
    ResultCode SetRowTemplate(int32_t which, XMLTagInterface* element) override;
    QuellarPtr<XMLTagInterface>& GetRowTemplate(QuellarPtr<XMLTagInterface>& out, int32_t which,
        QuellarPtr<BankInterface>* pictures, QuellarPtr<BankInterface>* defines) override;
    UStringPtr& ExpandForNode(UStringPtr& out, QuellarUString* text, uint8_t allowDollar) override;
    int32_t GetKind() override;
    QuellarPtr<ImageSurfaceInterface>& GetPreviewImage(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface* host) override;
    QuellarPtr<ImageSurfaceInterface>& GetIcon(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface* host) override;
    QuellarPtr<ImageSurfaceInterface>& GetThumbnail(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface* host) override;
    ResultCode SetPreviewImage(ImageSurfaceInterface* image, int32_t store) override;
    ResultCode ResetPictures(uint32_t mask) override;
    ResultCode LoadPictures(int32_t stage, uint8_t* nothingNew, LocationHostInterface* host) override;
    QuellarPtr<>& GetGuide(QuellarPtr<>& out) override;
    QuellarPtr<>& GetGuideDay(QuellarPtr<>& out) override;
    ResultCode GetViewItems(LocationViewItems* out) override;
    int32_t GetStateCode(int32_t state) override;
    ResultCode CancelLoadingFor(LocationHostInterface* host) override;
    uint32_t GetCapabilities() override;
    int32_t GetClickAction(int32_t which) override;
    ResultCode SetPictureSizes(int32_t previewWidth, int32_t previewHeight, int32_t logoWidth, int32_t logoHeight) override;
    ResultCode GetLink(LocationLink* out) override;
    int32_t IsHidden() override { return 0; }
    QuellarPtr<>& TakeUpdateCheck(QuellarPtr<>& out) override;
    QuellarPtr<EnumeratorInterface>& GetSublocations(QuellarPtr<EnumeratorInterface>& out, QuellarUString* pattern,
        uint8_t allowCache, LocationHostInterface* host) override;
    ResultCode CancelLoading() override;
    QuellarPtr<QuellarSmartArray>& FindPath(QuellarPtr<QuellarSmartArray>& out, QuellarUString* path,
        LocationHostInterface* host) override;
    int32_t PreferLastGoodHost() override { return 1; }
    ResultCode OnServiceReply(QuellarUString* url, XMLTagInterface* root, LocationHostInterface* host) override;
    QuellarPtr<ImageSurfaceInterface>& GetChannelIcon(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface* host) override;
    QuellarPtr<ImageSurfaceInterface>& GetFolderIcon(QuellarPtr<ImageSurfaceInterface>& out,
        LocationHostInterface* host) override;
    QuellarPtr<QuellarSmartArray>& BuildRequestURLs(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<ContentLocationInterface>& NewChild(QuellarPtr<ContentLocationInterface>& out,
        const CatalogueNodeRecord* record) override;
    int32_t NeedsRefresh(int64_t wallClockMs) override;

    // The child locations of a catalogue document, made in document order. keepAsChildren makes
    // them this location's children for good, keepAsPrevious the list the next download compares
    // with.
    QuellarPtr<QuellarSmartArray>& ParseCatalog(QuellarPtr<QuellarSmartArray>& out, XMLTagInterface* root,
        BankInterface* defines, bool keepAsChildren, LocationHostInterface* host, bool keepAsPrevious);
    // The catalogue's children from the cache or the first candidate URL that delivers; null
    // when nothing could be had.
    QuellarPtr<QuellarSmartArray> DownloadPlaylist(QuellarSmartArray* candidates, LocationHostInterface* host,
        bool allowCache);
    // The whole reply of an "http" URL, positioned at its start; null when cancelled, refused,
    // failed or beyond kMaxDocumentBytes. `replyStatus` gets the reply's HTTP status where the
    // reader knows it (an error reply's body is delivered like any other).
    QuellarPtr<DataBufferInterface> FetchUrl(const QuellarUString* url, bool wholeFile,
        uint32_t* replyStatus = nullptr);
    // The status line's words for a download that brought no catalogue.
    static std::u16string DownloadFaultText(bool anyAnswer, uint32_t errorStatus);
    // Tells the application what the status line says about the service; empty takes it back.
    static void PostServiceStatus(LocationHostInterface* host, const std::u16string& text);
    // Starts or lengthens the pause of the host `url` reaches; `down` when it gave no answer.
    static void ReportHostFailure(ServiceHostHealth* health, const QuellarUString* url, bool down);
    // The picture at `url`; when it exceeds the maximum and an encoder class is named, scaled to fit
    // and encoded by it, else as it came. Null when it cannot be had, does not decode or is larger
    // than kMaxPictureSide a side.
    QuellarPtr<PictureJob> FetchPicture(const QuellarUString* url, int32_t maxWidth, int32_t maxHeight,
        const char* encoderClass);
    // The sizing of FetchPicture, on picture bytes at hand.
    static QuellarPtr<PictureJob> FitPicture(DataBufferInterface* data, int32_t maxWidth, int32_t maxHeight,
        const char* encoderClass);

    // Whether a new child shows the same thing as the one it would replace.
    static bool IsSameContent(ContentLocationTVBase& before, ContentLocationTVBase& after);

    // The node's fields as a record, copied under the lock.
    CatalogueNodeRecord Snapshot();
    bool holdsChildren();
    CatalogueTimeouts timeouts();
    UStringPtr lastGoodUrl();

protected:
    ContentLocationTVBase();
    ~ContentLocationTVBase() override = default;

    void CopyFrom(const CatalogueNodeRecord& record);
    void ApplyCastDirectives();
    // The device-information text of the service requests.
    void MakeDeviceInfo();
    // The caption followed by ".port": the host value naming the port of the service.
    UStringPtr PortKey();
    // Reads the root's time-outs and keeps the catalogue's at least 30 s past the update age.
    void ReadTimeouts(XMLTagInterface& root);
    QuellarPtr<QuellarSmartArray> MergeWithPrevious(QuellarSmartArray* previous, QuellarSmartArray* fresh);
    // The guide from the store while it is fresh, else from the network; true when it became `guide_`.
    bool LoadGuide(const CatalogueNodeRecord& node, FileInfoInterface* info, int64_t now);
    // The images of the content model's records (stages 0 and 1); true when one arrived.
    bool LoadExtraPictures(int32_t stage, BankInterface* pictures);
    // Fetches or generates the preview into the store, then sets how long the store keeps it.
    void LoadPreview(const CatalogueNodeRecord& node, QuellarUString* key, CataloguePictureRecords& records,
        LocationHostInterface* host);

    // Set once at construction or by NewChild, then read-only.
    UStringPtr fullId_;
    UStringPtr deviceInfo_;
    UStringPtr deviceUid_;

    // Guarded by the object's lock.
    UStringPtr playUrl_;
    UStringPtr name_;
    UStringPtr logoUrl_;
    UStringPtr previewUrl_;
    UStringPtr previewStreamUrl_;
    UStringPtr hqPreviewStreamUrl_;
    UStringPtr guideUrl_;
    UStringPtr cast_;
    UStringPtr catalogLink_;
    UStringPtr lastGoodUrl_;
    QuellarPtr<BankInterface> defines_;
    QuellarPtr<BankInterface> definesSnapshot_;
    QuellarPtr<BankInterface> extraPictures_;
    QuellarPtr<XMLTagInterface> headerTemplate_;
    QuellarPtr<XMLTagInterface> separatorTemplate_;
    QuellarPtr<XMLTagInterface> itemTemplate_;
    QuellarPtr<> guideDay_;
    QuellarPtr<> guide_;
    QuellarPtr<ImageSurfaceInterface> logoImage_;
    QuellarPtr<ImageSurfaceInterface> previewImage_;
    LocationViewItems viewItems_;
    int32_t kind_ = 0;
    CatalogueButtons buttons_ { 0, 0, 0, 0 };
    int32_t childCount_ = 0;
    LocationLink link_;
    bool live_ = true;
    bool autoPreview_ = false;
    bool decorator_ = false;
    int64_t pictureTime_ = -1;
    int64_t pictureStamp_ = -1;
    CataloguePictureSizes pictureSizes_;
    CatalogueTimeouts timeouts_;
    QuellarPtr<QuellarSmartArray> children_;
    QuellarPtr<QuellarSmartArray> previousChildren_;
    QuellarPtr<> updateCheck_;
    QuellarPtr<CancelInterface> readBuffer_;
    bool updateRequired_ = false;
    std::atomic<bool> cancelled_ { false };
};

// The playlist service (378/0), and every node of a catalogue.
class ContentLocationTV2 final
    : public ContentLocationTVBase
    , public ClassInfoView<"ContentLocationTV2", ContentLocationInterface::kId> {
public:
    ContentLocationTV2();
    // A node made by its parent: no device information of its own.
    struct ForNode { };
    explicit ContentLocationTV2(ForNode);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    const char16_t* GetTypeName() override { return u"tv2"; }
    UStringPtr& GetCaption(UStringPtr& out) override;
    // The playlist URLs with the programme-guide window around now.
    ResultCode GetCandidateURLs(UStringPtr& url1, UStringPtr& url2, UStringPtr& url3, UStringPtr& url4,
        QuellarUString* query) override;
};

// The catalogue service (378/1): a catalogue location with an identifier, so that every
// catalogue has its own cache record.
class ContentLocationTV3 final
    : public ContentLocationTVBase
    , public ClassInfoView<"ContentLocationTV3", ContentLocationInterface::kId> {
public:
    ContentLocationTV3();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    const char16_t* GetTypeName() override { return u"tv3"; }
    // The part of the other location's identifier after its last "\".
    ResultCode SetCatalogIdFrom(ContentLocationInterface* other) override;
    ResultCode SetCatalogId(QuellarUString* id) override;
    UStringPtr& GetCatalogId(UStringPtr& out) override;
    UStringPtr& GetCaption(UStringPtr& out) override;
    ResultCode GetCandidateURLs(UStringPtr& url1, UStringPtr& url2, UStringPtr& url3, UStringPtr& url4,
        QuellarUString* query) override;

private:
    UStringPtr catalogId_;
};

} // namespace quellar
