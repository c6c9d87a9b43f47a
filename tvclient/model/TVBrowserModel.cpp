/*
 * Holds the browser's rows and keeps them in step with what the thumbnail loader delivers. Each
 * request advances a token, gives it to the loader and then starts the job; HandleEvent takes an
 * answer only if it brings the current token back. A listing is compared with shownLocations_ and
 * rebuilds the rows only when it differs, while a location update refills a single row. Events
 * from other threads pass through PostEvent, and the members such calls share, eventTarget_,
 * defaultLogo_ and valueBank_, are accessed under the object's lock.
 */
#include "tvclient/model/TVBrowserModel.h"

#include "kernel/container/Comparators.h"
#include "kernel/container/SmartHash.h"
#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/value/BoxedValues.h"
#include "services/settings/ModuleSettingsInterface.h"
#include "services/url/UrlText.h"
#include "tvclient/model/TVBrowserModelParts.h"
#include "tvclient/service/StatusLine.h"

#include <new>
#include <string>

namespace quellar {

// Each mode starts its tokens at its own multiple of kTokenStride: mode 2 starts at twice the
// stride and its first request carries one more. This keeps the answers for models of different
// modes apart. The services made here may be null, so the methods test them before use.
TVBrowserModel::TVBrowserModel(int32_t mode)
    : EventSinkInterface(ownRefBlock())
    , LocationHostInterface(ownRefBlock())
    , rowToken_(mode * kTokenStride)
    , listToken_(mode * kTokenStride)
{
    clock_ = Create<SystemDateTimeInterface>();
    timeText_ = Create<ToStringConverterInterface>();
    imageBank_ = MakeNameBank();
    thumbLoader_ = Create<BrowserThumbLoaderInterface>();
    requestProperties_ = QuellarPtr<>(Create<SmartHash>().get());
    rows_ = Create<QuellarSmartArray>();
    thumbGenerator_ = QuellarPtr<InterfaceView>(Create<ThumbGeneratorInterface>().get());
    pictureDecoders_ = Create<PictureDecoderManagerInterface>();
}

TVBrowserModel::~TVBrowserModel() = default;

// Only the application's own models answer both views, so a foreign event sink is never taken
// for one.
TVBrowserModel* TVBrowserModel::FromView(InterfaceView* view)
{
    if (!view || !view->QueryInterface(LocationHostInterface::kId))
        return nullptr;
    auto* sink = static_cast<EventSinkInterface*>(view->QueryInterface(EventSinkInterface::kId));
    return sink ? Of(sink) : nullptr;
}

QuellarPtr<EventSinkInterface> TVBrowserModel::Make(int32_t mode)
{
    // With nothrow a failed allocation gives a null pointer, which becomes a null result instead
    // of an exception.
    auto* made = new (std::nothrow) TVBrowserModel(mode);
    return QuellarPtr<EventSinkInterface>(made ? made->mainView() : nullptr);
}

// The two views are different base subobjects with addresses of their own, so each id needs its
// own cast; handing out a plain `this` would give the wrong one.
InterfaceView* TVBrowserModel::QueryInterface(InterfaceId id)
{
    if (id == 1 || id == EventSinkInterface::kId)
        return static_cast<EventSinkInterface*>(this);
    if (id == LocationHostInterface::kId)
        return static_cast<LocationHostInterface*>(this);
    return nullptr;
}

// The loader and the locations post from their threads; the target is read under the lock and
// called without it.
ResultCode TVBrowserModel::PostEvent(InterfaceView* event, InterfaceView*)
{
    // This copy holds its own reference, so the target outlives the call even if SetEventTarget
    // replaces it in the meantime.
    QuellarPtr<EventSinkInterface> target;
    {
        ObjectLock guard(lock());
        target = eventTarget_;
    }
    if (target)
        target->HandleEvent(event);
    return Result::Ok;
}

QuellarPtr<>& TVBrowserModel::GetThumbGenerator(QuellarPtr<>& out)
{
    return out = thumbGenerator_;
}

QuellarPtr<ImageSurfaceInterface>& TVBrowserModel::GetStockImage(QuellarPtr<ImageSurfaceInterface>& out,
    int32_t which, ImageSurfaceInterface* source)
{
    out = nullptr;
    // The logo can be swapped by LoadSkinImages, hence the lock; the decoders are set in the
    // constructor and not changed afterwards. Other values of `which` give null.
    if (which == kStockDefaultLogo) {
        ObjectLock guard(lock());
        out = defaultLogo_;
    } else if (which == kStockDerived && pictureDecoders_ && source) {
        pictureDecoders_->GetImage(out, source);
    }
    return out;
}

QuellarPtr<ImageSurfaceInterface>& TVBrowserModel::FilterPicture(QuellarPtr<ImageSurfaceInterface>& out,
    ImageSurfaceInterface* picture)
{
    // No filter is applied: the caller gets the same picture back.
    return out = QuellarPtr<ImageSurfaceInterface>(picture);
}

ResultCode TVBrowserModel::SetTextValue(QuellarUString* name, QuellarUString* text)
{
    return SetValue(name, text);
}

ResultCode TVBrowserModel::SetValue(QuellarUString* name, InterfaceView* value)
{
    QuellarPtr<BankInterface> bank;
    {
        ObjectLock guard(lock());
        bank = valueBank_;
    }
    // Until SetSkinBank has supplied a bank, setting fails and GetValue gives null.
    if (!bank || !name)
        return Result::Failed;
    // An earlier value of this name is taken out first, so Set does not depend on how the bank
    // treats a name that is already there.
    bank->Remove(name);
    return bank->Set(name, value);
}

QuellarPtr<>& TVBrowserModel::GetValue(QuellarPtr<>& out, QuellarUString* name)
{
    out = nullptr;
    QuellarPtr<BankInterface> bank;
    {
        ObjectLock guard(lock());
        bank = valueBank_;
    }
    if (bank && name)
        bank->Get(out, name);
    return out;
}

void TVBrowserModel::SetEventTarget(EventSinkInterface* target)
{
    // Declared outside the block so that, after the swap, the former target is released once the
    // lock is free; its release may run code of its own.
    QuellarPtr<EventSinkInterface> replaced(target);
    {
        ObjectLock guard(lock());
        std::swap(eventTarget_, replaced);
    }
    if (thumbLoader_) {
        // A null target takes both the job context and the sink away from the loader.
        thumbLoader_->SetJobContext(target ? hostView() : nullptr);
        thumbLoader_->SetSink(target);
    }
}

void TVBrowserModel::SetApplication(QuellarTVHost* application)
{
    application_ = QuellarPtr<QuellarTVHost>(application);
}

void TVBrowserModel::SetLocation(ContentLocationInterface* location)
{
    // The check belongs to the former location; kept, it would let CheckForUpdates report that
    // one's changes for the new one.
    lastUpdateCheck_ = nullptr;
    location_ = QuellarPtr<ContentLocationInterface>(location);
}

void TVBrowserModel::LoadSkinImages(MobileSkinInterface* skin)
{
    // The image is fetched before the lock is taken. As `logo` is declared ahead of the guard, it
    // is destroyed after it, so the replaced image is released outside the lock. A null skin
    // clears the logo.
    QuellarPtr<ImageSurfaceInterface> logo;
    if (skin)
        skin->GetStoredImage(logo, u"default-logo");
    ObjectLock guard(lock());
    std::swap(defaultLogo_, logo);
}

void TVBrowserModel::SetSkinBank(BankInterface* bank)
{
    // Declared before the guard, so the former bank is released after the lock.
    QuellarPtr<BankInterface> replaced(bank);
    ObjectLock guard(lock());
    std::swap(valueBank_, replaced);
}

void TVBrowserModel::SetGrouped(bool grouped)
{
    grouped_ = grouped;
}

void TVBrowserModel::SetBrowser(BrowserInterface* browser)
{
    browser_ = QuellarPtr<BrowserInterface>(browser);
    if (thumbLoader_)
        thumbLoader_->SetBrowser(browser);
}

QuellarPtr<QuellarSmartArray>& TVBrowserModel::GetRows(QuellarPtr<QuellarSmartArray>& out, bool playableOnly)
{
    // This is the live array, not a copy: a later rebuild or Reset shows through it. The filtered
    // result below is a new array holding the same row objects.
    if (!playableOnly || !rows_)
        return out = rows_;
    out = Create<QuellarSmartArray>();
    if (!out)
        return out;
    const int32_t count = rows_->Count();
    for (int32_t i = 0; i < count; ++i) {
        const auto row = ItemAt(rows_.get(), i);
        const auto location = row ? LocationOf(row.get()) : nullptr;
        const int32_t kind = location ? location->GetKind() : 0;
        if (kind == kChannel || kind == kPodcast)
            out->Add(row.get());
    }
    return out;
}

int32_t TVBrowserModel::NextToken(int32_t& token, int32_t kind)
{
    // Advancing comes first and happens even without a loader, so answers to earlier requests stop
    // matching: once 5 has become 6, a late answer carrying 5 is ignored.
    ++token;
    if (thumbLoader_) {
        if (const auto boxed = MakeInt(token))
            thumbLoader_->SetRequestToken(boxed.get(), kind);
    }
    return token;
}

ResultCode TVBrowserModel::RequestSublocations(bool allowCache)
{
    // The loader must have the new token before the job starts, since the answer is recognised by
    // it.
    NextToken(listToken_, kListToken);
    if (!thumbLoader_)
        return Result::Failed;
    return thumbLoader_->StartSublocations(location_.get(), requestProperties_.get(), allowCache ? 1 : 0);
}

ResultCode TVBrowserModel::RequestRowPictures(BrowserItemInterface* row, int32_t mode, int32_t skip)
{
    const auto location = row ? LocationOf(row) : nullptr;
    // Returning before NextToken leaves a running picture request valid.
    if (!location)
        return 1;
    NextToken(rowToken_, kRowToken);
    if (!thumbLoader_)
        return Result::Failed;
    return thumbLoader_->ScheduleLocation(location.get(), mode, skip);
}

ResultCode TVBrowserModel::RequestPictures(int32_t mode, int32_t skip)
{
    // Shares its counter with RequestRowPictures, so the later of the two requests outdates the
    // earlier.
    NextToken(rowToken_, kRowToken);
    if (!thumbLoader_)
        return Result::Failed;
    return thumbLoader_->ScheduleNext(mode, skip);
}

void TVBrowserModel::CancelRequests()
{
    // Both counters move before the loader is told, so an answer already on its way no longer
    // matches after this call.
    ++rowToken_;
    ++listToken_;
    if (thumbLoader_)
        thumbLoader_->CancelAll();
}

bool TVBrowserModel::IsCurrentToken(InterfaceView* token, int32_t which)
{
    // A missing token, or one that is not a boxed integer, is never current.
    const auto value = QueryAs<QuellarInt>(token);
    return value && value->Get() == (which == kRowToken ? rowToken_ : listToken_);
}

bool TVBrowserModel::CheckForUpdates(bool* stale)
{
    const auto check = QueryAs<CatalogueUpdateCheckInterface>(lastUpdateCheck_);
    if (!check)
        return false;
    QuellarPtr<QuellarSmartArray> changes;
    if (!check->GetChanges(changes))
        return false;
    // `stale` is written only when the finished check lists no changes; otherwise it keeps the
    // caller's value, so the caller must initialise it.
    if (changes->Count() == 0 && stale)
        *stale = true;
    return true;
}

void TVBrowserModel::Reset(bool dropCache)
{
    // Removes the stored catalogue and drops the location's children, so that neither can answer
    // the next listing. The key is copied into a string because Remove takes a terminated text.
    if (dropCache && location_) {
        UStringPtr key;
        location_->GetCacheKey(key);
        if (const auto settings = Create<ModuleSettingsInterface>(); settings && key)
            settings->Remove(std::u16string(TextOf(key.get())).c_str());
        location_->ResetPictures(kDropChildren);
    }
    if (rows_)
        rows_->Clear();
    // Null, not an empty list: an empty list would equal an empty listing, and RowsChange would
    // then report no change.
    shownLocations_ = nullptr;
}

void TVBrowserModel::ReleasePictures()
{
    const int32_t count = rows_ ? rows_->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
        const auto row = ItemAt(rows_.get(), i);
        // Sets every mask bit, whereas Reset passes kDropChildren alone. The rows themselves stay.
        if (const auto location = row ? LocationOf(row.get()) : nullptr)
            location->ResetPictures(0xFFFFFFFFu);
    }
}

