/*
 * Turns an array of records into list rows by answering the questions the base list asks: how many
 * items there are, how long a row is, which control to clone for it and what to push into the
 * clone. TemplateFor decides the look for sizing, creation and pooling alike, so the three agree
 * about a record. Row events go to the listener together with the record they belong to. Storing
 * new items does not rebuild the rows; a Reload or Reset has to follow. Reload, RefreshItem,
 * SetItems, SetListener and Reset also run on the peer, with repeating_ as the guard against calls
 * that come back.
 */
#include "controls/ControlBrowser.h"

#include "controls/BrowserRowLayout.h"
#include "controls/ControlText.h"
#include "controls/ControlTranslator.h"
#include "kernel/control/ScrollBarInterface.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/interfaces/ContentLocationInterface.h"
#include "ui/interfaces/ControlServicesInterface.h"
#include "ui/interfaces/SkinParserInterface.h"
#include "ui/properties/PropertyNames.h"

#include <new>
#include <string_view>

namespace quellar {

namespace {

using Record = BrowserItemInterface;

// The holder of the name is a temporary that lives only until the call returns, so a row that
// needs the name longer has to hold it itself.
void Push(PropertyListenerInterface* row, const char16_t* name, InterfaceView* value)
{
    row->OnPropertyChanged(LiteralName(name).get(), value);
}

void PushWord(PropertyListenerInterface* row, const char16_t* name, const char16_t* word)
{
    Push(row, name, LiteralName(word).get());
}

// Either character alone is enough, so both "a\rb" and "a\nb" count. The text must not be null;
// WrappedExtent tests that first.
bool HasLineBreak(const QuellarUString* text)
{
    const std::u16string_view units(text->text(), static_cast<size_t>(text->length()));
    return units.find_first_of(u"\r\n") != std::u16string_view::npos;
}

} // namespace

// Either object may fail to be made. IsComplete tells whether both exist, and Clone drops a copy
// that lacks one.
ControlBrowser::ControlBrowser()
    : BrowserInterface(ownRefBlock())
    , items_(Create<QuellarSmartArray>())
    , scratchInt_(Create<QuellarInt>())
{
}

// The copy shares the source's templates but gets an item array and a number object of its own.
// The listener, the peer and both template overrides are not carried over, so the copy starts
// without them.
ControlBrowser::ControlBrowser(const ControlBrowser& source)
    : ControlList(source)
    , BrowserInterface(ownRefBlock())
    , items_(Create<QuellarSmartArray>())
    , itemTemplate_(source.itemTemplate_)
    , separatorTemplate_(source.separatorTemplate_)
    , bookmarkTemplate_(source.bookmarkTemplate_)
    , groupHeaderTemplate_(source.groupHeaderTemplate_)
    , textTemplate_(source.textTemplate_)
    , blogTemplate_(source.blogTemplate_)
    , wrapperTemplate_(source.wrapperTemplate_)
    , wrapperMinus_(source.wrapperMinus_)
    , wrapperPlus_(source.wrapperPlus_)
    , allowContext_(source.allowContext_)
    , scratchInt_(Create<QuellarInt>())
    , denyLocalView_(source.denyLocalView_)
{
    const int32_t count = source.items_ ? source.items_->Count() : 0;
    // Records are cloned, not shared. Add also runs, with null, for an entry that is no record;
    // skipping it would move the later records to lower indices.
    for (int32_t index = 0; items_ && index < count; ++index) {
        QuellarPtr<> held;
        QuellarPtr<BrowserItemInterface> copy;
        if (const auto record = QueryAs<BrowserItemInterface>(source.items_->GetAt(held, index)))
            record->Clone(copy);
        items_->Add(copy.get());
    }
}

InterfaceView* ControlBrowser::QueryInterface(InterfaceId id)
{
    if (id == BrowserInterface::kId)
        return browserView();
    return ControlList::QueryInterface(id);
}

// Loading and copying ---------------------------------------------------------------------------

ResultCode ControlBrowser::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    const ResultCode base = ControlList::LoadAttributes(element, parser);
    if (base < 0 || !element || !parser)
        return base;
    int32_t error = 0;
    // A missing attribute looks nothing up and leaves the field as it was, so it is no error.
    const auto style = [&](QuellarPtr<ControlInterface>& field, QuellarUString* name) {
        if (name)
            parser->FindStyle(field, name, &error, 0);
    };
    UStringPtr item;
    parser->ReadParameter(item, element, u"item", &error);
    style(itemTemplate_, item.get());
    // Without a bookmark attribute the item style is looked up for bookmarks as well. Other kinds
    // the skin leaves out get no template here; TemplateFor falls back to the item template for
    // them, except for separators.
    QuellarUString* bookmark = element->GetAttribute(u"bookmark", -1);
    style(bookmarkTemplate_, bookmark ? bookmark : item.get());
    style(separatorTemplate_, element->GetAttribute(u"separator", -1));
    style(groupHeaderTemplate_, element->GetAttribute(u"groupHeader", -1));
    style(blogTemplate_, element->GetAttribute(u"blog", -1));
    style(textTemplate_, element->GetAttribute(u"text", -1));
    style(wrapperTemplate_, element->GetAttribute(u"wrapper", -1));
    // Numbers and conditions never fail the load: a malformed one keeps its default.
    wrapperMinus_ = parser->ReadScaledInt(element, u"wrapperMinus", 0, nullptr, 1);
    wrapperPlus_ = parser->ReadScaledInt(element, u"wrapperPlus", 0, nullptr, 1);
    allowContext_ = parser->ReadCondition(element, u"allowContext", 0, nullptr) != 0;
    denyLocalView_ = parser->ReadCondition(element, u"denyLocalView", 0, nullptr) != 0;
    // An error from the style lookups does not stop the reading. It is looked at only here, once
    // the remaining attributes are in.
    return error < 0 ? error : base;
}

