/*
 * Implements the entries of a menu tree and reads such a tree from XML. A submenu keeps its
 * children in one array, and both Clone and the load walk that array or the document recursively.
 * LoadMenu starts LoadLevel at depth 0, which hands each child element to LoadChild, which in turn
 * calls LoadLevel for a nested submenu. A negative result travels back up through all levels and
 * ends the load. A submenu needs its array before use, so NewSubmenu discards one that was made
 * without it.
 */
#include "ui/menu/QuellarMobileMenu.h"

#include "kernel/services/Create.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/properties/PropertyNames.h"
#include "ui/skin/MobileSkin.h"

#include <new>

namespace quellar {

// Separator -----------------------------------------------------------------------------------

QuellarMobileMenuSeparator::QuellarMobileMenuSeparator()
    : MenuSeparatorInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarMobileMenuSeparator::QueryInterface(InterfaceId id)
{
    // The cast picks one base, so all three ids answer with the same view pointer.
    if (id == MenuSeparatorInterface::kId || id == MenuEntryInterface::kId || id == kAnyInterfaceId)
        return static_cast<MenuSeparatorInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<MenuEntryInterface>& QuellarMobileMenuSeparator::Clone(QuellarPtr<MenuEntryInterface>& out)
{
    // Hands out another reference to this object instead of a copy, which keeps comparison by
    // identity working in cloned trees.
    out = QuellarPtr<MenuEntryInterface>(this);
    return out;
}

// Item ----------------------------------------------------------------------------------------

QuellarMobileMenuBody::QuellarMobileMenuBody()
    : LabelledMenuEntry(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

// The bases get the new object's own reference block, not the source's, so the copy lives and dies
// independently while the pointer fields refer to the same objects.
QuellarMobileMenuBody::QuellarMobileMenuBody(const QuellarMobileMenuBody& source)
    : LabelledMenuEntry(ownRefBlock(), source)
    , ClassInfoView(ownRefBlock())
    , shortkey_(source.shortkey_)
    , checked_(source.checked_)
    , radio_(source.radio_)
    , image_(source.image_)
    , data_(source.data_)
    , command_(source.command_)
{
}

InterfaceView* QuellarMobileMenuBody::QueryInterface(InterfaceId id)
{
    if (id == MenuItemInterface::kId || id == MenuEntryInterface::kId || id == kAnyInterfaceId)
        return static_cast<MenuItemInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<MenuEntryInterface>& QuellarMobileMenuBody::Clone(QuellarPtr<MenuEntryInterface>& out)
{
    auto* copy = new (std::nothrow) QuellarMobileMenuBody(*this);
    out = QuellarPtr<MenuEntryInterface>(copy ? static_cast<MenuItemInterface*>(copy) : nullptr);
    return out;
}

QuellarPtr<QuellarUString>& QuellarMobileMenuBody::GetShortkey(QuellarPtr<QuellarUString>& out)
{
    out = shortkey_;
    return out;
}

ResultCode QuellarMobileMenuBody::SetShortkey(QuellarUString* text)
{
    shortkey_ = QuellarPtr<QuellarUString>(text);
    return Result::Ok;
}

ResultCode QuellarMobileMenuBody::SetChecked(int32_t checked)
{
    // Stored as given: SetChecked(5) makes IsChecked answer 5. Callers that want 0 or 1 reduce the
    // value first, as MakeMenuEntry does.
    checked_ = checked;
    return Result::Ok;
}

ResultCode QuellarMobileMenuBody::SetRadio(int32_t radio)
{
    radio_ = radio;
    return Result::Ok;
}

QuellarPtr<ImageSurfaceInterface>& QuellarMobileMenuBody::GetMenuImage(QuellarPtr<ImageSurfaceInterface>& out)
{
    out = image_;
    return out;
}

ResultCode QuellarMobileMenuBody::SetMenuImage(ImageSurfaceInterface* image)
{
    image_ = QuellarPtr<ImageSurfaceInterface>(image);
    return Result::Ok;
}

ResultCode QuellarMobileMenuBody::SetCommand(int32_t command)
{
    command_ = command;
    return Result::Ok;
}

QuellarPtr<>& QuellarMobileMenuBody::GetItemData(QuellarPtr<>& out)
{
    out = data_;
    return out;
}

ResultCode QuellarMobileMenuBody::SetItemData(InterfaceView* data)
{
    data_ = QuellarPtr<>(data);
    return Result::Ok;
}

// Submenu -------------------------------------------------------------------------------------

namespace {

// A new empty submenu's view (not referenced yet), with the object in `made`; null when it could
// not be made whole.
MenuSubmenuInterface* NewSubmenu(QuellarMobileMenuItemSubmenu*& made)
{
    made = new (std::nothrow) QuellarMobileMenuItemSubmenu;
    if (made && !made->IsComplete()) {
        // No pointer holds the object yet, so there is no reference to drop and it has to be
        // destroyed directly.
        made->Destroy();
        made = nullptr;
    }
    return made;
}

} // namespace

// The array can be null when it could not be created. The other methods use it unchecked, so
// IsComplete has to be asked first.
QuellarMobileMenuItemSubmenu::QuellarMobileMenuItemSubmenu()
    : LabelledMenuEntry(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , entries_(Create<QuellarSmartArray>())
{
}

InterfaceView* QuellarMobileMenuItemSubmenu::QueryInterface(InterfaceId id)
{
    if (id == MenuSubmenuInterface::kId || id == MenuEntryInterface::kId || id == kAnyInterfaceId)
        return static_cast<MenuSubmenuInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<MenuEntryInterface>& QuellarMobileMenuItemSubmenu::Clone(QuellarPtr<MenuEntryInterface>& out)
{
    // Stays null until the whole subtree is copied, so the caller never sees a partial one.
    out = nullptr;
    QuellarMobileMenuItemSubmenu* copy = nullptr;
    // Owns the new submenu, and frees it on an early return; `copy` points to the same object and
    // gives access to its private fields.
    const QuellarPtr<MenuSubmenuInterface> held(NewSubmenu(copy));
    if (!held)
        return out;
    copy->enabled_ = enabled_;
    copy->text_ = text_;
    const int32_t count = entries_->Count();
    for (int32_t index = 0; index < count; ++index) {
        QuellarPtr<> held;
        const auto entry = QueryAs<MenuEntryInterface>(entries_->GetAt(held, index));
        QuellarPtr<MenuEntryInterface> child;
        // One child that cannot be cloned or added abandons the whole copy.
        if (!entry || !entry->Clone(child) || copy->AddEntry(child.get()) < 0)
            return out;
    }
    out = held;
    return out;
}

QuellarPtr<QuellarSmartArray>& QuellarMobileMenuItemSubmenu::GetEntries(QuellarPtr<QuellarSmartArray>& out)
{
    out = entries_;
    return out;
}

ResultCode QuellarMobileMenuItemSubmenu::AddEntry(MenuEntryInterface* entry)
{
    return entries_->Add(entry);
}

ResultCode QuellarMobileMenuItemSubmenu::InsertEntry(MenuEntryInterface* entry, MenuEntryInterface* after)
{
    return entries_->InsertAfterObject(entry, after);
}

ResultCode QuellarMobileMenuItemSubmenu::RemoveEntry(MenuEntryInterface* entry)
{
    return entries_->RemoveAll(entry, nullptr);
}

ResultCode QuellarMobileMenuItemSubmenu::LoadMenu(XMLTagInterface* element)
{
    return LoadLevel(element, 0);
}

ResultCode QuellarMobileMenuItemSubmenu::LoadLevel(XMLTagInterface* element, int32_t depth)
{
    // Cleared before the element is checked, so a rejected element leaves the submenu empty but
    // with its earlier label and enabled flag.
    entries_->Clear();
    QuellarPtr<QuellarUString> name;
    if (!element || !element->GetName(name) || !NameIs(name.get(), u"submenu"))
        return Result::Failed;
    // Bounds the recursion on a deeply nested document. The root has depth 0, so with a limit of 3
    // the depths 0 to 3 load and depth 4 fails.
    if (depth > MobileSkin::kMaxNesting)
        return Result::Failed;
    text_ = QuellarPtr<QuellarUString>(element->GetAttribute(u"name", -1));
    // The document states the opposite of the stored flag; without the attribute the default 0
    // leaves the submenu enabled.
    enabled_ = GetBoolAttribute(element, u"disabled", 0) ? 0 : 1;

    QuellarPtr<BidirectionalEnumeratorInterface> children;
    if (element->Count() == 0 || !element->EnumerateChildTags(children))
        return Result::Ok;
    ResultCode result = Result::Ok;
    // Stops at the first failure. Entries added before it stay in the array, so after a negative
    // result the menu may be partly filled.
    while (result >= 0 && children->MoveNext() == 1) {
        InterfaceView* current = nullptr;
        children->Current(current);
        const auto child = QueryAs<XMLTagInterface>(current);
        result = child ? LoadChild(child.get(), depth) : Result::Failed;
    }
    return result;
}

ResultCode QuellarMobileMenuItemSubmenu::LoadChild(XMLTagInterface* child, int32_t depth)
{
    QuellarPtr<QuellarUString> name;
    child->GetName(name);
    if (NameIs(name.get(), u"separator")) {
        const auto separator = Create<MenuSeparatorInterface>();
        return separator ? AddEntry(separator.get()) : Result::Failed;
    }
    if (NameIs(name.get(), u"submenu")) {
        QuellarMobileMenuItemSubmenu* nested = nullptr;
        const QuellarPtr<MenuSubmenuInterface> held(NewSubmenu(nested));
        if (!held)
            return Result::Failed;
        // Loaded before it is attached, so a nested submenu that fails is released with `held` and
        // never appears in the parent.
        const ResultCode loaded = nested->LoadLevel(child, depth + 1);
        return loaded < 0 ? loaded : AddEntry(held.get());
    }
    if (NameIs(name.get(), u"item")) {
        // The document supplies no command, image or data: the command stays 0 and the other two
        // null until the application sets them.
        auto* made = new (std::nothrow) QuellarMobileMenuBody;
        const QuellarPtr<MenuItemInterface> item(made);
        if (!item)
            return Result::Failed;
        item->SetMenuText(child->GetAttribute(u"name", -1));
        item->SetEnabled(GetBoolAttribute(child, u"disabled", 0) ? 0 : 1);
        item->SetShortkey(child->GetAttribute(u"shortkey", -1));
        item->SetChecked(GetBoolAttribute(child, u"checked", 0));
        item->SetRadio(GetBoolAttribute(child, u"radio", 0));
        return AddEntry(item.get());
    }
    // An element with another name is an error, not something to skip, and fails the enclosing
    // levels too.
    return Result::Failed;
}

} // namespace quellar