void TVBrowserModel::SetLoaderForeground(bool foreground)
{
    if (thumbLoader_)
        thumbLoader_->SetFastMode(foreground ? 1 : 0);
}

void TVBrowserModel::SetLoaderTarget(InterfaceView* target)
{
    if (thumbLoader_)
        thumbLoader_->SetPriorityLocations(target);
}

bool TVBrowserModel::IsLoaderBusy()
{
    return thumbLoader_ && thumbLoader_->IsBusy(1, 1) != 0;
}

bool TVBrowserModel::TwelveHourClock()
{
    if (!application_)
        return false;
    const auto name = MakeUString(u"timeFormat");
    return name && application_->GetPropertyInt(name.get(), 0) != 0;
}

ResultCode TVBrowserModel::HandleEvent(InterfaceView* event)
{
    const auto media = QueryAs<MediaEventInterface>(event);
    if (!media)
        return EventSinkInterface::kNotHandled;
    // The kind is found by asking the event for its ids, and an event that answers as a listing is
    // not tried as a location. Both location kinds are treated alike.
    const bool isList = event->QueryInterface(kSublocationsEvent) != nullptr;
    const bool isRow = !isList
        && (event->QueryInterface(kLocationEvent) != nullptr || event->QueryInterface(kLocationResultEvent) != nullptr);
    if (!isList && !isRow)
        return EventSinkInterface::kNotHandled;
    QuellarPtr<> param;
    media->GetParam(param);
    // An outdated answer is declined before its payload is touched.
    if (!IsCurrentToken(param.get(), isList ? kListToken : kRowToken))
        return EventSinkInterface::kNotHandled;
    // Both kinds of event carry an object payload.
    auto* withPayload = static_cast<MediaObjectEventInterface*>(media.get());
    return isList ? OnSublocations(withPayload) : OnLocationUpdate(withPayload);
}