// A copy that was allocated but lacks its array or number object is not handed out. The copy is
// put into out before the check, so clearing out lets the incomplete object go.
QuellarPtr<ControlInterface>& ControlBrowser::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlBrowser(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    if (copy && !copy->IsComplete())
        out = nullptr;
    return out;
}

// Records and templates -------------------------------------------------------------------------

QuellarPtr<BrowserItemInterface> ControlBrowser::RecordAt(int32_t index)
{
    // Null comes back both when there is no array and when the entry is no record, so callers test
    // the result.
    QuellarPtr<> held;
    return items_ ? QueryAs<BrowserItemInterface>(items_->GetAt(held, index)) : nullptr;
}

// A position without a record answers -1, which lets BindRow ask for the neighbours of the first
// and the last row without a check of its own.
int32_t ControlBrowser::GroupAt(int32_t index)
{
    const QuellarPtr<BrowserItemInterface> record = RecordAt(index);
    return record ? record->GetGroup() : -1;
}

// An override from SetTemplate replaces the skin's separator or item template unless
// denyLocalView_ is set. Plain items and kinds not listed take the default branch. The result may
// be null, which TemplateFor has to deal with.
QuellarPtr<ControlInterface> ControlBrowser::KindTemplate(int32_t kind) const
{
    switch (kind) {
    case Record::kSeparator:
        return separatorTemplateOverride_ && !denyLocalView_ ? separatorTemplateOverride_ : separatorTemplate_;
    case Record::kOwnView:
        return nullptr;
    case Record::kGroupHeader:
        return groupHeaderTemplate_;
    case Record::kText:
        return textTemplate_;
    case Record::kBlog:
        return blogTemplate_;
    case Record::kBookmark:
        return bookmarkTemplate_;
    default:
        return itemTemplateOverride_ && !denyLocalView_ ? itemTemplateOverride_ : itemTemplate_;
    }
}

// The choice runs from the record's own view to the template of its kind and then to the item
// template. A text record without a text template, for instance, is shown with the item template.
// Separators skip that last step, so one without a template gets no row and an extent of 0.
QuellarPtr<ControlInterface> ControlBrowser::TemplateFor(BrowserItemInterface* record)
{
    if (!record)
        return nullptr;
    QuellarPtr<ControlInterface> own;
    record->GetOwnView(own);
    const int32_t kind = record->GetKind();
    // A record of kind 3 is nothing but its own view, whatever the skin says of local views.
    if ((own && !denyLocalView_) || kind == Record::kOwnView)
        return own;
    QuellarPtr<ControlInterface> chosen = KindTemplate(kind);
    if (!chosen && kind != Record::kSeparator)
        chosen = KindTemplate(Record::kItem);
    return chosen;
}

