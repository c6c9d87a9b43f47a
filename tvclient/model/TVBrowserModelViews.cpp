/*
 * Builds the grouped catalogue's rows and the controls that its skin fragments describe.
 * RebuildGrouped sorts the children into groups, then makes the header, the two template rows and
 * the item rows, calling UpdateUserDefined for those with a fragment. That first build has no
 * pictures yet; it records which row uses which image name in a bank kept by the location. When
 * pictures arrive, UpdateUserDefined compares them with `imageBank_` and hands the affected rows
 * to RebuildDependants. Both banks must be emptied together with the rows, because the records
 * point at rows.
 */
#include "kernel/container/Comparators.h"
#include "kernel/control/ControlInterfaces.h"
#include "kernel/log/KernelLog.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/model/TVBrowserModelParts.h"
#include "tvclient/model/UserImageRecord.h"

#include <cstdio>
#include <new>

namespace quellar {

namespace {

// Which of a location's skin fragments GetRowTemplate answers.
constexpr int32_t kItemView = 0;
// This and the two below are asked of the model's own location, while kItemView is asked of the
// single children.
constexpr int32_t kHeaderView = 1;
constexpr int32_t kSeparatorsView = 2;
constexpr int32_t kItemsView = 3;
// Asks a browser to lay its rows out again.
constexpr int32_t kRelayout = 4;

// The children of one `order` value of the grouped catalogue.
class GroupRecord final
    : public ObjectBase
    , public InterfaceView {
public:
    // `link` is that of the first child found with this order, so that child's type becomes the
    // heading of the whole group.
    GroupRecord(LocationLink link, QuellarPtr<QuellarSmartArray> rows)
        : InterfaceView(ownRefBlock())
        , link(std::move(link))
        , rows(std::move(rows))
    {
    }

    void Destroy() override { DestroyObject(this); }
    // No id leads to the record's own type, so RebuildGrouped gets it back with a static cast.
    // That holds because its bank takes nothing but these records.
    InterfaceView* QueryInterface(InterfaceId id) override { return id == 1 ? this : nullptr; }

    const LocationLink link;
    const QuellarPtr<QuellarSmartArray> rows;
};

// Null for a null location as well as for one without the fragment, so callers can pass the result
// of LocationOf unchecked.
QuellarPtr<XMLTagInterface> ViewOf(ContentLocationInterface* location, int32_t which)
{
    QuellarPtr<XMLTagInterface> view;
    if (location)
        location->GetRowTemplate(view, which, nullptr, nullptr);
    return view;
}

// Used for log lines only. The digits are plain ASCII, so widening them one by one is enough.
std::u16string AddressText(const void* object)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", object);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Each element once, in the order first seen.
void AddOnce(QuellarSmartArray* array, InterfaceView* element)
{
    if (array->IndexOf(element, nullptr) < 0)
        array->Add(element);
}

} // namespace

// `pictures` works both ways: the build can take arrived images from it, and the names a fragment
// uses are read back from its keys afterwards. Null when there is no fragment, no application or
// the result is not a control.
QuellarPtr<ControlInterface> TVBrowserModel::BuildSkin(XMLTagInterface* view, BankInterface* pictures,
    BankInterface* defines)
{
    QuellarPtr<> control;
    if (view && application_)
        application_->BuildSkin(control, view, pictures, defines);
    return QueryAs<ControlInterface>(control);
}

// Looks the row up by its location's id, not by the row object. -1 when there is no location, id
// or application to search with.
int32_t TVBrowserModel::IndexOfRowLocation(BrowserItemInterface* row)
{
    const auto location = LocationOf(row);
    UStringPtr id;
    if (!location || !application_ || !location->GetId(id))
        return -1;
    return application_->FindLocationIndex(rows_.get(), id.get());
}

void TVBrowserModel::UpdateUserDefined(BrowserItemInterface* row, bool forRow, XMLTagInterface* view)
{
    if (!rows_ || !location_)
        return;
    // RebuildGrouped puts the header at index 0, but only if the catalogue has some fragment;
    // otherwise the first row is a heading or an item and must not be treated as one.
    QuellarPtr<BrowserItemInterface> header = ItemAt(rows_.get(), 0);
    if (header && header->GetKind() != BrowserItemInterface::kOwnView)
        header = nullptr;
    QuellarPtr<BankInterface> extraPictures;
    QuellarPtr<BankInterface> defines;
    QuellarPtr<XMLTagInterface> headerView;
    location_->GetRowTemplate(headerView, kHeaderView, &extraPictures, &defines);
    if (!application_)
        return;
    // The location has no bank until the first build stores one. Without `forRow` a new bank is
    // simply empty, so there is nothing to rebuild.
    if (!extraPictures)
        extraPictures = MakeNameBank();
    const auto dependants = Create<QuellarSmartArray>();
    const auto pictures = MakeNameBank();
    if (!extraPictures || !dependants || !pictures)
        return;

    if (!forRow) {
        QuellarPtr<EnumeratorInterface> records;
        extraPictures->EnumerateValues(records, 1);
        InterfaceView* current = nullptr;
        while (records && records->MoveNext()) {
            auto* record = dynamic_cast<UserImageRecord*>(records->Current(current));
            if (!record)
                continue;
            const auto picture = record->Picture();
            // Collected before the unchanged ones are skipped: a row rebuilt for one new image may
            // also use images that arrived earlier, and would lose them if only the new ones were
            // passed.
            if (picture)
                pictures->Set(record->name.get(), picture.get());
            QuellarPtr<> shown;
            // `imageBank_` holds the picture last handed to the controls. The same object, or null
            // both times, means nothing to do; a picture that has gone counts as a change too.
            if (imageBank_->Get(shown, record->name.get()).get() == static_cast<InterfaceView*>(picture.get()))
                continue;
            LogLine((u"UpdateUserDefined: image:" + std::u16string(TextOf(record->name.get()))).c_str());
            imageBank_->Set(record->name.get(), picture.get());
            const int32_t users = record->rows->Count();
            for (int32_t i = 0; i < users; ++i) {
                QuellarPtr<> user;
                // A row using two images that arrived together is rebuilt once, not twice.
                AddOnce(dependants.get(), record->rows->GetAt(user, i).get());
            }
        }
        RebuildDependants(dependants.get(), header.get(), headerView.get(), pictures.get(), defines.get());
        return;
    }

    // A row with a location uses that location's own fragment and ignores `view`, which is why
    // RebuildGrouped passes null with item rows. Header and template rows rely on `view`.
    QuellarPtr<XMLTagInterface> built(view);
    const auto rowLocation = row ? LocationOf(row) : nullptr;
    if (rowLocation)
        built = ViewOf(rowLocation.get(), kItemView);
    if (!built)
        return;
    LogLine(u"UpdateUserDefined: LoadSkin..");
    // `pictures` is still empty here, so the control starts without its images. The names are
    // recorded below even if no control came back, so a later picture can still bring a rebuild.
    if (const auto control = BuildSkin(built.get(), pictures.get(), defines.get())) {
        if (row) {
            row->SetOwnView(control.get());
        } else if (header) {
            header->SetOwnView(control.get());
            header->SetFlags(header->GetFlags() | BrowserItemInterface::kFocusable);
        }
    }
    QuellarPtr<EnumeratorInterface> names;
    pictures->EnumerateKeys(names, 1);
    InterfaceView* current = nullptr;
    while (names && names->MoveNext()) {
        const auto name = QueryAs<QuellarUString>(names->Current(current));
        if (!name)
            continue;
        QuellarPtr<> found;
        auto* record = dynamic_cast<UserImageRecord*>(extraPictures->Get(found, name.get()).get());
        if (!record) {
            LogLine((u"UpdateUserDefined: new image: " + std::u16string(TextOf(name.get()))).c_str());
            UStringPtr url;
            location_->ExpandForNode(url, name.get(), 1);
            const auto users = Create<QuellarSmartArray>();
            record = users ? new (std::nothrow) UserImageRecord(name, url, users) : nullptr;
            if (!record)
                continue;
            // `found` holds the new record, so it stays alive for the Add below whatever the bank
            // does with it.
            found = QuellarPtr<>(static_cast<InterfaceView*>(record));
            extraPictures->Set(name.get(), record);
        }
        // The header's build comes with a null row, and that null is stored as its entry.
        record->rows->Add(row);
    }
    // Needed when the bank was made above; otherwise the records would be lost on return and
    // arriving pictures would find no rows.
    location_->SetExtraPictures(extraPictures.get());
}

// Builds again the controls of the rows whose images changed; a null entry is the header.
void TVBrowserModel::RebuildDependants(QuellarSmartArray* dependants, BrowserItemInterface* header,
    XMLTagInterface* headerView, BankInterface* pictures, BankInterface* defines)
{
    const int32_t count = dependants->Count();
    for (int32_t d = 0; d < count; ++d) {
        QuellarPtr<> entry;
        dependants->GetAt(entry, d);
        const auto row = QueryAs<BrowserItemInterface>(entry);
        if (!row) {
            LogLine(u"UpdateUserDefined: updateSkin: header");
            const auto control = BuildSkin(headerView, pictures, defines);
            if (control && header) {
                header->SetOwnView(control.get());
                if (browser_)
                    browser_->RefreshItem(0, 1);
            }
        } else if (row.get() == separatorRow_.get() || row.get() == itemsRow_.get()) {
            // The two template rows are known by identity. They are not in `rows_` themselves, so
            // a new control has to reach the browser as a template and then the rows that use it.
            const bool separators = row.get() == separatorRow_.get();
            LogLine(separators ? u"UpdateUserDefined: updateSkin: separators" : u"UpdateUserDefined: updateSkin: items");
            const auto control = BuildSkin(ViewOf(location_.get(), separators ? kSeparatorsView : kItemsView).get(),
                pictures, defines);
            if (!control)
                continue;
            row->SetOwnView(control.get());
            if (!browser_)
                continue;
            browser_->SetTemplate(separators ? BrowserInterface::kSeparatorTemplate : BrowserInterface::kItemTemplate,
                control.get());
            if (!separators) {
                if (const auto notify = QueryAs<ControlNotifyInterface>(browser_))
                    notify->Notify(kRelayout);
            }
            const int32_t rowCount = rows_->Count();
            // The items pass starts at 1 because the header at index 0 is no separator and would
            // otherwise be taken for an item. The separators pass can start at 0, as the kind
            // check leaves the header out.
            for (int32_t i = separators ? 0 : 1; i < rowCount; ++i) {
                const auto shown = ItemAt(rows_.get(), i);
                if (!shown)
                    continue;
                // Items with a fragment of their own don't use the shared template and are left
                // alone.
                const bool isSeparator = shown->GetKind() == BrowserItemInterface::kSeparator;
                if (separators && isSeparator)
                    browser_->RefreshItem(i, 1);
                else if (!separators && !isSeparator && !ViewOf(LocationOf(shown.get()).get(), kItemView))
                    browser_->RefreshItem(i, 0);
            }
        } else {
            const auto location = LocationOf(row.get());
            const auto itemView = ViewOf(location.get(), kItemView);
            if (!itemView)
                continue;
            LogLine((u"UpdateUserDefined: updateSkin: item:" + NameOf(location.get())).c_str());
            const auto control = BuildSkin(itemView.get(), pictures, defines);
            if (!control)
                continue;
            row->SetOwnView(control.get());
            if (browser_) {
                // The position is looked up now, and a row that isn't found keeps its new control
                // without a refresh.
                if (const int32_t index = IndexOfRowLocation(row.get()); index >= 0)
                    browser_->RefreshItem(index, 1);
            }
        }
    }
}

QuellarPtr<BrowserItemInterface> TVBrowserModel::MakeTemplateRow(QuellarPtr<BrowserItemInterface> row, int32_t kind,
    XMLTagInterface* view, int32_t templateKind)
{
    // Without a fragment the browser's template is cleared, and the row passed in is returned
    // unchanged, null or not.
    if (!view) {
        if (browser_)
            browser_->SetTemplate(templateKind, nullptr);
        return row;
    }
    if (!row) {
        row = MakeRow(kind);
        if (!row)
            return row;
        row->SetOwnView(nullptr);
    }
    // Must come before GetOwnView below, since this call builds the control and gives it to the
    // row. If the build fails, a reused row still offers its earlier control.
    UpdateUserDefined(row.get(), true, view);
    if (browser_) {
        QuellarPtr<ControlInterface> control;
        browser_->SetTemplate(templateKind, row->GetOwnView(control).get());
    }
    LogLine(kind == BrowserItemInterface::kSeparator ? u"Location: viewS" : u"Location: viewI");
    return row;
}

void TVBrowserModel::RebuildGrouped(QuellarSmartArray* payload, WallClockMs now, bool twelveHour)
{
    // The old records name rows that are about to go. `imageBank_` is cleared with them because
    // the new controls start without images: a picture still listed there would count as shown and
    // never reach them.
    location_->SetExtraPictures(nullptr);
    imageBank_->Clear();
    rows_->Clear();
    shownLocations_->Clear();
    separatorRow_ = nullptr;

    // Enumerates in ascending order later, which sorts the groups. Children with orders 20, 10, 20
    // give the second child first, then the first and third in payload order.
    const auto groups = MakeIntBank();
    if (!groups)
        return;
    bool ownView = false;
    const int32_t count = payload->Count();
    for (int32_t i = 0; i < count; ++i) {
        const auto entry = ItemAt(payload, i);
        const auto location = entry ? LocationOf(entry.get()) : nullptr;
        if (!location)
            continue;
        // Kept in payload order, not in the grouped order of the rows.
        shownLocations_->Add(location.get());
        const bool hasView = ViewOf(location.get(), kItemView) != nullptr;
        ownView |= hasView;
        LogLine((std::u16string(hasView ? u"Location: local view (" : u"Location: local (") + NameOf(location.get())
            + u") this: " + AddressText(location.get()))
                .c_str());
        LocationLink link;
        location->GetLink(&link);
        const auto key = MakeInt(link.order);
        QuellarPtr<> found;
        auto* group = key ? static_cast<GroupRecord*>(groups->Get(found, key.get()).get()) : nullptr;
        // A child whose key or group can't be allocated gets no row, but stays in
        // `shownLocations_`.
        if (!group && key) {
            const auto members = Create<QuellarSmartArray>();
            group = members ? new (std::nothrow) GroupRecord(link, members) : nullptr;
            if (group) {
                found = QuellarPtr<>(static_cast<InterfaceView*>(group));
                groups->Set(key.get(), group);
            }
        }
        if (group)
            group->rows->Add(entry.get());
    }

    const auto itemsView = ViewOf(location_.get(), kItemsView);
    const auto separatorsView = ViewOf(location_.get(), kSeparatorsView);
    const auto headerView = ViewOf(location_.get(), kHeaderView);
    if (headerView)
        LogLine(u"Location: view");
    if (itemsView)
        LogLine(u"Location: viewI");
    if (separatorsView)
        LogLine(u"Location: viewS");
    // One fragment anywhere, even a single child's, is enough for a header row. If the header has
    // no fragment itself, the row is added without a control.
    if (headerView || itemsView || separatorsView || ownView) {
        if (const auto header = MakeRow(BrowserItemInterface::kOwnView)) {
            header->SetOwnView(nullptr);
            header->SetLocation(location_.get());
            location_->SetState(0);
            // Added before the build, because UpdateUserDefined finds the header by looking at
            // index 0.
            rows_->Add(header.get());
            // The header's fragment is built here so that the images it names get their records.
            UpdateUserDefined(nullptr, true, headerView.get());
            LogLine(u"Location: Skinable");
        }
    }
    // The separator row is made afresh on each rebuild, while the items row is reused if there is
    // one.
    separatorRow_ = MakeTemplateRow(nullptr, BrowserItemInterface::kSeparator, separatorsView.get(),
        BrowserInterface::kSeparatorTemplate);
    itemsRow_ = MakeTemplateRow(itemsRow_, BrowserItemInterface::kItem, itemsView.get(), BrowserInterface::kItemTemplate);

    QuellarPtr<EnumeratorInterface> ordered;
    groups->EnumerateValues(ordered, 1);
    InterfaceView* current = nullptr;
    while (ordered && ordered->MoveNext()) {
        auto* group = static_cast<GroupRecord*>(ordered->Current(current));
        if (!group)
            continue;
        // A group without a type gets no heading, so its rows follow straight on. Header, "News",
        // A, B results from A in a group typed "News" and B in a later untyped one.
        if (group->link.type && group->link.type->length() > 0) {
            if (const auto groupHeader = MakeRow(BrowserItemInterface::kSeparator)) {
                groupHeader->SetMainText(group->link.type.get());
                rows_->Add(groupHeader.get());
            }
        }
        const int32_t members = group->rows->Count();
        for (int32_t i = 0; i < members; ++i) {
            const auto entry = ItemAt(group->rows.get(), i);
            const auto row = MakeRow(BrowserItemInterface::kItem);
            if (!entry || !row)
                continue;
            const auto location = LocationOf(entry.get());
            // Stores the location in the row, which UpdateUserDefined then reads to find the
            // fragment; the order can't be swapped.
            FillRow(row.get(), location.get(), now, twelveHour);
            if (ViewOf(location.get(), kItemView))
                UpdateUserDefined(row.get(), true, nullptr);
            rows_->Add(row.get());
        }
    }
}

} // namespace quellar