// Takes over a listing in a fixed order: RowsChange compares it with the rows on show, the rebuild
// replaces them if needed, and only then are the playable rows counted for the status line.
ResultCode TVBrowserModel::OnSublocations(MediaObjectEventInterface* event)
{
    // A later answer to the same request is not taken again.
    ++listToken_;
    const WallClockMs now = clock_ ? clock_->ToWallClock(nullptr) : 0;
    const bool twelveHour = TwelveHourClock();
    QuellarPtr<> payloadObject;
    event->GetPayload(payloadObject);
    auto payload = QueryAs<QuellarSmartArray>(payloadObject);
    // The loader hands over no rows array when the catalogue could not be listed.
    const bool listed = payload != nullptr;
    // A failed listing goes on as an empty one: with 12 locations on show the counts differ, 12
    // against 0, and the rows are cleared.
    if (!payload)
        payload = Create<QuellarSmartArray>();
    if (!payload || !rows_)
        return EventSinkInterface::kNotHandled;
    // Reported once for a run of failures; the next listing that succeeds clears the flag, so a
    // later failure is reported again.
    if (!listed && !listingFailed_)
        ReportStatus(application_.get(), u"the catalogue could not be loaded from the TV service");
    listingFailed_ = !listed;

    const std::u16string name = NameOf(location_.get());
    LogLine((u"VQuellarMediaEvent_GetSublocationsLoaded (Channels): " + name + u" n: "
        + DecimalText(payload->Count()))
            .c_str());
    // This is more than a test: it creates shownLocations_, which the rebuild fills, and copies
    // fresh addresses into the locations that stay.
    const bool changed = RowsChange(payload.get());
    if (changed) {
        LogLine((u"VQuellarMediaEvent_GetSublocationsLoaded (Channels Update): " + name).c_str());
        if (grouped_)
            RebuildGrouped(payload.get(), now, twelveHour);
        else
            RebuildPlain(payload.get(), now, twelveHour);
        // After a failure no count is sent, which would otherwise follow the failure message with
        // a success. The count takes in channels and podcasts only.
        if (listed) {
            QuellarPtr<QuellarSmartArray> playable;
            GetRows(playable, true);
            ReportStatus(application_.get(), u"catalogue loaded with " + DecimalText(playable ? playable->Count() : 0)
                    + (grouped_ ? u" films" : u" channels"));
        }
    }
    // Done for unchanged listings too, so that CheckForUpdates works with the check that came with
    // the latest answer.
    if (location_)
        location_->TakeUpdateCheck(lastUpdateCheck_);
    // kHandled means that the rows were rebuilt; an accepted listing that changes nothing is
    // answered with kNotHandled.
    return changed ? EventSinkInterface::kHandled : EventSinkInterface::kNotHandled;
}