// The chosen control is compared with the current item template by identity, not by kind. A text
// record that fell back to the item template therefore shares the pool, while one with a different
// template does not. A record that carries its own view stays out even when denyLocalView_ makes
// it show the item template.
bool ControlBrowser::SharesPool(BrowserItemInterface* record)
{
    if (!record)
        return true;
    QuellarPtr<ControlInterface> own;
    const int32_t kind = record->GetKind();
    if (kind == Record::kSeparator || kind == Record::kOwnView || record->GetOwnView(own))
        return false;
    const QuellarPtr<ControlInterface> shape = TemplateFor(record);
    return shape && shape == KindTemplate(Record::kItem);
}

// The list's questions --------------------------------------------------------------------------

int32_t ControlBrowser::GetItemCount()
{
    return items_ ? items_->Count() : 0;
}

// The extent is the height in a vertical list and the width in a horizontal one. The alone pointer
// may be null, and its target is left unwritten when the index has no record. It is set before the
// template is looked up, so a separator with no template still reports itself as alone.
int32_t ControlBrowser::GetRowExtent(int32_t index, int32_t* alone)
{
    const QuellarPtr<BrowserItemInterface> record = RecordAt(index);
    if (!record)
        return 0;
    if (alone) {
        const int32_t kind = record->GetKind();
        *alone = kind == Record::kSeparator || kind == Record::kOwnView ? 1 : 0;
    }
    const QuellarPtr<ControlInterface> shape = TemplateFor(record.get());
    if (!shape)
        return 0;
    if ((record->GetFlags() & Record::kWrapped) && wrapperTemplate_)
        return WrappedExtent(record.get(), shape.get());
    Size pref{0, 0};
    shape->GetPrefSize(&pref);
    return vertical() ? pref.height : pref.width;
}

// There are two ways to the result: a text with line breaks is measured by the wrapper control
// itself, any other by counting the lines it would wrap into. Both wrapperTemplate_ and shape must
// exist, which GetRowExtent checks before calling.
int32_t ControlBrowser::WrappedExtent(BrowserItemInterface* record, ControlInterface* shape)
{
    // The margin is what the text cannot use of the viewport's width. With a wrapperMinus_ of 10,
    // a shown vertical bar 12 wide and a viewport of 300, 278 remain. A bar that reports arrows
    // only takes nothing away.
    int32_t margin = wrapperMinus_;
    if (BarShown(Axis::Vertical)) {
        const QuellarPtr<ControlInterface> bar = Bar(Axis::Vertical);
        const auto scrolling = QueryAs<ScrollBarInterface>(bar);
        Size barSize{0, 0};
        if (bar && !(scrolling && scrolling->IsArrowsOnly()) && bar->GetPrefSize(&barSize))
            margin += barSize.width;
    }
    const Size view = ViewportSize();
    UStringPtr text;
    record->GetMainText(text);

    if (text && HasLineBreak(text.get())) {
        const Rect area{0, 0, view.width - margin, view.height};
        // The shared template does the measuring, so the order matters: the width first, then the
        // text, then the size. The text is taken out again afterwards so that the template does
        // not hold on to one record's text. Clones of this browser use the same template object.
        wrapperTemplate_->SetRect(&area, layoutFlag());
        const auto wrapper = QueryAs<PropertyListenerInterface>(wrapperTemplate_);
        if (wrapper)
            Push(wrapper.get(), u"template.text", text.get());
        Size pref{0, 0};
        wrapperTemplate_->GetPrefSize(&pref);
        if (wrapper)
            Push(wrapper.get(), u"template.text", nullptr);
        return vertical() ? pref.height + wrapperPlus_ : pref.width;
    }

    // The number of lines only affects the height, so a horizontal list is content with the
    // template's width.
    if (!vertical()) {
        Size pref{0, 0};
        shape->GetPrefSize(&pref);
        return pref.width;
    }
    QuellarPtr<> font;
    if (const auto textControl = QueryAs<TextControlInterface>(wrapperTemplate_))
        textControl->GetFont(font);
    const auto face = QueryAs<FontInterface>(font);
    // Without a font the line height is 0, and the row comes out wrapperPlus_ high whatever the
    // line count.
    const int32_t lineHeight = face ? face->GetHeight() : 0;
    const int32_t available = view.width - margin;
    int32_t lines = 1;
    // With a line height of 16 and 300 available, 18 characters give 288 and count as one line
    // unmeasured, while 20 give 320 and are measured. The product is taken in 64 bits so that a
    // long text cannot overflow it. If the glyph server cannot be made, the count stays at one
    // line.
    const int32_t length = text ? text->length() : 0;
    // The line height stands in for the widest character: a text that cannot be wider than the
    // line is not measured word by word.
    if (int64_t{length} * lineHeight > available && CreateIfEmpty(glyphs_)) {
        const auto measure = [&](std::u16string_view word) {
            UStringPtr piece;
            UString::Create(piece, word.data(), static_cast<int32_t>(word.size()));
            return glyphs_->MeasureText(font.get(), piece.get());
        };
        lines = CountWrappedLines(std::u16string_view(text->text(), static_cast<size_t>(length)), available,
            measure(u" "), measure);
    }
    // Three lines of 16 with a wrapperPlus_ of 8 make an extent of 56.
    return wrapperPlus_ + lines * lineHeight;
}

