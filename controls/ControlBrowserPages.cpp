/*
 * Holds a tree of nested pages controls and reports to a delegate which locations lead to the page
 * on show. LoadAttributes prepares the templates; OpenLocation then puts a clone of the pages
 * template into the control itself while it is empty, or into the page that already shows the
 * location. When a page is selected, WalkPath follows the current pages downwards, collects their
 * locations and remembers the innermost child list, which is where ShowBrowser adds a browser. As
 * long as there are no children the control paints itself black.
 */
#include "controls/ControlBrowserPages.h"

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/interfaces/SkinParserInterface.h"
#include "ui/properties/PropertyNames.h"

#include <new>
#include <string>

namespace quellar {

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000;

// Null comes back for a missing list, a missing child and a child that is no control alike.
// WalkPath and FindPage take it as the end of a branch.
QuellarPtr<ControlInterface> ChildOf(ChildListInterface& list, int32_t index)
{
    QuellarPtr<QuellarSmartArray> children;
    list.GetChildren(children);
    QuellarPtr<> child;
    if (children)
        children->GetAt(child, index);
    return QueryAs<ControlInterface>(child);
}

int32_t CountOf(ChildListInterface& list)
{
    QuellarPtr<QuellarSmartArray> children;
    list.GetChildren(children);
    return children ? children->Count() : 0;
}

} // namespace

ControlBrowserPages::ControlBrowserPages()
    : BrowserPagesInterface(ownRefBlock())
    , PagesListenerInterface(ownRefBlock())
{
}

// The templates are shared with the source, not cloned.
ControlBrowserPages::ControlBrowserPages(const ControlBrowserPages& source)
    : ControlBody(source)
    , BrowserPagesInterface(ownRefBlock())
    , PagesListenerInterface(ownRefBlock())
    , delegate_(source.delegate_)
    , pagesTemplate_(source.pagesTemplate_)
    , freeBody_(source.freeBody_)
    , browserTemplate_(source.browserTemplate_)
{
    // If the base copy brought children along, a pages control in first place is given this object
    // as its listener. Otherwise its page selections would not reach OnPageSelected of the copy.
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    QuellarPtr<> first;
    if (children && children->GetAt(first, 0)) {
        if (const auto pages = QueryAs<PagesInterface>(first))
            pages->SetListener(this);
    }
}

InterfaceView* ControlBrowserPages::QueryInterface(InterfaceId id)
{
    if (id == BrowserPagesInterface::kId)
        return static_cast<BrowserPagesInterface*>(this);
    if (id == PagesListenerInterface::kId)
        return static_cast<PagesListenerInterface*>(this);
    return ControlBody::QueryInterface(id);
}

ResultCode ControlBrowserPages::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    if (children && children->Count() > 0)
        return ControlBody::Paint(canvas, dx, dy, dirty);
    if (!canvas)
        return Result::InvalidArgument;
    // Shifted like every other control's painting, so that it lands right in an offset panel too.
    const uint32_t black = kOpaqueBlack;
    // A left edge of 100 with a dx of 30 is filled from 70.
    return canvas->FillRect(Moved(rect(), -dx, -dy), &black);
}

void ControlBrowserPages::Forget()
{
    innerChildren_ = nullptr;
    innerPages_ = nullptr;
    delegate_ = nullptr;
    pagesTemplate_ = nullptr;
    freeBody_ = nullptr;
    browserTemplate_ = nullptr;
}

ResultCode ControlBrowserPages::SetHost(ControlHostInterface* host)
{
    // Losing the host drops the templates, the delegate and the remembered inner objects before
    // the base is told. From then on OpenLocation fails and ShowBrowser adds nothing until
    // LoadAttributes has run again.
    if (!host)
        Forget();
    return ControlBody::SetHost(host);
}

