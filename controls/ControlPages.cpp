/*
 * Shows one page at a time under a row of tabs, and keeps the tabs, the page names and the
 * per-page objects in step by index. The bar holds no page data: it asks the pages control for
 * count and captions, and a tapped tab goes back to it through SelectPage, which switches the
 * page, moves the bar's current row and then tells the listener. As the bar is not a child, input,
 * painting, layout, context and host are each handed to it explicitly. Adding or removing pages
 * leaves the tabs alone until RefreshTabs is called.
 */
#include "controls/ControlPages.h"

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/text/CodePage.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/GlyphInterfaces.h"
#include "ui/interfaces/SkinParserInterface.h"
#include "ui/properties/PropertyNames.h"

#include <new>
#include <string>

namespace quellar {

namespace {

// The view borrows the string's characters, so it must not outlive text; null gives an empty view.
std::u16string_view TextOf(QuellarUString* text)
{
    return text ? std::u16string_view(text->text(), static_cast<size_t>(text->length())) : std::u16string_view();
}

} // namespace

// The tab bar ---------------------------------------------------------------------------------------

ControlTabBar::ControlTabBar(ControlPages* owner)
    : owner_(owner)
    , textCanvas_(QueryAs<CanvasTextInterface>(Create<CanvasInterface>()))
{
}

// The copy refers to the same style object as the source, which works because CreateRow clones it
// for each tab. The canvas used for measuring is the copy's own.
ControlTabBar::ControlTabBar(const ControlTabBar& source, ControlPages* owner)
    : ControlList(source)
    , tabStyle_(source.tabStyle_)
    , owner_(owner)
    , textCanvas_(QueryAs<CanvasTextInterface>(Create<CanvasInterface>()))
    , tabFont_(source.tabFont_)
    , tabTextSizeAddon_(source.tabTextSizeAddon_)
{
}

ResultCode ControlTabBar::LoadTabAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    // Both attributes are written into the element before the list reads it. The switcher has
    // already loaded from the same element by then, so the pages keep their own "ground" while the
    // list gets "tabGround".
    element->SetAttribute(u"orientation", LiteralName(u"horizontal").get());
    if (QuellarUString* ground = element->GetAttribute(u"tabGround", -1))
        element->SetAttribute(u"ground", ground);
    const ResultCode base = ControlList::LoadAttributes(element, parser);
    if (base < 0)
        return base;
    QuellarUString* styleName = element->GetAttribute(u"tabStyle", -1);
    // The tab is required, but its absence has no message of its own.
    if (!styleName)
        return Result::Failed;
    int32_t error = 0;
    QuellarPtr<ControlInterface> style;
    parser->FindStyle(style, styleName, &error, 1);
    // A lookup that finds nothing without reporting an error still has to fail, so it is turned
    // into Failed; a reported error is passed on as it is.
    if (error < 0 || !style)
        return error < 0 ? error : Result::Failed;
    style->Clone(tabStyle_);
    if (!tabStyle_)
        return Result::Failed;
    // The font is optional: without one, GetRowExtent takes the tab width from the style instead
    // of the caption.
    if (QuellarUString* fontName = element->GetAttribute(u"tabFont", -1))
        parser->FindFont(tabFont_, fontName, nullptr);
    tabTextSizeAddon_ = parser->ReadScaledInt(element, u"tabTextSizeAddon", 0, &error, 1);
    return error < 0 ? error : base;
}

// Takes the style's preferred height, else the font's, else the default. A style of height 0 with
// a font of height 24 gives 24; with no font either, 30.
int32_t ControlTabBar::BarHeight()
{
    Size preferred {0, 0};
    if (tabStyle_)
        tabStyle_->GetPrefSize(&preferred);
    int32_t height = preferred.height;
    if (height < 1) {
        if (const auto font = QueryAs<FontInterface>(tabFont_))
            height = font->GetHeight();
    }
    return height < 1 ? kDefaultHeight : height;
}

int32_t ControlTabBar::GetItemCount()
{
    return owner_ ? owner_->GetPageCount() : 0;
}