bool TVBrowserModel::RowsChange(QuellarSmartArray* payload)
{
    // The first listing, or the first after Reset, always counts as a change, even an empty one.
    if (!shownLocations_) {
        shownLocations_ = Create<QuellarSmartArray>();
        return true;
    }
    const int32_t count = payload->Count();
    if (shownLocations_->Count() != count)
        return true;
    // Compares place by place, so the same children in another order are a change: A, B against B,
    // A already differs at index 0.
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> oldObject;
        const auto before = QueryAs<ContentLocationInterface>(shownLocations_->GetAt(oldObject, i));
        const auto entry = ItemAt(payload, i);
        const auto after = entry ? LocationOf(entry.get()) : nullptr;
        // The same object, or null on both sides, leaves nothing to compare or copy.
        if (before.get() == after.get())
            continue;
        if (!before || !after)
            return true;
        UStringPtr beforeId;
        UStringPtr afterId;
        if (TextOf(before->GetId(beforeId).get()) != TextOf(after->GetId(afterId).get()))
            return true;
        // An equal identifier is not enough: other capabilities call for a rebuild as well.
        if (before->GetCapabilities() != after->GetCapabilities())
            return true;
        // The same child: the rows stay and only its fresh addresses are taken over.
        before->CopyStreamsFrom(after.get());
    }
    return false;
}

