/*
 * Tests the menu tree: entries made by the factory, edits to a submenu, cloning, and loading from
 * XML. Most checks flatten a tree to one line with Outline, which walks it through EntriesOf, and
 * compare that line with the expected text. Identity, commands, images and data do not appear in
 * the line, so they are checked separately. The slot test stands outside the fixture, as it looks
 * at the interfaces and creates no objects.
 */
#include "kernel/object/ClassInfo.h"
#include "tests/services/XmlFixture.h"
#include "tests/support/VirtualSlot.h"
#include "ui/UiClasses.h"
#include "ui/interfaces/MenuInterfaces.h"
#include "ui/skin/MobileSkin.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

class MenuModelTest : public XmlFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        // The base step stays in place because these tests also parse documents; the UI classes
        // come on top of it.
        XmlFixture::BeforeInitialize(registry);
        RegisterUiClasses(registry);
    }

    // Returns a snapshot: the vector holds its own pointers, so later edits to the submenu do not
    // change it. A null array gives an empty vector.
    static std::vector<QuellarPtr<MenuEntryInterface>> EntriesOf(MenuSubmenuInterface* submenu)
    {
        std::vector<QuellarPtr<MenuEntryInterface>> entries;
        QuellarPtr<QuellarSmartArray> array;
        submenu->GetEntries(array);
        for (int32_t index = 0; array && index < array->Count(); ++index) {
            QuellarPtr<> held;
            entries.push_back(QueryAs<MenuEntryInterface>(array->GetAt(held, index)));
        }
        return entries;
    }

    // The tree in one line: items as their text with flags, separators as "-", submenus in brackets.
    static std::u16string Outline(MenuSubmenuInterface* submenu)
    {
        std::u16string text;
        UStringPtr label;
        // A missing text comes out as "<null>", which keeps it apart from an empty one.
        text += TextOf(submenu->GetMenuText(label));
        if (!submenu->IsEnabled())
            text += u"(off)";
        text += u"[";
        bool first = true;
        for (const auto& entry : EntriesOf(submenu)) {
            if (!first)
                text += u"|";
            first = false;
            // Submenus and items are told apart by the interface they answer to, and the separator
            // by its kind. Recursion is bounded by the depth of the tree.
            if (const auto nested = QueryAs<MenuSubmenuInterface>(entry)) {
                text += Outline(nested.get());
            } else if (const auto item = QueryAs<MenuItemInterface>(entry)) {
                text += TextOf(item->GetMenuText(label));
                // The suffixes have a fixed order: shortkey, checked, radio, off. A disabled radio
                // item "Date" therefore reads "Date+radio(off)", and expected strings must follow
                // that order.
                if (item->GetShortkey(label))
                    text += u"<" + TextOf(label) + u">";
                if (item->IsChecked())
                    text += u"+checked";
                if (item->IsRadio())
                    text += u"+radio";
                if (!item->IsEnabled())
                    text += u"(off)";
            } else if (entry && entry->GetEntryKind() == MenuSeparatorInterface::kId) {
                text += u"-";
            } else {
                // A null or unknown entry leaves a visible mark instead of vanishing from the
                // line.
                text += u"?";
            }
        }
        return text + u"]";
    }

    static QuellarPtr<MenuItemInterface> Item(std::u16string_view text, int32_t command = 0)
    {
        auto item = Create<MenuItemInterface>();
        item->SetMenuText(StringOf(text).get());
        item->SetCommand(command);
        return item;
    }

    // A document of `levels` submenus each nested in the one before, each holding one item first.
    static std::string NestedDocument(int32_t levels)
    {
        std::string document;
        // Runs levels + 1 times, because level 0 is the root itself. With levels = 1 the root "0"
        // holds item "i0" and submenu "1", which holds item "i1".
        for (int32_t level = 0; level <= levels; ++level)
            document += "<submenu name='" + std::to_string(level) + "'><item name='i" + std::to_string(level) + "'/>";
        for (int32_t level = 0; level <= levels; ++level)
            document += "</submenu>";
        return document;
    }
};