// With a font, a tab is as wide as its caption plus the addon: a caption of 48 and an addon of 12
// give 60. Without one, the style's preferred width counts. Results below 1 become the minimum, so
// a preferred width of 4 stays 4 but 0 becomes 10.
int32_t ControlTabBar::GetRowExtent(int32_t index, int32_t*)
{
    int32_t extent = 0;
    if (tabFont_ && owner_) {
        UStringPtr caption;
        owner_->GetCaption(caption, index);
        extent = (textCanvas_ ? textCanvas_->MeasureText(tabFont_.get(), caption.get()) : 0) + tabTextSizeAddon_;
    } else if (!tabFont_ && tabStyle_) {
        Size preferred {0, 0};
        tabStyle_->GetPrefSize(&preferred);
        extent = preferred.width;
    }
    return extent < 1 ? kMinTabWidth : extent;
}

QuellarPtr<ControlInterface>& ControlTabBar::CreateRow(QuellarPtr<ControlInterface>& out, int32_t)
{
    out = nullptr;
    if (tabStyle_)
        tabStyle_->Clone(out);
    return out;
}

void ControlTabBar::BindRow(int32_t index, ControlInterface* item, int32_t isNew)
{
    if (!owner_ || !item)
        return;
    // The caption is set before the listener runs, so the listener can still change what the tab
    // shows.
    UStringPtr caption;
    owner_->GetCaption(caption, index);
    if (const auto host = QueryAs<PropertyHostInterface>(item))
        host->SetProperty(nullptr, LiteralName(u"tabCaption.text").get(), caption.get());
    if (const QuellarPtr<PagesListenerInterface> listener = owner_->listener())
        listener->OnTabBound(owner_->pagesView(), index, item, isNew);
}

ResultCode ControlTabBar::OnItemActivated(int32_t index)
{
    // Tapping the current tab stops here, so the page is not set again and the listener gets no
    // second call.
    if (!owner_ || index == GetCurrentIndex())
        return Result::Ok;
    owner_->SelectPage(index);
    return Result::Ok;
}

// The pages ------------------------------------------------------------------------------------------

ControlPages::ControlPages()
    : PagesInterface(ownRefBlock())
{
    // The tab bar is no child, yet its rows' events come through the pages.
    SetAllowForeign(1);
}

ControlPages::ControlPages(const ControlPages& source)
    : ControlSwitcher(source)
    , PagesInterface(ownRefBlock())
{
    SetAllowForeign(1);
    // The array is new but its entries are the source's objects, so pages added to the copy later
    // do not show up in the source.
    if (source.objects_ && (objects_ = Create<QuellarSmartArray>())) {
        for (int32_t i = 0; i < source.objects_->Count(); ++i) {
            QuellarPtr<> object;
            objects_->Add(source.objects_->GetAt(object, i).get());
        }
    }
    if (source.tabBar_) {
        if (auto* bar = new (std::nothrow) ControlTabBar(*source.tabBar_, this)) {
            // tabBar_ is a plain pointer for typed access, while tabBarRef_ holds the reference
            // that keeps the bar alive. Both must be set and cleared together.
            tabBar_ = bar;
            tabBarRef_ = QuellarPtr<ControlInterface>(bar->controlView());
        }
    }
}

QuellarPtr<ControlInterface>& ControlPages::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlPages(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

ControlPages::~ControlPages()
{
    DropTabBar();
}

InterfaceView* ControlPages::QueryInterface(InterfaceId id)
{
    if (id == PagesInterface::kId)
        return static_cast<PagesInterface*>(this);
    return ControlSwitcher::QueryInterface(id);
}

void ControlPages::DropTabBar()
{
    // The bar may outlive this call if something else holds it, so its way back to the pages is
    // cut first. The plain pointer is then cleared before the reference, whose release may destroy
    // the bar.
    if (tabBar_) {
        tabBar_->Detach();
        tabBar_->SetHost(nullptr);
    }
    tabBar_ = nullptr;
    tabBarRef_ = nullptr;
}

int32_t ControlPages::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    // The bar is asked first, and a nonzero answer keeps the event from the pages.
    if (tabBar_) {
        if (const int32_t taken = tabBar_->Input(x, y, type, flags))
            return taken;
    }
    return ControlSwitcher::Input(x, y, type, flags);
}

