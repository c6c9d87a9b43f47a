/*
 * Checks MakeMenuEntry from two sides. The first fixture registers the real UI classes and reads a
 * finished item back through its getters, so it shows what ends up stored. The second answers the
 * item's interface id with a recording class instead and compares the list of setter calls, so it
 * shows the order in which the fields are written. Both fixtures make their choice in
 * BeforeInitialize, before the test body asks for an item.
 */
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/services/Create.h"
#include "services/url/UrlText.h"
#include "tests/support/FakeObject.h"
#include "tests/support/ServicesFixture.h"
#include "tests/support/TestModule.h"
#include "ui/UiClasses.h"
#include "ui/menu/MakeMenuEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

class MakeMenuEntryTest : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override { RegisterUiClasses(registry); }
};

TEST_F(MakeMenuEntryTest, FillsEveryFieldOfANewItem)
{
    struct Case {
        int32_t enabled;
        int32_t checked;
        int32_t radio;
        int32_t storedEnabled;
        int32_t storedChecked;
        int32_t storedRadio;
    };
    // The last row shows that flags are stored as 0 or 1, not as passed: 7, -1 and 256 all read
    // back as 1. The value 256 would turn into 0 if it were cut down to a byte. The first three
    // rows set one flag at a time, so two swapped arguments would show.
    const Case cases[] = {
        {1, 0, 0, 1, 0, 0},
        {0, 1, 0, 0, 1, 0},
        {0, 0, 1, 0, 0, 1},
        {7, -1, 256, 1, 1, 1},
    };
    const auto image = Create<CanvasInterface>();
    ASSERT_TRUE(image);
    QuellarPtr<> data((new FakeObject("Data", 990, {}))->mainView());
    for (const Case& c : cases) {
        // The string made here is released when the statement ends, so the text check below also
        // needs the item to have kept the text itself.
        const auto item = MakeMenuEntry(MakeUString(u"Open").get(), 783, data.get(), c.enabled, c.checked, c.radio,
            image.get());
        ASSERT_TRUE(item);
        EXPECT_EQ(item->GetEntryKind(), MenuItemInterface::kId);
        EXPECT_EQ(item->GetCommand(), 783);
        UStringPtr text;
        item->GetMenuText(text);
        EXPECT_EQ(TextOf(text.get()), u"Open");
        EXPECT_EQ(item->IsEnabled(), c.storedEnabled) << c.enabled;
        EXPECT_EQ(item->IsChecked(), c.storedChecked) << c.checked;
        EXPECT_EQ(item->IsRadio(), c.storedRadio) << c.radio;
        QuellarPtr<ImageSurfaceInterface> shownImage;
        // Image and data are compared by address: the item must hand back the very objects it was
        // given. The cast brings the canvas to the interface type that the getter returns.
        EXPECT_EQ(item->GetMenuImage(shownImage).get(), static_cast<ImageSurfaceInterface*>(image.get()));
        QuellarPtr<> carried;
        EXPECT_EQ(item->GetItemData(carried).get(), data.get());
    }
}

// An item class of its own: notes which slot each call takes, in order.
class SlotRecordingItem final
    : public ObjectBase
    , public MenuItemInterface
    , public ClassInfoView<"SlotRecordingItem", MenuItemInterface::kId> {
public:
    // Both bases receive the ref block of this one object, so they share a single count.
    SlotRecordingItem()
        : MenuItemInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The cast settles which base's address stands for the object; ids not listed here are
        // left to the class info view.
        if (id == MenuItemInterface::kId || id == MenuEntryInterface::kId || id == kAnyInterfaceId)
            return static_cast<MenuItemInterface*>(this);
        return AnswerClassInfo(id);
    }

    QuellarPtr<MenuEntryInterface>& Clone(QuellarPtr<MenuEntryInterface>& out) override { return out = nullptr; }
    int32_t IsEnabled() override { return 0; }
    ResultCode SetEnabled(int32_t value) override { return Note(4, std::to_string(value)); }
    InterfaceId GetEntryKind() override { return MenuItemInterface::kId; }
    QuellarPtr<QuellarUString>& GetMenuText(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }
    ResultCode SetMenuText(QuellarUString* text) override
    {
        // Characters are narrowed one by one, which keeps ASCII text such as "Open" readable but
        // would garble anything beyond it.
        return Note(7, text ? std::string(text->text(), text->text() + text->length()) : "null");
    }
    QuellarPtr<QuellarUString>& GetShortkey(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }
    // No call to this setter is expected, so one would add "9:" to the list and fail the
    // comparison.
    ResultCode SetShortkey(QuellarUString*) override { return Note(9, ""); }
    int32_t IsChecked() override { return 0; }
    ResultCode SetChecked(int32_t value) override { return Note(11, std::to_string(value)); }
    int32_t IsRadio() override { return 0; }
    ResultCode SetRadio(int32_t value) override { return Note(13, std::to_string(value)); }
    QuellarPtr<ImageSurfaceInterface>& GetMenuImage(QuellarPtr<ImageSurfaceInterface>& out) override
    {
        return out = nullptr;
    }
    ResultCode SetMenuImage(ImageSurfaceInterface* image) override { return Note(15, image ? "image" : "null"); }
    int32_t GetCommand() override { return 0; }
    ResultCode SetCommand(int32_t value) override { return Note(17, std::to_string(value)); }
    QuellarPtr<>& GetItemData(QuellarPtr<>& out) override { return out = nullptr; }
    ResultCode SetItemData(InterfaceView* data) override { return Note(19, data ? "data" : "null"); }

    // Static, because the item is created inside MakeMenuEntry and may be gone before the test
    // looks at the calls.
    static inline std::vector<std::string> calls;

private:
    // Returning 0 reports success to the caller, so no setter looks like a failed step.
    static ResultCode Note(int slot, const std::string& value)
    {
        calls.push_back(std::to_string(slot) + ":" + value);
        return 0;
    }
};

class MakeMenuEntrySlotsTest : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry&) override
    {
        // The list outlives each item and fixture, so entries from an earlier run must go first.
        SlotRecordingItem::calls.clear();
        auto module = QuellarPtr<TestModule>(new TestModule);
        module->Add(MenuItemInterface::kId, &MakeObject<SlotRecordingItem>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }
};

TEST_F(MakeMenuEntrySlotsTest, SetsTheItemsSlotsInTheirOrder)
{
    // The returned item is dropped at once. Radio (13) is written before checked (11), although
    // the arguments come the other way round, and a null image and null data are still passed to
    // their setters.
    ASSERT_TRUE(MakeMenuEntry(MakeUString(u"Open").get(), 783, nullptr, 1, 0, 0, nullptr));
    EXPECT_EQ(SlotRecordingItem::calls,
        (std::vector<std::string> {"17:783", "7:Open", "4:1", "13:0", "11:0", "15:null", "19:null"}));
}

} // namespace