void TVBrowserModel::RebuildPlain(QuellarSmartArray* payload, WallClockMs now, bool twelveHour)
{
    // Cleared in place and not replaced, because GetRows hands out this very array.
    rows_->Clear();
    shownLocations_->Clear();
    const int32_t count = payload->Count();
    for (int32_t i = 0; i < count; ++i) {
        const auto entry = ItemAt(payload, i);
        const auto location = entry ? LocationOf(entry.get()) : nullptr;
        const auto row = MakeRow(BrowserItemInterface::kItem);
        // A row that cannot be made is left out of both lists. shownLocations_ is then shorter
        // than the payload, so an equally long next listing is rebuilt.
        if (!row)
            continue;
        FillRow(row.get(), location.get(), now, twelveHour);
        rows_->Add(row.get());
        // A null location is passed on as well, so that places keep matching those of the payload
        // in the next comparison.
        shownLocations_->Add(location.get());
    }
}

ResultCode TVBrowserModel::OnLocationUpdate(MediaObjectEventInterface* event)
{
    // Uses up the token, so a second answer to the same request is not taken.
    ++rowToken_;
    const WallClockMs now = clock_ ? clock_->ToWallClock(nullptr) : 0;
    const bool twelveHour = TwelveHourClock();
    QuellarPtr<> payload;
    event->GetPayload(payload);
    const auto location = QueryAs<ContentLocationInterface>(payload);
    // The update concerns the service location itself, which is checked before any row is
    // searched.
    if (location && location.get() == location_.get()) {
        LogLine(u"LocationUpdate: host");
        UpdateUserDefined(nullptr, false, nullptr);
        return EventSinkInterface::kHandled;
    }
    // A payload that is no location makes the count 0, so the loop is skipped.
    const int32_t count = location && rows_ ? rows_->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
        const auto row = ItemAt(rows_.get(), i);
        // Matches by object, not by identifier: an update for a location that a rebuild has since
        // replaced finds no row and changes nothing.
        if (row && LocationOf(row.get()).get() == location.get()) {
            FillRow(row.get(), location.get(), now, twelveHour);
            break;
        }
    }
    // Handled even when no row matched, because the token showed that the answer was meant for
    // this model.
    return EventSinkInterface::kHandled;
}

QuellarPtr<BrowserItemInterface> TVBrowserModel::MakeRow(int32_t kind)
{
    auto row = Create<BrowserItemInterface>();
    // A new row is taken to be a plain item already, so only other kinds are set.
    if (row && kind != BrowserItemInterface::kItem)
        row->SetKind(kind);
    return row;
}

} // namespace quellar