int32_t ControlBrowser::CanFocusItem(int32_t index)
{
    const QuellarPtr<BrowserItemInterface> record = RecordAt(index);
    return record && (record->GetFlags() & Record::kFocusable) ? 1 : 0;
}

// The record's location can set the width and alignment of its cell. A minWidth of 0 gives the
// list's own cellSize() instead, and without a location pair keeps its initial values.
void ControlBrowser::GetItemCell(int32_t index, ListCell* cell)
{
    if (!cell)
        return;
    LocationViewItems pair;
    QuellarPtr<ContentLocationInterface> location;
    if (const QuellarPtr<BrowserItemInterface> record = RecordAt(index); record && record->GetLocation(location))
        location->GetViewItems(&pair);
    cell->size = pair.minWidth != 0 ? pair.minWidth : cellSize();
    cell->flags = pair.alignFlags;
}

// The same test decides here whether a record may take a pooled row and in CanRecycleRow whether
// its row may be pooled. If the two answers could differ, a row made from one template might be
// bound to a record that needs another.
int32_t ControlBrowser::CanTakeFromPool(int32_t index)
{
    return SharesPool(RecordAt(index).get()) ? 1 : 0;
}

int32_t ControlBrowser::CanRecycleRow(int32_t index, ControlInterface*)
{
    return SharesPool(RecordAt(index).get()) ? 1 : 0;
}

QuellarPtr<ControlInterface>& ControlBrowser::CreateRow(QuellarPtr<ControlInterface>& out, int32_t index)
{
    // Cleared first, so that a record without a template yields null and not whatever out held
    // before.
    out = nullptr;
    if (const QuellarPtr<ControlInterface> shape = TemplateFor(RecordAt(index).get()))
        shape->Clone(out);
    return out;
}

void ControlBrowser::PushNumber(PropertyListenerInterface* row, const char16_t* name, int32_t value)
{
    scratchInt_->Set(value);
    Push(row, name, scratchInt_.get());
}

// Blog and text rows get only their texts and return early; the remaining kinds get the full set
// of properties. A row that takes no property changes is left as it was created. The variable text
// is reused by one getter after another, so each result has to be pushed before the next getter
// runs.
void ControlBrowser::BindRow(int32_t index, ControlInterface* item, int32_t)
{
    const QuellarPtr<BrowserItemInterface> record = RecordAt(index);
    const auto row = QueryAs<PropertyListenerInterface>(item);
    if (!record || !row)
        return;
    UStringPtr text;
    const int32_t kind = record->GetKind();
    if (kind == Record::kBlog) {
        Push(row.get(), u"header.text", record->GetText1(text).get());
        Push(row.get(), u"data.text", record->GetText2(text).get());
        return;
    }
    if (kind == Record::kText) {
        Push(row.get(), u"data.text", record->GetText1(text).get());
        return;
    }

    QuellarPtr<ImageSurfaceInterface> image;
    Push(row.get(), u"thumbnail.mode", record->GetThumbnailMode(text).get());
    Push(row.get(), u"thumbnail.image", record->GetThumbnail(image).get());
    Push(row.get(), u"thumbnail.image2", record->GetThumbnail2(image).get());
    Push(row.get(), u"thumbnail3.image", record->GetThumbnail3(image).get());

    // Progress is pushed against a duration of 0x10000, so a value of 0x8000 is halfway. Zero
    // still counts as on; a negative value switches the state off and pushes neither number.
    int32_t progress = Record::kNoProgress;
    record->GetProgress(&progress);
    PushWord(row.get(), u"progress-epg.state", progress >= 0 ? u"on" : u"off");
    if (progress >= 0) {
        PushNumber(row.get(), u"progress.duration", 0x10000);
        PushNumber(row.get(), u"progress.position", progress);
    }

    Push(row.get(), u"mainText.text", record->GetMainText(text).get());
    const int32_t flags = record->GetFlags();
    PushWord(row.get(), u"highlighted.state", flags & Record::kHighlighted ? u"true" : u"false");
    PushWord(row.get(), u"listInfo.enabled", flags & Record::kInfoEnabled ? u"true" : u"false");
    PushWord(row.get(), u"listPlay.enabled", flags & Record::kPlayEnabled ? u"true" : u"false");
    Push(row.get(), u"text1.text", record->GetText1(text).get());
    Push(row.get(), u"text2.text", record->GetText2(text).get());

    // Preset so that a colour GetColors does not write counts as unset and is not pushed.
    uint32_t colors[3] = {Record::kUnsetColor, Record::kUnsetColor, Record::kUnsetColor};
    record->GetColors(&colors[0], &colors[1], &colors[2]);
    const char16_t* const colorNames[3] = {u"mainText.color", u"text1.color", u"text2.color"};
    for (int32_t which = 0; which < 3; ++which) {
        if (colors[which] != Record::kUnsetColor)
            PushNumber(row.get(), colorNames[which], static_cast<int32_t>(colors[which]));
    }

    // The outline depends on the groups of both neighbours. When a record's group changes, the
    // rows before and after it have to be bound again too, or they keep the outline of the old
    // group.
    PushNumber(row.get(), u"group.flags",
        GroupOutlineFlags(GroupAt(index - 1), record->GetGroup(), GroupAt(index + 1), vertical()));
}