ResultCode ControlBrowserPages::LoadGeometry(XMLTagInterface* element, SkinParserInterface* parser)
{
    const ResultCode base = ControlBody::LoadGeometry(element, parser);
    if (!element)
        return base;
    // The control covers its parent whatever the skin says.
    element->SetAttribute(u"topleft", LiteralName(u"TL(0,0)").get());
    element->SetAttribute(u"bottomright", LiteralName(u"BR(0,0)").get());
    // One element serves both templates, so its property attribute is rewritten before each load.
    // For a control named "main" the browser template gets "main", the free body gets
    // "freeBrowserBody", and this control ends up as "ControlBrowserPages_main". A template that
    // LoadAttributes has not made yet is skipped.
    const std::u16string own(name() ? std::u16string_view(name()->text(), static_cast<size_t>(name()->length()))
                                    : std::u16string_view());
    if (browserTemplate_) {
        element->SetAttribute(u"property", LiteralName(own.c_str()).get());
        browserTemplate_->LoadGeometry(element, parser);
    }
    if (freeBody_) {
        element->SetAttribute(u"property", LiteralName(u"freeBrowserBody").get());
        freeBody_->LoadGeometry(element, parser);
    }
    SetName(LiteralName((u"ControlBrowserPages_" + own).c_str()).get());
    return base;
}

ResultCode ControlBrowserPages::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    const ResultCode base = ControlBody::LoadAttributes(element, parser);
    if (base < 0)
        return base;
    int32_t error = 0;
    // A missing name fails in the lookup as an undefined one does.
    QuellarPtr<ControlInterface> style;
    parser->FindStyle(style, element->GetAttribute(u"pages", -1), &error, 1);
    if (error < 0 || !style)
        return error < 0 ? error : Result::Failed;
    // The pages template is required, so a failed lookup or clone fails the load. Cloning keeps it
    // separate from the style that was looked up.
    style->Clone(pagesTemplate_);
    if (!pagesTemplate_)
        return Result::Failed;
    browserTemplate_ = Create<ControlInterface>(ControlInterface::kId, kBrowserIndex);
    // A browser that cannot be created is tolerated, and ShowBrowser then adds nothing. One that
    // is created but fails to load its attributes fails the whole load. It gets its context before
    // it reads them.
    if (browserTemplate_) {
        browserTemplate_->SetContext(context().get(), 0);
        if (const ResultCode loaded = browserTemplate_->LoadAttributes(element, parser); loaded < 0)
            return loaded;
    }
    auto* body = new (std::nothrow) ControlBody;
    if (!body)
        return Result::Failed;
    freeBody_ = QuellarPtr<ControlInterface>(body->controlView());
    return freeBody_->LoadAttributes(element, parser);
}