TEST(MenuInterfaceSlots, EntriesKeepTheNumbersTheHostAndTheTranslatorCall)
{
    using E = MenuEntryInterface;
    using I = MenuItemInterface;
    using S = MenuSubmenuInterface;
    // Slots 2 to 5 belong to the common entry interface, and items and submenus each number on
    // from there. The same number can thus mean different methods: 11 is SetChecked on an item but
    // RemoveEntry on a submenu. Adding or moving a virtual method ahead of these would shift the
    // numbers that callers rely on.
    ExpectSlots({Slot("Clone", &E::Clone, 2), Slot("IsEnabled", &E::IsEnabled, 3),
        Slot("SetEnabled", &E::SetEnabled, 4), Slot("GetEntryKind", &E::GetEntryKind, 5),
        Slot("GetMenuText", &I::GetMenuText, 6), Slot("SetMenuText", &I::SetMenuText, 7),
        Slot("SetChecked", &I::SetChecked, 11), Slot("SetRadio", &I::SetRadio, 13),
        Slot("SetMenuImage", &I::SetMenuImage, 15), Slot("SetCommand", &I::SetCommand, 17),
        Slot("SetItemData", &I::SetItemData, 19), Slot("GetEntries", &S::GetEntries, 8),
        Slot("AddEntry", &S::AddEntry, 9), Slot("InsertEntry", &S::InsertEntry, 10),
        Slot("RemoveEntry", &S::RemoveEntry, 11), Slot("LoadMenu", &S::LoadMenu, 12),
        Slot("OnMenuCommand", &MenuListenerInterface::OnMenuCommand, 2),
        Slot("OnListCommand", &MenuListenerInterface::OnListCommand, 3)});
}

TEST_F(MenuModelTest, TheFactoryHandsOutOneSharedSeparatorAndFreshItemsAndSubmenus)
{
    const auto separator = Create<MenuSeparatorInterface>();
    ASSERT_TRUE(separator);
    EXPECT_EQ(Create<MenuSeparatorInterface>().get(), separator.get());
    EXPECT_TRUE(separator->QueryInterface(kSharedInstanceId));
    EXPECT_EQ(separator->QueryInterface(MenuEntryInterface::kId), separator.get());
    EXPECT_EQ(separator->IsEnabled(), 0);
    // The setter answers 1 and changes nothing: the shared separator stays disabled for everyone
    // who holds it.
    EXPECT_EQ(separator->SetEnabled(1), 1);
    EXPECT_EQ(separator->IsEnabled(), 0);
    QuellarPtr<MenuEntryInterface> copy;
    // Cloning hands back the same object, so a copied menu still points at the one separator.
    EXPECT_EQ(separator->Clone(copy).get(), separator.get());

    const auto item = Create<MenuItemInterface>();
    const auto submenu = Create<MenuSubmenuInterface>();
    ASSERT_TRUE(item && submenu);
    // The first item is still held here, so the second cannot merely have been given its freed
    // address.
    EXPECT_NE(Create<MenuItemInterface>().get(), item.get());
    EXPECT_FALSE(item->QueryInterface(kSharedInstanceId));
    EXPECT_FALSE(item->QueryInterface(MenuSubmenuInterface::kId));
    EXPECT_FALSE(submenu->QueryInterface(MenuItemInterface::kId));
    // The kinds are written as plain numbers, so a changed constant fails here instead of matching
    // itself.
    EXPECT_EQ(separator->GetEntryKind(), 394);
    EXPECT_EQ(item->GetEntryKind(), 395);
    EXPECT_EQ(submenu->GetEntryKind(), 396);
    UStringPtr text;
    EXPECT_EQ(item->IsEnabled(), 1);
    EXPECT_FALSE(item->GetMenuText(text));
    EXPECT_EQ(submenu->IsEnabled(), 1);
    EXPECT_FALSE(submenu->GetMenuText(text));
    QuellarPtr<QuellarSmartArray> entries;
    // A new submenu hands out an empty array, not null.
    ASSERT_TRUE(submenu->GetEntries(entries));
    EXPECT_EQ(entries->Count(), 0);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(submenu)->GetClassName(), "QuellarMobileMenuItemSubmenu");
}

TEST_F(MenuModelTest, InsertAndRemoveFindEntriesByIdentity)
{
    const auto submenu = Create<MenuSubmenuInterface>();
    const auto a = Item(u"a");
    const auto b = Item(u"b");
    const auto separator = Create<MenuSeparatorInterface>();
    submenu->AddEntry(a.get());
    submenu->AddEntry(separator.get());
    // A null anchor means the front; otherwise the new entry goes right after the anchor. From
    // [a|-] this gives [b|a|-], and the next call puts a second separator behind a, giving
    // [b|a|-|-].
    EXPECT_EQ(submenu->InsertEntry(b.get(), nullptr), 0);
    EXPECT_EQ(submenu->InsertEntry(separator.get(), a.get()), 0);
    EXPECT_EQ(Outline(submenu.get()), u"<null>[b|a|-|-]");
    // The anchor is matched by address, so a different item with the same text is not found. The
    // call answers -15 and leaves the list as it was.
    EXPECT_EQ(submenu->InsertEntry(b.get(), Item(u"a").get()), -15) << "an equal item is not the entry";
    EXPECT_EQ(Outline(submenu.get()), u"<null>[b|a|-|-]");

    // One call takes out both occurrences of the separator, which is why the same call answers -15
    // the next time.
    EXPECT_EQ(submenu->RemoveEntry(separator.get()), 0);
    EXPECT_EQ(Outline(submenu.get()), u"<null>[b|a]");
    EXPECT_EQ(submenu->RemoveEntry(separator.get()), -15);
    EXPECT_EQ(submenu->RemoveEntry(Item(u"b").get()), -15);
}