// Row events ------------------------------------------------------------------------------------

int32_t ControlBrowser::ReportAction(int32_t index, int32_t action)
{
    // An event without a listener, or for an index that has no record, is dropped and still
    // returns Ok.
    const QuellarPtr<BrowserItemInterface> record = RecordAt(index);
    if (listener_ && record)
        listener_->OnItemAction(browserView(), index, record.get(), action);
    return Result::Ok;
}

ResultCode ControlBrowser::OnInfoClick(int32_t index) { return ReportAction(index, BrowserAction::Info); }
ResultCode ControlBrowser::OnPlayClick(int32_t index) { return ReportAction(index, BrowserAction::Play); }
ResultCode ControlBrowser::OnItemClick(int32_t index) { return ReportAction(index, BrowserAction::Tap); }
ResultCode ControlBrowser::OnItemActivated(int32_t index) { return ReportAction(index, BrowserAction::Activated); }

ResultCode ControlBrowser::IssueListCommand()
{
    if (listener_)
        listener_->OnListCommand(browserView());
    return Result::Ok;
}

// The base list handles each event first, and its result stands in all cases but one: a probe over
// the visible content, with allowContext_ set and no bar moving, answers with a context menu
// request.
int32_t ControlBrowser::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    const int32_t result = ControlList::Input(x, y, type, flags);
    if (type != InputEventType::Probe || !allowContext_ || !content())
        return result;
    Rect contentVisible{0, 0, 0, 0};
    content()->GetVisibleRect(&contentVisible);
    // The point must lie in the visible part of both the list and its content. The right and
    // bottom edges are outside: an area from 0 to 100 takes 0 to 99.
    const Rect area = Intersection(visibleRect(), contentVisible);
    if (x < area.left || x >= area.right || y < area.top || y >= area.bottom)
        return result;
    // A press that stops a glide is no tap and hold.
    for (Axis axis : {Axis::Vertical, Axis::Horizontal}) {
        const auto bar = QueryAs<ScrollBarInterface>(Bar(axis));
        if (bar && bar->IsMoving())
            return result;
    }
    return ControlTranslator::kContextMenuRequest;
}

ResultCode ControlBrowser::PaintContent(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    QuellarPtr<QuellarSmartArray> children;
    if (!contentPanel() || !contentPanel()->GetChildren(children))
        return Result::Ok;
    // Children paint in the panel's order, so where rows overlap the later one ends up on top. The
    // result of one child does not stop the rest.
    for (int32_t index = 0; index < children->Count(); ++index) {
        QuellarPtr<> held;
        if (const auto child = QueryAs<ControlInterface>(children->GetAt(held, index)))
            child->Paint(canvas, dx, dy, dirty);
    }
    return Result::Ok;
}

// BrowserInterface ------------------------------------------------------------------------------

template<class Call>
void ControlBrowser::RepeatOnPeer(Call&& call)
{
    if (!peer_)
        return;
    // With A and B as each other's peers, A does its own work, sets the flag and calls B; B does
    // its work and calls A, which sees the flag and returns at once. Without it the two would call
    // each other endlessly.
    repeating_ = true;
    call(*peer_);
    repeating_ = false;
}