QuellarPtr<ControlInterface>& ControlBrowserPages::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlBrowserPages(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

ResultCode ControlBrowserPages::SetDelegate(BrowserPagesDelegate* delegate)
{
    delegate_ = delegate;
    return Result::Ok;
}

// The index has no place in the location's enumeration, whose last argument is the job context.
ResultCode ControlBrowserPages::OpenLocation(ContentLocationInterface* location, int32_t,
    QuellarPtr<PagesInterface>* out, int32_t replace)
{
    // Cleared first, so that a failure further down leaves the caller with null.
    if (out)
        *out = nullptr;
    QuellarPtr<InterfaceView> target;
    // An empty control takes the new pages itself; otherwise they go into the page that shows the
    // location. If no page shows it, target stays null and the call fails below.
    if (CountOf(*this) > 0)
        target = QuellarPtr<InterfaceView>(FindPage(controlView(), location).get());
    else
        target = QuellarPtr<InterfaceView>(controlView());
    const auto children = QueryAs<ChildListInterface>(target);
    if (!children || !location || !pagesTemplate_)
        return Result::Failed;
    // A target that already has children is refilled only when the caller asks for a replacement.
    if (!replace && CountOf(*children) > 0)
        return Result::Failed;
    children->RemoveAllChildren(0);
    QuellarPtr<ControlInterface> made;
    pagesTemplate_->Clone(made);
    const auto pages = QueryAs<PagesInterface>(made);
    if (!pages)
        return Result::Failed;
    // The enumeration runs to its end; whoever holds the new pages adds a page per location.
    QuellarPtr<EnumeratorInterface> entries;
    location->GetSublocations(entries, LiteralName(u"*").get(), 1, nullptr);
    while (entries && entries->MoveNext() == 1) {
    }
    // The tabs are refreshed after the enumeration so that they cover the pages it added.
    pages->RefreshTabs();
    pages->SetListener(this);
    children->AddChild(made.get(), 0, 1, 1, nullptr);
    if (const auto control = QueryAs<ControlInterface>(target)) {
        // The rectangle does not change; it is set again so that the target lays itself out with
        // the child just added.
        Rect own {};
        control->GetRect(&own);
        control->SetRect(&own, layoutFlag());
    }
    innerPages_ = pages.get();
    if (out)
        *out = pages;
    return Result::Ok;
}

ResultCode ControlBrowserPages::ShowBrowser()
{
    // The list is the one the latest WalkPath ended at, so before the first walk nothing happens.
    // A clone is added, which leaves the template free for the next call.
    if (!innerChildren_ || !browserTemplate_)
        return Result::Ok;
    QuellarPtr<ControlInterface> copy;
    browserTemplate_->Clone(copy);
    if (copy)
        innerChildren_->AddChild(copy.get(), 0, 0, 1, nullptr);
    return Result::Ok;
}

// Goes down from node through the current page of each pages control and through the first child
// of other containers, until a node has no child list or no child to follow. For a body holding
// pages with page 2 current, whose child is an empty body, the path gains the location of page 2,
// innerPages_ is that pages control and innerChildren_ the empty body.
void ControlBrowserPages::WalkPath(InterfaceView* node, QuellarSmartArray* path)
{
    while (node) {
        const auto children = QueryAs<ChildListInterface>(node);
        if (!children)
            return;
        const auto pages = QueryAs<PagesInterface>(node);
        // Set before the tests below, so that an empty body still becomes the list ShowBrowser
        // fills.
        innerChildren_ = children.get();
        int32_t index = 0;
        if (pages) {
            innerPages_ = pages.get();
            index = pages->GetCurrentPage();
            QuellarPtr<ContentLocationInterface> location;
            if (pages->GetPageLocation(location, index))
                path->Add(location.get());
            if (index < 0)
                return;
        } else if (CountOf(*children) == 0) {
            return;
        }
        // The child stays alive in the tree this control holds for the rest of the walk.
        node = ChildOf(*children, index).get();
    }
}

// Searches depth first and looks at a pages control's own locations before going into its
// children. A match needs the same location object; an equal one does not count. Page i is taken
// to be child i, so the two orders have to agree.
QuellarPtr<ControlInterface> ControlBrowserPages::FindPage(InterfaceView* node, ContentLocationInterface* location)
{
    const auto children = QueryAs<ChildListInterface>(node);
    if (!children)
        return nullptr;
    if (const auto pages = QueryAs<PagesInterface>(node)) {
        for (int32_t i = 0; i < pages->GetPageCount(); ++i) {
            QuellarPtr<ContentLocationInterface> shown;
            if (pages->GetPageLocation(shown, i).get() == location)
                return ChildOf(*children, i);
        }
    }
    for (int32_t i = 0; i < CountOf(*children); ++i) {
        if (QuellarPtr<ControlInterface> found = FindPage(ChildOf(*children, i).get(), location))
            return found;
    }
    return nullptr;
}

ResultCode ControlBrowserPages::OnPageSelected(PagesInterface*, int32_t)
{
    // Without a delegate there is no walk either, so innerChildren_ and innerPages_ stay as they
    // were.
    if (!delegate_)
        return Result::Ok;
    const auto path = Create<QuellarSmartArray>();
    if (!path)
        return Result::Failed;
    // The root class is the application's; it is asked for the location view.
    QuellarPtr<> root;
    // The root location goes in ahead of the pages' locations. If it cannot be created, the path
    // starts with the first page's location.
    if (QuellarServices* services = ProcessServices())
        services->CreateInstance(root, LocationPathInterface::kId, 0);
    if (const auto location = QueryAs<ContentLocationInterface>(root))
        path->Add(location.get());
    // The walk starts at this control whichever pages control reported, so the delegate gets the
    // whole path and not just the part that changed.
    WalkPath(controlView(), path.get());
    return delegate_->OnPathChanged(innerPages_, path.get());
}

ResultCode ControlBrowserPages::OnTabBound(PagesInterface* pages, int32_t index, ControlInterface* row, int32_t)
{
    if (!delegate_ || !pages || !row)
        return Result::Ok;
    // A page without a location, or a location without an icon, leaves the row untouched and is no
    // error.
    QuellarPtr<ContentLocationInterface> location;
    if (!pages->GetPageLocation(location, index))
        return Result::Ok;
    QuellarPtr<ImageSurfaceInterface> icon;
    delegate_->GetTabIcon(location.get(), icon);
    if (!icon)
        return Result::Ok;
    if (const auto listener = QueryAs<PropertyListenerInterface>(row))
        listener->OnPropertyChanged(LiteralName(u"tabIcon.image").get(), icon.get());
    return Result::Ok;
}

} // namespace quellar
