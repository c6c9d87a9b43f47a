/*
 * Keeps the order of play in a bank that maps each item to its successor, beside the array the
 * items came from. SetURL wraps one object in an array for SetURLs, which builds a single item and
 * passes it to SetItems, where the chain is linked. A walk starts with GetFirstItem and continues
 * through GetNextItem. ReplaceItem splices another playlist's chain in by editing the bank and the
 * first item, so GetItems still returns the array last given to SetItems. No method here takes a
 * lock, so callers must serialise their calls.
 */
#include "media/playlist/TryPlaylist.h"

#include "kernel/services/Create.h"

#include <algorithm>
#include <vector>

namespace quellar {

namespace {

// An item taken from a container: its item view, or null for anything else.
QuellarPtr<TryPlaylistItemInterface> AsItem(InterfaceView* object)
{
    return QueryAs<TryPlaylistItemInterface>(object);
}

// A new array holding one element; null when no array could be made.
QuellarPtr<QuellarSmartArray> ArrayOf(InterfaceView* element)
{
    auto array = Create<QuellarSmartArray>();
    if (array)
        array->Add(element);
    return array;
}

} // namespace

TryPlaylistItem::TryPlaylistItem()
    : TryPlaylistItemInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* TryPlaylistItem::QueryInterface(InterfaceId id)
{
    if (id == TryPlaylistItemInterface::kId || id == kAnyInterfaceId)
        return static_cast<TryPlaylistItemInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<>& TryPlaylistItem::GetName(QuellarPtr<>& out)
{
    out = nullptr;
    out = name_;
    return out;
}

QuellarPtr<>& TryPlaylistItem::GetCurrent(QuellarPtr<>& out)
{
    out = nullptr;
    out = current_;
    return out;
}

QuellarPtr<QuellarSmartArray>& TryPlaylistItem::GetURLSets(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    out = urlSets_;
    return out;
}

void TryPlaylistItem::SetURL(InterfaceView* url)
{
    name_.Assign(url);
    current_.Assign(url);
    // A list handed in through Set is kept and appended to in place, so other holders of that
    // array see the new set as well.
    CreateIfEmpty(urlSets_);
    if (!urlSets_)
        return;
    if (auto set = ArrayOf(url))
        urlSets_->Add(static_cast<CloneableInterface*>(set.get()));
}

void TryPlaylistItem::Set(InterfaceView* name, InterfaceView* current, QuellarSmartArray* urlSets)
{
    name_.Assign(name);
    current_.Assign(current);
    urlSets_.Assign(urlSets);
}

TryPlaylist::TryPlaylist()
    : TryPlaylistInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* TryPlaylist::QueryInterface(InterfaceId id)
{
    if (id == TryPlaylistInterface::kId || id == kAnyInterfaceId)
        return static_cast<TryPlaylistInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<>& TryPlaylist::GetName(QuellarPtr<>& out)
{
    out = nullptr;
    out = name_;
    return out;
}

QuellarPtr<TryPlaylistItemInterface>& TryPlaylist::GetFirstItem(QuellarPtr<TryPlaylistItemInterface>& out)
{
    out = nullptr;
    out = firstItem_;
    return out;
}

QuellarPtr<TryPlaylistItemInterface>& TryPlaylist::GetNextItem(QuellarPtr<TryPlaylistItemInterface>& out,
    TryPlaylistItemInterface* item)
{
    out = nullptr;
    // Without a bank every item counts as the last one.
    if (!nextItems_ || !item)
        return out;
    QuellarPtr<> next;
    nextItems_->Get(next, item);
    out = AsItem(next.get());
    return out;
}

QuellarPtr<QuellarSmartArray>& TryPlaylist::GetItems(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    out = items_;
    return out;
}

void TryPlaylist::SetItems(InterfaceView* name, QuellarSmartArray* items, uint8_t loop)
{
    name_.Assign(name);
    items_.Assign(items);
    // A new bank drops all links of the former list, including those that ReplaceItem spliced in.
    nextItems_ = Create<BankInterface>();
    firstItem_ = nullptr;
    if (!items)
        return;
    const int32_t count = items->Count();
    QuellarPtr<> element;
    items->GetAt(element, 0);
    firstItem_ = AsItem(element.get());
    // If no bank could be made, the first item is still set and the playlist acts as a single
    // item.
    if (!nextItems_ || count <= 0)
        return;
    QuellarPtr<TryPlaylistItemInterface> current = firstItem_;
    // Items A, B, C are linked A to B and B to C here; the link out of C is set after the loop.
    for (int32_t i = 1; i < count; ++i) {
        items->GetAt(element, i);
        QuellarPtr<TryPlaylistItemInterface> next = AsItem(element.get());
        nextItems_->Set(current.get(), next.get());
        current = std::move(next);
    }
    // The last item gets an entry even without looping, with a null successor, so the bank's count
    // covers each item of the chain. ReplaceItem takes its step limit from that count. A single
    // looping item becomes its own successor.
    if (current)
        nextItems_->Set(current.get(), loop ? firstItem_.get() : nullptr);
}

void TryPlaylist::SetURLs(QuellarSmartArray* urls)
{
    auto item = Create<TryPlaylistItemInterface>();
    if (!item)
        return;
    // Stays null for a null list; the item then has neither a name nor a current URL.
    QuellarPtr<> firstURL;
    if (urls)
        urls->GetAt(firstURL, 0);
    // The whole list becomes one set: URLs u1 and u2 give the nested list [[u1, u2]], not two sets
    // of one URL.
    auto sets = ArrayOf(static_cast<CloneableInterface*>(urls));
    item->Set(firstURL.get(), firstURL.get(), sets.get());
    auto items = ArrayOf(item.get());
    SetItems(firstURL.get(), items.get(), 0);
}

void TryPlaylist::SetURL(InterfaceView* url)
{
    auto urls = ArrayOf(url);
    SetURLs(urls.get());
}

QuellarPtr<TryPlaylistItemInterface> TryPlaylist::CopyChain(TryPlaylistInterface& other,
    TryPlaylistItemInterface* head)
{
    std::vector<TryPlaylistItemInterface*> copied {head};
    QuellarPtr<TryPlaylistItemInterface> last(head);
    QuellarPtr<TryPlaylistItemInterface> next;
    while (true) {
        other.GetNextItem(next, last.get());
        // If other loops X to Y to X, X to Y is copied, then X is found again and Y is returned.
        // The link back to X is left out, so the caller can join Y to what follows the replaced
        // item.
        const bool seen = next && std::find(copied.begin(), copied.end(), next.get()) != copied.end();
        if (!next || seen)
            return last;
        nextItems_->Set(last.get(), next.get());
        copied.push_back(next.get());
        last = std::move(next);
    }
}

// In the chain A, B, C, replacing B by a playlist X, Y gives A, X, Y, C and out is X. If other is
// empty, B just drops out: A is linked to C and out is C.
QuellarPtr<TryPlaylistItemInterface>& TryPlaylist::ReplaceItem(QuellarPtr<TryPlaylistItemInterface>& out,
    TryPlaylistInterface* other, TryPlaylistItemInterface* item)
{
    out = nullptr;
    if (!other || !item || !nextItems_)
        return out;

    // Find item and its predecessor. A looping chain comes back to its first item, and no walk
    // takes more steps than the bank has entries, so an item outside the chain ends the walk.
    QuellarPtr<TryPlaylistItemInterface> previous;
    QuellarPtr<TryPlaylistItemInterface> current = firstItem_;
    const int32_t limit = nextItems_->Count();
    for (int32_t steps = 0; current.get() != item; ++steps) {
        if (!current || steps >= limit)
            return out;
        QuellarPtr<TryPlaylistItemInterface> next;
        GetNextItem(next, current.get());
        // Back at the start of a looping chain without a match, so item is not in it; nothing has
        // been changed yet.
        if (next == firstItem_)
            return out;
        previous = std::move(current);
        current = std::move(next);
    }

    // The successor must be read before item's entry is removed, as the bank is the one place that
    // holds it.
    QuellarPtr<TryPlaylistItemInterface> after;
    GetNextItem(after, item);
    nextItems_->Remove(item);
    QuellarPtr<TryPlaylistItemInterface> head;
    other->GetFirstItem(head);
    QuellarPtr<TryPlaylistItemInterface>& successor = head ? head : after;
    if (previous) {
        nextItems_->Remove(previous.get());
        nextItems_->Set(previous.get(), successor.get());
    } else {
        // Without a predecessor item was the first one, so the start of the chain moves instead of
        // a link.
        firstItem_ = successor;
    }
    out = successor;
    if (head) {
        // The copy runs after item's old entry is gone, so if other contains item itself, the link
        // copied for it is not removed again.
        QuellarPtr<TryPlaylistItemInterface> last = CopyChain(*other, head.get());
        nextItems_->Set(last.get(), after.get());
    }
    return out;
}

} // namespace quellar