int32_t ControlBrowser::IsServiceListener()
{
    const auto services = QueryAs<ControlServicesInterface>(context());
    return services && services->CheckSubscription(notifyView(), 0) == 0 ? 1 : 0;
}

ResultCode ControlBrowser::Reload(int32_t selectIndex, int32_t firstChangedIndex, int32_t a, int32_t b)
{
    if (repeating_)
        return Result::Ok;
    // Rows are released before the rebuild, and the selection comes last so that it applies to the
    // rebuilt list. The peer follows once this browser is done.
    ReleaseRowsFrom(firstChangedIndex, a, b);
    Rebuild(0, 1);
    SetCurrentIndex(selectIndex, 0, 0, 0);
    RepeatOnPeer([&](BrowserInterface& peer) { peer.Reload(selectIndex, firstChangedIndex, a, b); });
    return Result::Ok;
}

ResultCode ControlBrowser::RefreshItem(int32_t index, int32_t recycle)
{
    if (repeating_)
        return Result::Ok;
    ReloadItem(index, recycle);
    RepeatOnPeer([&](BrowserInterface& peer) { peer.RefreshItem(index, recycle); });
    return Result::Ok;
}

// Looks up the lines at the two edges of the viewport: at an offset of 120 with a viewport 300
// high, these are positions 120 and 420. Either pointer may be null.
ResultCode ControlBrowser::GetVisibleRange(int32_t* first, int32_t* last)
{
    const Axis axis = vertical() ? Axis::Vertical : Axis::Horizontal;
    const Size view = ViewportSize();
    const int32_t position = Offset(axis);
    const int32_t extent = axis == Axis::Vertical ? view.height : view.width;
    if (first)
        *first = GetLineAt(position).begin;
    if (last)
        *last = GetLineAt(position + extent).end;
    return Result::Ok;
}

QuellarPtr<QuellarSmartArray>& ControlBrowser::GetItems(QuellarPtr<QuellarSmartArray>& out)
{
    // This is the array in use, not a copy. What the caller adds or removes shows in GetItemCount
    // at once, while the rows wait for a Reload or Reset.
    out = items_;
    return out;
}

ResultCode ControlBrowser::SetItems(QuellarSmartArray* items)
{
    if (repeating_)
        return Result::Ok;
    // The peer is given the same array object, so both browsers read the same records. A null
    // array counts as no items.
    items_ = QuellarPtr<QuellarSmartArray>(items);
    RepeatOnPeer([&](BrowserInterface& peer) { peer.SetItems(items); });
    return Result::Ok;
}

ResultCode ControlBrowser::SetListener(BrowserListener* listener)
{
    if (repeating_)
        return Result::Ok;
    listener_ = QuellarPtr<BrowserListener>(listener);
    RepeatOnPeer([&](BrowserInterface& peer) { peer.SetListener(listener); });
    return Result::Ok;
}

ResultCode ControlBrowser::Reset(int32_t argument)
{
    if (repeating_)
        return Result::Ok;
    // Unlike Reload, this makes no call to release rows or to set the current index.
    Rebuild(argument, 0);
    RepeatOnPeer([&](BrowserInterface& peer) { peer.Reset(argument); });
    return Result::Ok;
}

ResultCode ControlBrowser::SetPeer(BrowserInterface* peer)
{
    // Items and a listener set earlier are not passed on to the new peer; it gets only later
    // calls. Null ends the repeating.
    peer_ = QuellarPtr<BrowserInterface>(peer);
    return Result::Ok;
}

ResultCode ControlBrowser::StopScrolling()
{
    for (Axis axis : {Axis::Vertical, Axis::Horizontal}) {
        if (const auto bar = QueryAs<ScrollBarInterface>(Bar(axis)))
            bar->Stop();
    }
    return Result::Ok;
}

// Kind 0 sets the separator override and kind 1 the item override; another kind is ignored and
// still returns Ok. A null control removes the override, so the skin's template applies again.
// Nothing is rebuilt here, and the peer is not told.
ResultCode ControlBrowser::SetTemplate(int32_t kind, ControlInterface* control)
{
    if (kind == 0)
        separatorTemplateOverride_ = QuellarPtr<ControlInterface>(control);
    else if (kind == 1)
        itemTemplateOverride_ = QuellarPtr<ControlInterface>(control);
    return Result::Ok;
}

} // namespace quellar
