#pragma once

#include "controls/ControlBody.h"
#include "controls/ControlList.h"
#include "tests/support/TestControls.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quellar::testing {

// The focusable button of a row: it records what it hears and the keys it gets, and raises
// events at its host as a pressed button does.
class RowButton final : public MobileGlyphPosition {
public:
    RowButton() = default;

    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == FocusItemInterface::kId)
            return static_cast<FocusItemInterface*>(&item_);
        return MobileGlyphPosition::QueryInterface(id);
    }
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    const char16_t* GetTag() override { return u"button"; }
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override
    {
        if (type == InputEventType::KeyDown || type == InputEventType::KeyUp) {
            keys.push_back(flags);
            return keyAnswer;
        }
        return HitInput(x, y);
    }
    // A button hears its own events through its host.
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override
    {
        return OwnNames(out, {u".pressed", u".released"});
    }
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView*) override
    {
        heard.push_back(FakeSkinParser::Text(name));
        return 0;
    }
    // What a button does when it is clicked, activated or let go: <name><suffix> at its host.
    void Raise(const char16_t* suffix)
    {
        UStringPtr full;
        UString::ConcatText(full, name(), suffix);
        if (host())
            host()->SetProperty(listenerView(), full.get(), nullptr);
    }

    int32_t focused() { return item_.IsFocused(); }

    std::vector<std::u16string> heard;
    std::vector<int32_t> keys;
    int32_t keyAnswer = 0;

private:
    ControlFocusItem item_{controlView()};
};

// A list over scripted items: a count, a main-axis extent per item, items that may not become
// current, items that share their line, cells, and a row template of a button "listItem" and a
// text. It records what the list asks of it.
class TestList final : public ControlList {
public:
    struct Bound {
        int32_t index;
        int32_t isNew;
        friend bool operator==(const Bound&, const Bound&) = default;
    };
    struct Call {
        std::u16string what;
        int32_t index;
        friend bool operator==(const Call&, const Call&) = default;
    };

    TestList() = default;

    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override
    {
        auto* copy = new (std::nothrow) TestList(*this);
        out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
        return out;
    }

    int32_t GetItemCount() override { return count; }
    int32_t GetRowExtent(int32_t index, int32_t* alone) override
    {
        if (shareLines && alone)
            *alone = 0;
        const auto found = extents.find(index);
        return found != extents.end() ? found->second : extent;
    }
    int32_t CanFocusItem(int32_t index) override
    {
        asked.push_back(index);
        return blocked.count(index) ? 0 : 1;
    }
    void GetItemCell(int32_t index, ListCell* cell) override
    {
        ControlList::GetItemCell(index, cell);
        if (const auto found = cells.find(index); found != cells.end())
            *cell = found->second;
    }
    QuellarPtr<ControlInterface>& CreateRow(QuellarPtr<ControlInterface>& out, int32_t index) override
    {
        ++created;
        out = nullptr;
        if (refusals > 0) {
            --refusals;
            return out;
        }
        auto* item = new (std::nothrow) ControlBody;
        out = QuellarPtr<ControlInterface>(item ? item->controlView() : nullptr);
        if (!item)
            return out;
        auto* button = new (std::nothrow) RowButton;
        button->SetName(UText(u"listItem").get());
        item->AddChild(button->controlView(), 0, 0, 0, nullptr);
        auto* text = new (std::nothrow) TestElement;
        text->SetName(UText(u"text").get());
        item->AddChild(text->controlView(), 0, 0, 0, nullptr);
        (void)index;
        return out;
    }
    int32_t CanRecycleRow(int32_t, ControlInterface*) override
    {
        ++recycleAsked;
        return 1;
    }
    void BindRow(int32_t index, ControlInterface* item, int32_t isNew) override
    {
        bound.push_back({index, isNew});
        boundItems[index] = item;
    }
    ResultCode OnInfoClick(int32_t index) override
    {
        calls.push_back({u"info", index});
        return 0;
    }
    ResultCode OnItemClick(int32_t index) override
    {
        calls.push_back({u"click", index});
        return 0;
    }
    ResultCode OnItemActivated(int32_t index) override
    {
        calls.push_back({u"activated", index});
        return 0;
    }
    void OnLayoutRebuilt() override { ++rebuilt; }

    // The button of the row that shows index, null when the item has no row.
    RowButton* ButtonOf(int32_t index)
    {
        const QuellarPtr<ControlInterface> row = RowOf(index);
        QuellarPtr<ControlInterface> found;
        if (!row || !row->FindByName(found, UText(u"listItem").get(), 1))
            return nullptr;
        return static_cast<RowButton*>(found.get());
    }
    QuellarPtr<ControlInterface> Row(int32_t index) const { return RowOf(index); }
    // The item indexes of the live rows, in creation order.
    std::vector<int32_t> RowIndexes() const
    {
        std::vector<int32_t> indexes;
        for (const RowEntry& entry : rows())
            indexes.push_back(entry.itemIndex);
        return indexes;
    }

    int32_t count = 0;
    int32_t extent = 40;
    std::map<int32_t, int32_t> extents;
    bool shareLines = false;
    std::set<int32_t> blocked;
    std::map<int32_t, ListCell> cells;
    int32_t refusals = 0;

    int32_t created = 0;
    int32_t recycleAsked = 0;
    int32_t rebuilt = 0;
    std::vector<int32_t> asked;
    std::vector<Bound> bound;
    std::map<int32_t, ControlInterface*> boundItems;
    std::vector<Call> calls;

private:
    TestList(const TestList& source)
        : ControlList(source)
        , count(source.count)
        , extent(source.extent)
    {
    }
};

} // namespace quellar::testing