TEST_F(MenuModelTest, CloningCopiesTheTreeAndSharesTheSeparator)
{
    auto source = Parse("<submenu name='m'><item name='a' checked='true'/><separator/>"
                        "<submenu name='s'><item name='b'/></submenu></submenu>");
    const auto menu = Create<MenuSubmenuInterface>();
    ASSERT_EQ(menu->LoadMenu(source.get()), 0);
    const auto a = QueryAs<MenuItemInterface>(EntriesOf(menu.get())[0]);
    const auto data = Create<QuellarSmartArray>();
    a->SetCommand(7);
    a->SetItemData(data.get());

    QuellarPtr<MenuEntryInterface> cloned;
    const auto copy = QueryAs<MenuSubmenuInterface>(menu->Clone(cloned));
    ASSERT_TRUE(copy);
    // Compared before the edits below, while both trees should still read the same.
    EXPECT_EQ(Outline(copy.get()), Outline(menu.get()));
    const auto copied = EntriesOf(copy.get());
    const auto original = EntriesOf(menu.get());
    EXPECT_EQ(copied[1].get(), original[1].get()) << "the separator is the shared one";
    EXPECT_NE(copied[2].get(), original[2].get()) << "submenus are copied";
    const auto copiedA = QueryAs<MenuItemInterface>(copied[0]);
    ASSERT_NE(copiedA.get(), a.get());
    EXPECT_EQ(copiedA->GetCommand(), 7);
    QuellarPtr<> held;
    // The data object itself is shared between the item and its copy; it is not cloned.
    EXPECT_EQ(copiedA->GetItemData(held).get(), static_cast<InterfaceView*>(data.get()));

    // Changes the copy at several depths: an item's text and flag, an item inside the nested
    // submenu, and the list itself. The original must show none of them.
    copiedA->SetMenuText(StringOf(u"changed").get());
    copiedA->SetChecked(0);
    QueryAs<MenuItemInterface>(EntriesOf(QueryAs<MenuSubmenuInterface>(copied[2]).get())[0])->SetEnabled(0);
    copy->AddEntry(Item(u"more").get());
    EXPECT_EQ(Outline(menu.get()), u"m[a+checked|-|s[b]]");
    EXPECT_EQ(Outline(copy.get()), u"m[changed|-|s[b(off)]|more]");
}

TEST_F(MenuModelTest, LoadingAnswersAndKeepsWhatWasReadBeforeAFailure)
{
    // A wrong root element, including one that differs in case, fails before the text is replaced,
    // so "old" remains. An unknown child stops the reading: what came before it stays, and b is
    // never added. A nested submenu that fails is left out as a whole. Plain text and comments are
    // skipped. Flags count only when spelled exactly "true"; "TRUE", "True", "1" and "yes" leave
    // them at their defaults.
    struct Case {
        const char* document;
        ResultCode result;
        const char16_t* outline;
    } const cases[] = {
        {"<submenu/>", 0, u"<null>[]"},
        {"<submenu name='m'><item name='a'/><separator/></submenu>", 0, u"m[a|-]"},
        {"<menu name='m'><item name='a'/></menu>", -1, u"old[]"},
        {"<Submenu name='m'/>", -1, u"old[]"},
        {"<submenu name='m'><item name='a'/><entry name='x'/><item name='b'/></submenu>", -1, u"m[a]"},
        {"<submenu name='m'><item name='a'/><submenu><bad/></submenu><item name='b'/></submenu>", -1, u"m[a]"},
        {"<submenu name='m'>text<!-- note --><item name='a'/></submenu>", 0, u"m[a]"},
        {"<submenu name='m' disabled='true'><item name='a' disabled='true'/></submenu>", 0, u"m(off)[a(off)]"},
        {"<submenu name='m' disabled='TRUE'><item name='a' disabled='True' checked='1' radio='yes'/></submenu>", 0,
            u"m[a]"},
        {"<submenu><item name='a' checked='true' radio='true' shortkey='Ctrl+A'/></submenu>", 0,
            u"<null>[a<Ctrl+A>+checked+radio]"},
    };
    for (const Case& c : cases) {
        const auto menu = Create<MenuSubmenuInterface>();
        // The old text and the stale entry show what loading clears. Entries go in every row, even
        // on failure, while the text goes once the root is accepted: "<submenu/>" resets it to
        // null.
        menu->SetMenuText(StringOf(u"old").get());
        menu->AddEntry(Item(u"stale").get());
        auto document = Parse(c.document);
        ASSERT_TRUE(document) << c.document;
        EXPECT_EQ(menu->LoadMenu(document.get()), c.result) << c.document;
        EXPECT_EQ(Outline(menu.get()), c.outline) << c.document;
    }
    const auto menu = Create<MenuSubmenuInterface>();
    menu->AddEntry(Item(u"stale").get());
    // A null document fails like a wrong root, and the entries are cleared here too.
    EXPECT_EQ(menu->LoadMenu(nullptr), -1);
    EXPECT_EQ(EntriesOf(menu.get()).size(), 0u);
}