QuellarPtr<ControlInterface>& ControlPages::GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t x, int32_t y)
{
    ControlSwitcher::GetInputTarget(out, x, y);
    if (!out && tabBar_)
        tabBar_->GetInputTarget(out, x, y);
    return out;
}

ResultCode ControlPages::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    const ResultCode pages = ControlSwitcher::Paint(canvas, dx, dy, dirty);
    if (pages < 0 || !tabBar_)
        return pages;
    // Painted after the pages, so the bar lies on top where they overlap.
    return tabBar_->Paint(canvas, dx, dy, dirty);
}

ResultCode ControlPages::SetRect(const Rect* rect, int32_t flag)
{
    if (!rect || !tabBar_)
        return ControlSwitcher::SetRect(rect, flag);
    // The bar takes its height off the top and the switcher gets the rest. With a bar height of
    // 30, a rect of 0,0,400,300 splits into 0,0,400,30 for the bar and 0,30,400,300 for the pages.
    const int32_t height = tabBar_->BarHeight();
    const Rect bar {rect->left, rect->top, rect->right, rect->top + height};
    tabBar_->SetRect(&bar, layoutFlag());
    const Rect rest {rect->left, rect->top + height, rect->right, rect->bottom};
    return ControlSwitcher::SetRect(&rest, flag);
}

Rect* ControlPages::GetContentRect(Rect* out)
{
    ControlSwitcher::GetContentRect(out);
    // The switcher was given only the area below the bar, so the bar's rect has to be added here.
    if (tabBar_) {
        Rect bar {};
        tabBar_->GetVisibleRect(&bar);
        Rect::Union(out, out, &bar);
    }
    return out;
}

void ControlPages::SetContext(InterfaceView* context, int32_t propagate)
{
    ControlSwitcher::SetContext(context, propagate);
    if (tabBar_)
        tabBar_->SetContext(context, propagate);
}

ResultCode ControlPages::SetHost(ControlHostInterface* host)
{
    // Detaching drops the bar and the listener for good: after attaching again there is no bar
    // until LoadAttributes makes one, and the listener must be set anew.
    if (host) {
        if (tabBar_)
            tabBar_->SetHost(hostView());
    } else {
        DropTabBar();
        listener_ = nullptr;
    }
    return ControlSwitcher::SetHost(host);
}

// Each name serves as its own translation key, and one without a translation stays as it is. This
// runs only while loading, so names given to AddPage are shown untranslated.
void ControlPages::TranslateNames()
{
    QuellarPtr<QuellarSmartArray>& names = stateNames();
    for (int32_t i = 0; names && i < names->Count(); ++i) {
        QuellarPtr<> held;
        const auto name = QueryAs<QuellarUString>(names->GetAt(held, i));
        if (!name)
            continue;
        const std::string key = EncodeCodePage0(TextOf(name.get()));
        UStringPtr translated;
        if (Translate(translated, key.c_str()))
            names->SetAt(i, translated.get());
    }
}

ResultCode ControlPages::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    const ResultCode base = ControlSwitcher::LoadAttributes(element, parser);
    TranslateNames();
    if (base < 0)
        return base;
    // Loading again replaces the bar, so the former one must be detached first.
    DropTabBar();
    auto* bar = new (std::nothrow) ControlTabBar(this);
    if (!bar)
        return Result::Failed;
    tabBar_ = bar;
    tabBarRef_ = QuellarPtr<ControlInterface>(bar->controlView());
    // The bar is no child, so the loader's context reaches it only through the pages; without one
    // it never hears the layout notification that brings its rows back after a resize.
    tabBar_->SetContext(context().get(), 0);
    const ResultCode loaded = tabBar_->LoadTabAttributes(element, parser);
    RefreshTabs();
    return loaded;
}

ResultCode ControlPages::SetListener(PagesListenerInterface* listener)
{
    listener_ = QuellarPtr<PagesListenerInterface>(listener);
    return Result::Ok;
}

