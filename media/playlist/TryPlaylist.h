#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartBank.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

namespace quellar {

// Interface 423: one entry of a playlist with its alternative URL sets, in the order in which
// they are tried. URL objects are the user interface's; they are stored, never looked into.
class TryPlaylistItemInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 423;

    virtual QuellarPtr<>& GetName(QuellarPtr<>& out) = 0;
    virtual QuellarPtr<>& GetCurrent(QuellarPtr<>& out) = 0;
    // The list itself, not a copy: an array of arrays of URL objects.
    virtual QuellarPtr<QuellarSmartArray>& GetURLSets(QuellarPtr<QuellarSmartArray>& out) = 0;
    // Name and current become url, and a further set holding only url is appended.
    virtual void SetURL(InterfaceView* url) = 0;
    virtual void Set(InterfaceView* name, InterfaceView* current, QuellarSmartArray* urlSets) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~TryPlaylistItemInterface() = default;
};

// Interface 424: an ordered chain of items. The order of play lives in a bank from each item to
// its successor, so a playlist found inside an item can be spliced in its place.
class TryPlaylistInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 424;

    virtual QuellarPtr<>& GetName(QuellarPtr<>& out) = 0;
    virtual QuellarPtr<TryPlaylistItemInterface>& GetFirstItem(QuellarPtr<TryPlaylistItemInterface>& out) = 0;
    // Null for the last item of a playlist that does not loop and for an item not in the chain.
    virtual QuellarPtr<TryPlaylistItemInterface>& GetNextItem(QuellarPtr<TryPlaylistItemInterface>& out,
        TryPlaylistItemInterface* item) = 0;
    // The list given to SetItems, itself.
    virtual QuellarPtr<QuellarSmartArray>& GetItems(QuellarPtr<QuellarSmartArray>& out) = 0;
    // Puts other's items in place of item; out is what now follows item's predecessor (null when
    // item is not in the chain, and nothing changes then).
    virtual QuellarPtr<TryPlaylistItemInterface>& ReplaceItem(QuellarPtr<TryPlaylistItemInterface>& out,
        TryPlaylistInterface* other, TryPlaylistItemInterface* item) = 0;
    // A one-item playlist whose item has the list as its one URL set.
    virtual void SetURLs(QuellarSmartArray* urls) = 0;
    virtual void SetURL(InterfaceView* url) = 0;
    virtual void SetItems(InterfaceView* name, QuellarSmartArray* items, uint8_t loop) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~TryPlaylistInterface() = default;
};

// Neither class locks its fields: the controller calls them under its own lock, and the bank and
// arrays lock themselves.
class TryPlaylistItem final
    : public LockableObjectBase
    , public TryPlaylistItemInterface
    , public ClassInfoView<"TryPlaylistItem", TryPlaylistItemInterface::kId> {
public:
    TryPlaylistItem();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<>& GetName(QuellarPtr<>& out) override;
    QuellarPtr<>& GetCurrent(QuellarPtr<>& out) override;
    QuellarPtr<QuellarSmartArray>& GetURLSets(QuellarPtr<QuellarSmartArray>& out) override;
    void SetURL(InterfaceView* url) override;
    void Set(InterfaceView* name, InterfaceView* current, QuellarSmartArray* urlSets) override;

private:
    QuellarPtr<> name_;
    QuellarPtr<> current_;
    QuellarPtr<QuellarSmartArray> urlSets_;
};

class TryPlaylist final
    : public LockableObjectBase
    , public TryPlaylistInterface
    , public ClassInfoView<"TryPlaylist", TryPlaylistInterface::kId> {
public:
    TryPlaylist();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<>& GetName(QuellarPtr<>& out) override;
    QuellarPtr<TryPlaylistItemInterface>& GetFirstItem(QuellarPtr<TryPlaylistItemInterface>& out) override;
    QuellarPtr<TryPlaylistItemInterface>& GetNextItem(QuellarPtr<TryPlaylistItemInterface>& out,
        TryPlaylistItemInterface* item) override;
    QuellarPtr<QuellarSmartArray>& GetItems(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<TryPlaylistItemInterface>& ReplaceItem(QuellarPtr<TryPlaylistItemInterface>& out,
        TryPlaylistInterface* other, TryPlaylistItemInterface* item) override;
    void SetURLs(QuellarSmartArray* urls) override;
    void SetURL(InterfaceView* url) override;
    void SetItems(InterfaceView* name, QuellarSmartArray* items, uint8_t loop) override;

private:
    // Copies other's chain from head into the bank and returns the last item copied. The walk
    // ends at an item without a successor or at one already copied, so a looping chain ends too.
    QuellarPtr<TryPlaylistItemInterface> CopyChain(TryPlaylistInterface& other, TryPlaylistItemInterface* head);

    QuellarPtr<> name_;
    QuellarPtr<TryPlaylistItemInterface> firstItem_;
    QuellarPtr<QuellarSmartArray> items_;
    QuellarPtr<BankInterface> nextItems_;
};

} // namespace quellar
