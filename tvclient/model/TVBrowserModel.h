#pragma once

#include "kernel/clock/DateTimeInterface.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartBank.h"
#include "kernel/event/EventSink.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/text/ToStringConverterInterface.h"
#include "services/pictures/PictureDecoderManagerInterface.h"
#include "media/events/MediaEventInterfaces.h"
#include "tvclient/service/QuellarTVHost.h"
#include "tvclient/service/ServiceInterfaces.h"
#include "ui/interfaces/BrowserInterfaces.h"
#include "ui/interfaces/ContentLocationInterface.h"
#include "ui/interfaces/MobileSkinInterface.h"

#include <cstdint>

namespace quellar {

class UserImageRecord;

// The TV content model: turns the children of one location into the rows of the browser controls,
// and owns the requests that fill them. Sub-locations and pictures are fetched on the loader's
// threads; their results come back as media events on the user-interface thread, taken only
// while they carry the current request token, so the rows need no lock. Everything but the
// LocationHostInterface view runs on the user-interface thread.
class TVBrowserModel final
    : public LockableObjectBase
    , public EventSinkInterface
    , public LocationHostInterface {
public:
    // The event ids the model answers.
    static constexpr InterfaceId kSublocationsEvent = 492;
    static constexpr InterfaceId kLocationEvent = 445;
    static constexpr InterfaceId kLocationResultEvent = 1135;
    // Modes of the two models: their token ranges never meet.
    static constexpr int32_t kTVMode = 5;
    static constexpr int32_t kSecondMode = 6;
    static constexpr int32_t kTokenStride = 134217727;
    // Which token IsCurrentToken compares.
    static constexpr int32_t kRowToken = 0;
    static constexpr int32_t kListToken = 1;

    explicit TVBrowserModel(int32_t mode);
    // A new model held by its main view, or null when memory runs out. The model has two views,
    // so it is held through one and reached again with Of.
    static QuellarPtr<EventSinkInterface> Make(int32_t mode);
    static TVBrowserModel* Of(EventSinkInterface* mainView) { return static_cast<TVBrowserModel*>(mainView); }
    // The model behind any of its views; null for a view of anything else.
    static TVBrowserModel* FromView(InterfaceView* view);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;
    EventSinkInterface* mainView() { return this; }
    LocationHostInterface* hostView() { return this; }

    // 0 when the event changed the rows or updated the location, 1 otherwise.
    ResultCode HandleEvent(InterfaceView* event) override;

    // LocationHostInterface: called from the loader's threads too; none of them touches the rows.
    ResultCode PostEvent(InterfaceView* event, InterfaceView* argument) override;
    QuellarPtr<>& GetThumbGenerator(QuellarPtr<>& out) override;
    QuellarPtr<ImageSurfaceInterface>& GetStockImage(QuellarPtr<ImageSurfaceInterface>& out, int32_t which,
        ImageSurfaceInterface* source) override;
    QuellarPtr<ImageSurfaceInterface>& GetNamedImage(QuellarPtr<ImageSurfaceInterface>& out, const char16_t*) override
    {
        return out = nullptr;
    }
    QuellarPtr<ImageSurfaceInterface>& FilterPicture(QuellarPtr<ImageSurfaceInterface>& out,
        ImageSurfaceInterface* picture) override;
    QuellarPtr<>& Reserved7(QuellarPtr<>& out) override { return out = nullptr; }
    ResultCode SetTextValue(QuellarUString* name, QuellarUString* text) override;
    ResultCode SetValue(QuellarUString* name, InterfaceView* value) override;
    QuellarPtr<>& GetValue(QuellarPtr<>& out, QuellarUString* name) override;

    // Wiring by the application.
    void SetEventTarget(EventSinkInterface* target);
    void SetApplication(QuellarTVHost* application);
    void SetLocation(ContentLocationInterface* location);
    // The location whose children are the rows.
    const QuellarPtr<ContentLocationInterface>& location() const { return location_; }
    void LoadSkinImages(MobileSkinInterface* skin);
    void SetSkinBank(BankInterface* bank);
    void SetGrouped(bool grouped);
    void SetBrowser(BrowserInterface* browser);

    // The rows themselves; with `playableOnly` a new array of the rows of channels and podcasts.
    QuellarPtr<QuellarSmartArray>& GetRows(QuellarPtr<QuellarSmartArray>& out, bool playableOnly);
    // 0 when queued, negative when the loader refuses.
    ResultCode RequestSublocations(bool allowCache);
    // 0 started, 1 nothing to load, negative refused.
    ResultCode RequestRowPictures(BrowserItemInterface* row, int32_t mode, int32_t skip);
    ResultCode RequestPictures(int32_t mode, int32_t skip);
    void CancelRequests();
    bool IsCurrentToken(InterfaceView* token, int32_t which);
    // True when the last catalogue check answered; `stale` is then set when it must be fetched again.
    bool CheckForUpdates(bool* stale);
    void Reset(bool dropCache);
    void ReleasePictures();
    void SetLoaderForeground(bool foreground);
    void SetLoaderTarget(InterfaceView* target);
    bool IsLoaderBusy();
    // The last answer of the loader was that the location could not be listed.
    bool listingFailed() const { return listingFailed_; }

    // Fills one row from its location, as a rebuild or a picture event does.
    void FillRow(BrowserItemInterface* row, ContentLocationInterface* location, WallClockMs now, bool twelveHour);
    // The picture a row shows for the location: a channel's or link's icon, else its preview or the
    // skin's default logo.
    QuellarPtr<ImageSurfaceInterface> GetLogo(ContentLocationInterface* location);
    // The logo on a transparent margin, with a white halo and a half-transparent black shadow
    // `shadowOffset` down and right; plain keeps it without either. Null when memory runs out.
    static QuellarPtr<ImageSurfaceInterface> DecorateLogo(ImageSurfaceInterface* logo, int32_t margin,
        int32_t shadowOffset, bool plain);
    // Builds the controls of the catalogue's own skin fragments: with `forRow` those of one row (or
    // the header) and the records of the images they use; without, those whose images arrived.
    void UpdateUserDefined(BrowserItemInterface* row, bool forRow, XMLTagInterface* view);

private:
    ~TVBrowserModel() override;

    ResultCode OnSublocations(MediaObjectEventInterface* event);
    ResultCode OnLocationUpdate(MediaObjectEventInterface* event);
    bool RowsChange(QuellarSmartArray* payload);
    void RebuildPlain(QuellarSmartArray* payload, WallClockMs now, bool twelveHour);
    void RebuildGrouped(QuellarSmartArray* payload, WallClockMs now, bool twelveHour);
    QuellarPtr<BrowserItemInterface> MakeRow(int32_t kind);
    // A template row of the catalogue's skin, with its control built from `view`.
    QuellarPtr<BrowserItemInterface> MakeTemplateRow(QuellarPtr<BrowserItemInterface> reuse, int32_t kind,
        XMLTagInterface* view, int32_t templateKind);

    void FillProgrammeLines(BrowserItemInterface* row, ContentLocationInterface* location, WallClockMs now,
        bool twelveHour);
    UStringPtr ProgrammeLine(TVProgramDayInterface* day, int32_t index, bool twelveHour);
    void FillPicture(BrowserItemInterface* row, ContentLocationInterface* location);

    QuellarPtr<ControlInterface> BuildSkin(XMLTagInterface* view, BankInterface* pictures, BankInterface* defines);
    void RebuildDependants(QuellarSmartArray* dependants, BrowserItemInterface* header, XMLTagInterface* headerView,
        BankInterface* pictures, BankInterface* defines);
    int32_t IndexOfRowLocation(BrowserItemInterface* row);

    int32_t NextToken(int32_t& token, int32_t kind);
    bool TwelveHourClock();

    QuellarPtr<> lastUpdateCheck_;
    QuellarPtr<ContentLocationInterface> location_;
    QuellarPtr<BrowserThumbLoaderInterface> thumbLoader_;
    QuellarPtr<> requestProperties_;
    QuellarPtr<SystemDateTimeInterface> clock_;
    QuellarPtr<BrowserItemInterface> separatorRow_;
    QuellarPtr<BrowserItemInterface> itemsRow_;
    QuellarPtr<BrowserInterface> browser_;
    // Cleared by the application at shutdown, which breaks the cycle of references.
    QuellarPtr<QuellarTVHost> application_;
    // Read by the loader's threads through PostEvent and GetStockImage: guarded by the lock.
    QuellarPtr<EventSinkInterface> eventTarget_;
    QuellarPtr<BankInterface> imageBank_;
    QuellarPtr<ImageSurfaceInterface> defaultLogo_;
    QuellarPtr<ToStringConverterInterface> timeText_;
    QuellarPtr<InterfaceView> thumbGenerator_;
    QuellarPtr<PictureDecoderManagerInterface> pictureDecoders_;
    QuellarPtr<BankInterface> valueBank_;
    bool grouped_ = false;
    // The last listing failed: the status line said so once.
    bool listingFailed_ = false;
    int32_t rowToken_;
    int32_t listToken_;
    QuellarPtr<QuellarSmartArray> shownLocations_;
    QuellarPtr<QuellarSmartArray> rows_;
};

} // namespace quellar