TEST_F(MenuModelTest, ItemsReadFromADocumentCarryNoCommandImageOrData)
{
    auto document = Parse("<submenu><item name='a'/></submenu>");
    const auto menu = Create<MenuSubmenuInterface>();
    ASSERT_EQ(menu->LoadMenu(document.get()), 0);
    // Uses at(), which throws on an empty list, where plain indexing would be undefined.
    const auto item = QueryAs<MenuItemInterface>(EntriesOf(menu.get()).at(0));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetCommand(), 0);
    QuellarPtr<ImageSurfaceInterface> image;
    EXPECT_FALSE(item->GetMenuImage(image));
    QuellarPtr<> data;
    EXPECT_FALSE(item->GetItemData(data));
}

TEST_F(MenuModelTest, SubmenusNestOnlyAsDeepAsTheSkinLoaderAllows)
{
    const int32_t limit = MobileSkin::kMaxNesting;
    auto deepest = Parse(NestedDocument(limit));
    ASSERT_TRUE(deepest);
    const auto menu = Create<MenuSubmenuInterface>();
    EXPECT_EQ(menu->LoadMenu(deepest.get()), 0);
    int32_t levels = 0;
    // Every level but the innermost holds two entries, an item and the next submenu, so the walk
    // stops at the one that holds just its item. The count leaves out the root: with a limit of 2
    // it visits submenus 0 and 1 and ends at 2.
    for (auto level = menu; EntriesOf(level.get()).size() == 2; ++levels)
        level = QueryAs<MenuSubmenuInterface>(EntriesOf(level.get())[1]);
    EXPECT_EQ(levels, limit);

    auto tooDeep = Parse(NestedDocument(limit + 1));
    ASSERT_TRUE(tooDeep);
    // Loads into the menu that already holds the deep tree, which is cleared first. The failure at
    // the bottom passes up through all levels, and each drops its unfinished submenu, so the root
    // keeps just "i0".
    EXPECT_EQ(menu->LoadMenu(tooDeep.get()), -1);
    const auto kept = EntriesOf(menu.get());
    ASSERT_EQ(kept.size(), 1u) << "the item read before the failing submenu stays";
    UStringPtr text;
    EXPECT_EQ(TextOf(QueryAs<MenuItemInterface>(kept[0])->GetMenuText(text)), u"i0");
}

TEST_F(MenuModelTest, ReadsTheDocumentPythonWrote)
{
    // Binary mode hands the parser the bytes as stored, with no line end conversion.
    std::ifstream file(std::string(QUELLAR_UI_FIXTURES) + "/menu.xml", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto document = Parse(bytes);
    ASSERT_TRUE(document);
    const auto menu = Create<MenuSubmenuInterface>();
    EXPECT_EQ(menu->LoadMenu(document.get()), 0);
    // The last label checks characters that need care in XML, quotes, an ampersand and angle
    // brackets, along with a non-ASCII letter. That letter is escaped here so that the expected
    // text does not depend on the encoding of the source.
    EXPECT_EQ(Outline(menu.get()),
        u"Channel[Play<Enter>|Full screen<F>+checked|-|Sort by[Name+checked+radio|Number+radio|Date+radio(off)]|-|"
        u"\u00dcber \"Quellar\" & <more>]");
}

} // namespace