ResultCode ControlPages::AddPage(ControlInterface* page, QuellarUString* name, InterfaceView* object)
{
    // Without a page of the caller's, a clone of the tab style becomes the page, which needs a tab
    // bar with a style.
    QuellarPtr<ControlInterface> added(page);
    if (!added && tabBar_)
        tabBar_->CreateRow(added, GetPageCount());
    if (!added)
        return Result::Failed;
    QuellarPtr<QuellarSmartArray>& names = stateNames();
    if (!names && !(names = Create<QuellarSmartArray>()))
        return Result::Failed;
    if (!objects_ && !(objects_ = Create<QuellarSmartArray>()))
        return Result::Failed;
    // Taken before the name is added, so it is the new page's index. Pages from the skin have
    // names but no objects, so the object array is padded with nulls up to it: with three such
    // pages, the first added object lands at index 3.
    const int32_t index = names->Count();
    // Pages go after the pages before them, the ground stays last.
    QuellarPtr<ControlInterface> before = ground();
    AddChild(added.get(), 0, 0, 0, before.get());
    // A page holds its host, so a detached pages control would be kept alive by its own pages;
    // attaching the pages later hands the host view to every child, this one included.
    if (host())
        added->SetHost(hostView());
    names->Add(name);
    while (objects_->Count() < index)
        objects_->Add(nullptr);
    objects_->Add(object);
    return Result::Ok;
}

ResultCode ControlPages::RemoveAllPages()
{
    // Names and objects are cleared together, since both are looked up by the same page index.
    RemoveAllChildren(0);
    if (stateNames())
        stateNames()->Clear();
    if (objects_)
        objects_->Clear();
    return Result::Ok;
}

ResultCode ControlPages::SelectPage(int32_t index)
{
    // The listener comes last, so it finds the page and the tab already switched. A failure of
    // SetState does not stop the later steps; it is only returned.
    const ResultCode shown = SetState(index, 0);
    if (tabBar_)
        tabBar_->SetCurrentIndex(index, 0, 0, 0);
    // The local reference keeps the listener alive through its call, even if it replaces itself
    // with SetListener.
    if (const QuellarPtr<PagesListenerInterface> listener = listener_)
        listener->OnPageSelected(pagesView(), index);
    return shown;
}

ResultCode ControlPages::SelectPage(int32_t index, int32_t animate)
{
    // Does the whole switch, including the one call to the listener, before the bar is positioned
    // again with the caller's animate value. The listener may have caused the bar to be dropped,
    // hence the new test.
    const ResultCode shown = SelectPage(index);
    if (tabBar_)
        tabBar_->SetCurrentIndex(index, animate, 1, 0);
    return shown;
}

ResultCode ControlPages::RefreshTabs()
{
    if (!tabBar_)
        return Result::Ok;
    // The old rows go first so that every tab is bound again with its present caption, and the
    // content size is updated before rows are laid out in it.
    tabBar_->ReleaseAllRows();
    tabBar_->UpdateContentSize();
    tabBar_->UpdateRows();
    tabBar_->Invalidate();
    return Result::Ok;
}

int32_t ControlPages::GetPageCount()
{
    return stateNames() ? stateNames()->Count() : 0;
}

QuellarPtr<>& ControlPages::GetPageObject(QuellarPtr<>& out, int32_t index)
{
    out = nullptr;
    if (objects_)
        objects_->GetAt(out, index);
    return out;
}

QuellarPtr<ContentLocationInterface>& ControlPages::GetPageLocation(QuellarPtr<ContentLocationInterface>& out,
    int32_t index)
{
    QuellarPtr<> object;
    GetPageObject(object, index);
    out = QueryAs<ContentLocationInterface>(object);
    return out;
}

UStringPtr& ControlPages::GetCaption(UStringPtr& out, int32_t index)
{
    out = nullptr;
    QuellarPtr<> held;
    if (stateNames())
        out = QueryAs<QuellarUString>(stateNames()->GetAt(held, index));
    // The caption is never null: a missing name or one that is no string shows as "?", which also
    // gives the tab a text to measure.
    if (!out)
        out = LiteralName(u"?");
    return out;
}

} // namespace quellar
