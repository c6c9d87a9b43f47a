/*
 * Exercises the element tree in memory: the call slots of its interfaces, the views of one object,
 * attributes, text, child walks and copies. A test makes a tag by name or from a short document,
 * changes it through one interface and reads it back, often through another. Attributes depend on
 * state kept in the tag: their order, the array of names, which can be written from outside, and
 * the case setting, which also governs the search for children. Result codes matter as much as
 * values: setting an attribute gives 5 for a new name and 4 for a replaced value, and -13 marks a
 * null or missing argument.
 */
#include "kernel/text/CodePage.h"
#include "services/settings/ModuleSettingsInterface.h"
#include "tests/services/XmlFixture.h"
#include "tests/support/VirtualSlot.h"

#include <chrono>
#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

using XmlTagTest = XmlFixture;

// Other subsystems and plug-ins call these operations by number.
TEST(XmlSlotsTest, OperationsSitInTheirNumberedSlots)
{
    // Each entry pairs a method with the slot number it must have, so adding or moving a virtual
    // method ahead of others fails here before it breaks a caller that uses the number. Overloaded
    // names need the cast, because the address of such a method is ambiguous until a signature is
    // chosen.
    ExpectSlots({
        Slot("180 SetText", &XMLTextInterface::SetText, 2),
        Slot("180 GetText", &XMLTextInterface::GetText, 3),
        Slot("182 Clone", &XMLTagInterface::Clone, 2),
        Slot("182 Count", &XMLTagInterface::Count, 3),
        Slot("182 Add", &XMLTagInterface::Add, 5),
        Slot("182 PopLast", &XMLTagInterface::PopLast, 13),
        Slot("182 SetName", &XMLTagInterface::SetName, 14),
        Slot("182 GetName", &XMLTagInterface::GetName, 15),
        Slot("182 SetText", &XMLTagInterface::SetText, 16),
        Slot("182 GetText", &XMLTagInterface::GetText, 17),
        Slot("182 SetAttribute(text)",
            static_cast<ResultCode (XMLTagInterface::*)(const char16_t*, QuellarUString*)>(&XMLTagInterface::SetAttribute), 18),
        Slot("182 SetAttribute(string)",
            static_cast<ResultCode (XMLTagInterface::*)(QuellarUString*, QuellarUString*)>(&XMLTagInterface::SetAttribute), 19),
        Slot("182 SetAttributeInt(text)",
            static_cast<ResultCode (XMLTagInterface::*)(const char16_t*, int32_t)>(&XMLTagInterface::SetAttributeInt), 20),
        Slot("182 SetAttributeInt64(string)",
            static_cast<ResultCode (XMLTagInterface::*)(QuellarUString*, int64_t)>(&XMLTagInterface::SetAttributeInt64), 23),
        Slot("182 GetAttribute(text)",
            static_cast<QuellarUString* (XMLTagInterface::*)(const char16_t*, int32_t)>(&XMLTagInterface::GetAttribute), 24),
        Slot("182 GetAttribute(string)",
            static_cast<QuellarUString* (XMLTagInterface::*)(QuellarUString*)>(&XMLTagInterface::GetAttribute), 25),
        Slot("182 GetAttributeInt(string)",
            static_cast<int32_t (XMLTagInterface::*)(QuellarUString*)>(&XMLTagInterface::GetAttributeInt), 26),
        Slot("182 GetAttributeInt64(text)",
            static_cast<int64_t (XMLTagInterface::*)(const char16_t*)>(&XMLTagInterface::GetAttributeInt64), 29),
        Slot("182 RemoveAttribute", &XMLTagInterface::RemoveAttribute, 30),
        Slot("182 GetAttributeNames", &XMLTagInterface::GetAttributeNames, 31),
        Slot("182 FindChild", &XMLTagInterface::FindChild, 32),
        Slot("182 EnumerateChildTags", &XMLTagInterface::EnumerateChildTags, 33),
        Slot("182 Load", &XMLTagInterface::Load, 34),
        Slot("182 Save", &XMLTagInterface::Save, 35),
        Slot("182 Write", &XMLTagInterface::Write, 36),
        Slot("182 SetCaseSensitive", &XMLTagInterface::SetCaseSensitive, 37),
        Slot("126 WriteText", &StringToStreamInterface::WriteText, 2),
        Slot("sink WriteText", &TextSinkInterface::WriteText, 2),
        Slot("955 IsValid", &ModuleSettingsInterface::IsValid, 2),
        Slot("955 GetRecord", &ModuleSettingsInterface::GetRecord, 3),
        Slot("955 SetTimeout", &ModuleSettingsInterface::SetTimeout, 4),
        Slot("955 LimitTimeout", &ModuleSettingsInterface::LimitTimeout, 5),
        Slot("955 Remove", &ModuleSettingsInterface::Remove, 6),
        Slot("955 Load", &ModuleSettingsInterface::Load, 7),
        Slot("955 Save", &ModuleSettingsInterface::Save, 8),
        Slot("955 CopyRecord", &ModuleSettingsInterface::CopyRecord, 9),
        Slot("955 ReplaceRecordContent", &ModuleSettingsInterface::ReplaceRecordContent, 10),
    });
}

TEST_F(XmlTagTest, ViewsAndClassInformation)
{
    const auto tag = NewTag(u"a");
    ASSERT_TRUE(tag);
    InterfaceView* first = tag->QueryInterface(690);
    ASSERT_TRUE(first);
    // These ids must answer with the very same pointer as 690, and asking that view for 182 must
    // lead back to the tag.
    for (const InterfaceId id : { 181, 25, 1 })
        EXPECT_EQ(tag->QueryInterface(id), first) << id;
    EXPECT_EQ(first->QueryInterface(182), static_cast<InterfaceView*>(tag.get()));
    const auto info = QueryAs<ClassInfoInterface>(tag);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "QuellarXMLTag");
    EXPECT_EQ(tag->QueryInterface(696), nullptr);
    EXPECT_EQ(tag->QueryInterface(21), nullptr);

    const auto text = Create<XMLTextInterface>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->QueryInterface(25), nullptr);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(text)->GetClassName(), "QuellarXMLText");

    const auto settings = Create<ModuleSettingsInterface>();
    ASSERT_TRUE(settings);
    // The second Create gives the same object. The first pointer is still held at that moment, so
    // equal addresses cannot come from memory being used again.
    EXPECT_EQ(settings.get(), Create<ModuleSettingsInterface>().get());
    EXPECT_TRUE(settings->QueryInterface(21));
}

TEST_F(XmlTagTest, FirstViewAndTagViewShareTheChildren)
{
    const auto tag = NewTag(u"a");
    const auto list = QueryAs<QuellarSmartList>(tag);
    // One child goes in through each view; both counts must be 2, and the one added through the
    // tag must be last in the list.
    list->Add(NewTag(u"b").get());
    tag->Add(NewTag(u"c").get());
    EXPECT_EQ(list->Count(), 2);
    EXPECT_EQ(tag->Count(), 2);
    QuellarPtr<> last;
    EXPECT_EQ(NameOf(*QueryAs<XMLTagInterface>(list->GetLast(last))), u"c");
}

TEST_F(XmlTagTest, AttributesKeepTheirPositionWhenReplaced)
{
    const auto tag = NewTag(u"a");
    EXPECT_EQ(tag->SetAttribute(u"x", StringOf(u"1").get()), 5);
    EXPECT_EQ(tag->SetAttribute(u"y", StringOf(u"2").get()), 5);
    // Replacing x does not move it behind y: its name is still at index 0 below.
    EXPECT_EQ(tag->SetAttribute(u"x", StringOf(u"3").get()), 4);
    QuellarPtr<QuellarSmartArray> names;
    tag->GetAttributeNames(names);
    ASSERT_EQ(names->Count(), 2);
    QuellarPtr<> first;
    EXPECT_EQ(TextOf(static_cast<QuellarUString*>(names->GetAt(first, 0).get())), u"x");
    EXPECT_EQ(AttributeOf(*tag, u"x"), u"3");

    EXPECT_EQ(tag->SetAttribute(u"z", nullptr), -13);
    // The casts choose the overload, and the two treat null differently: a null string object is
    // refused, while a null character pointer counts as the empty name and stores an attribute.
    EXPECT_EQ(tag->SetAttribute(static_cast<QuellarUString*>(nullptr), StringOf(u"1").get()), -13);
    EXPECT_EQ(tag->SetAttribute(static_cast<const char16_t*>(nullptr), StringOf(u"e").get()), 5);
    EXPECT_EQ(AttributeOf(*tag, u""), u"e");

    EXPECT_EQ(tag->RemoveAttribute(StringOf(u"x").get()), 0);
    // Removing a name that is no longer there gives the same code as a null name.
    EXPECT_EQ(tag->RemoveAttribute(StringOf(u"x").get()), -13);
    EXPECT_EQ(tag->RemoveAttribute(nullptr), -13);
    EXPECT_EQ(AttributeOf(*tag, u"y"), u"2");
    // The second argument is a length in units, so 1 cuts "yy" down to "y", and -1 takes the text
    // up to its end. Both calls return the same stored string.
    EXPECT_EQ(tag->GetAttribute(u"yy", 1), tag->GetAttribute(u"y", -1));
}

TEST_F(XmlTagTest, NumbersInTheKernelsTextForm)
{
    const auto tag = NewTag(u"a");
    tag->SetAttribute(u"octal", StringOf(u"010").get());
    tag->SetAttribute(u"hex", StringOf(u"0x1F").get());
    tag->SetAttributeInt(u"minus", -1);
    tag->SetAttributeInt64(u"big", int64_t { 1 } << 40);
    tag->SetAttributeInt(StringOf(u"int").get(), 42);
    // A leading 0 means octal and 0x means hexadecimal, so "010" reads as 8 and "0x1F" as 31.
    EXPECT_EQ(tag->GetAttributeInt(u"octal"), 8);
    EXPECT_EQ(tag->GetAttributeInt(StringOf(u"hex").get()), 31);
    EXPECT_EQ(tag->GetAttributeInt(u"minus"), -1);
    // A missing attribute reads as -1, just as a stored -1 does. Code that must tell them apart
    // has to ask GetAttribute for null.
    EXPECT_EQ(tag->GetAttributeInt(u"missing"), -1);
    EXPECT_EQ(tag->GetAttributeInt64(u"big"), int64_t { 1 } << 40);
    EXPECT_EQ(tag->GetAttributeInt64(StringOf(u"missing").get()), -1);
    EXPECT_EQ(AttributeOf(*tag, u"int"), u"42");
}

TEST_F(XmlTagTest, CaseInsensitiveLookUpsAfterSetCaseSensitiveZero)
{
    const auto tag = Parse("<a id='7'><Child n='1'/><child n='2'/></a>");
    ASSERT_TRUE(tag);
    QuellarPtr<XMLTagInterface> found;
    EXPECT_EQ(tag->GetAttribute(u"ID", -1), nullptr);
    EXPECT_EQ(tag->FindChild(found, StringOf(u"CHILD").get()), nullptr);
    // With case respected, "child" passes over "Child" and finds the second element. Once the
    // setting is 0, "CHILD" matches both, and the first in document order wins.
    EXPECT_EQ(tag->FindChild(found, StringOf(u"child").get())->GetAttributeInt(u"n"), 2);

    EXPECT_EQ(tag->SetCaseSensitive(0), 0);
    EXPECT_EQ(AttributeOf(*tag, u"ID"), u"7");
    EXPECT_EQ(TextOf(tag->GetAttribute(StringOf(u"Id").get())), u"7");
    EXPECT_EQ(tag->FindChild(found, StringOf(u"CHILD").get())->GetAttributeInt(u"n"), 1);
    // Code 4 shows that "ID" replaced the value of the existing "id" and added nothing. The stored
    // name keeps its spelling, so "ID" is not found again once case counts.
    EXPECT_EQ(tag->SetAttribute(u"ID", StringOf(u"8").get()), 4);

    EXPECT_EQ(tag->SetCaseSensitive(1), 0);
    EXPECT_EQ(tag->GetAttribute(u"ID", -1), nullptr);
}

TEST_F(XmlTagTest, FindChildWithEmptyOrNullNameGivesNull)
{
    const auto tag = NewTag(u"a");
    const auto unnamed = NewTag();
    // The child really does carry the empty name, so null here means that an empty name is never
    // matched, not that there was nothing to match.
    unnamed->SetName(StringOf(u"").get());
    tag->Add(unnamed.get());
    QuellarPtr<XMLTagInterface> found;
    EXPECT_EQ(tag->FindChild(found, StringOf(u"").get()), nullptr);
    EXPECT_EQ(tag->FindChild(found, nullptr), nullptr);
}

TEST_F(XmlTagTest, TextIsTheFirstTextChild)
{
    const auto tag = Parse("<a>one<b/>two</a>");
    ASSERT_TRUE(tag);
    UStringPtr text;
    EXPECT_EQ(TextOf(tag->GetText(text)), u"one");
    // The new text takes the place of "one" at index 0. Setting null then removes that first text,
    // so "two" becomes the text of the element and the count falls from 3 to 2.
    EXPECT_EQ(tag->SetText(StringOf(u"new").get()), 0);
    EXPECT_EQ(TextOfChild(ChildrenOf(*tag)[0]), u"new");
    EXPECT_EQ(tag->SetText(nullptr), 0);
    EXPECT_EQ(TextOf(tag->GetText(text)), u"two");
    EXPECT_EQ(tag->Count(), 2);

    const auto elementsOnly = Parse("<a><b/></a>");
    // With no text child, null changes nothing and still gives 0, while a new text goes to the
    // end, behind b.
    EXPECT_EQ(elementsOnly->SetText(nullptr), 0);
    EXPECT_EQ(elementsOnly->SetText(StringOf(u"after").get()), 0);
    const auto children = ChildrenOf(*elementsOnly);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(TextOfChild(children[1]), u"after");
}

TEST_F(XmlTagTest, EnumerateChildTagsStepsOverTexts)
{
    auto tag = Parse("<a>x<b/>y<c/>z</a>");
    ASSERT_TRUE(tag);
    QuellarPtr<BidirectionalEnumeratorInterface> walker;
    ASSERT_TRUE(tag->EnumerateChildTags(walker));
    std::u16string names;
    while (walker->MoveNext()) {
        InterfaceView* child = nullptr;
        names += NameOf(*QueryAs<XMLTagInterface>(walker->Current(child)));
    }
    EXPECT_EQ(names, u"bc");
    // The two moves report differently: MoveNext gives 0 at the end, whereas MovePrev gives 0 for
    // success and a negative code once there is nothing before. After the end, the first step back
    // lands on c, the next on b, and the third fails.
    EXPECT_EQ(walker->MovePrev(), 0);
    InterfaceView* last = nullptr;
    EXPECT_EQ(NameOf(*QueryAs<XMLTagInterface>(walker->Current(last))), u"c");
    EXPECT_EQ(walker->MovePrev(), 0);
    EXPECT_LT(walker->MovePrev(), 0);
    EXPECT_EQ(walker->Reset(), 0);

    tag = Parse("<a>only text</a>");
    // The same pointer is handed in again and receives the walker of the new tag, which has no
    // element to stop at.
    tag->EnumerateChildTags(walker);
    EXPECT_EQ(walker->MoveNext(), 0);
}

TEST_F(XmlTagTest, CloneKeepsTextsAndElementsInOrder)
{
    const auto tag = Parse("<a k='v'>x<b m='n'>inner</b>y</a>");
    ASSERT_TRUE(tag);
    tag->SetCaseSensitive(0);
    // Both values of the flag must give a full copy, children included. The look-up of "K" shows
    // that the case setting is copied as well.
    for (const int32_t deep : { 0, 1 }) {
        QuellarPtr<> made;
        const auto copy = QueryAs<XMLTagInterface>(tag->Clone(made, deep));
        ASSERT_TRUE(copy);
        EXPECT_EQ(Written(*copy), Written(*tag));
        EXPECT_EQ(AttributeOf(*copy, u"K"), u"v");
        // The copy is its own: changes stay on one side.
        copy->SetAttribute(u"k", StringOf(u"changed").get());
        copy->Add(NewTag(u"extra").get());
        EXPECT_EQ(AttributeOf(*tag, u"k"), u"v");
        // Still x, b and y: the second round depends on the first having left the original alone.
        EXPECT_EQ(tag->Count(), 3);
    }
    // The first view's Clone is the element's.
    QuellarPtr<> viaList;
    // Cloning through the list view must still yield an element, not a bare list of children.
    QueryAs<QuellarSmartList>(tag)->Clone(viaList, 0);
    EXPECT_TRUE(QueryAs<XMLTagInterface>(viaList));
}

TEST_F(XmlTagTest, ManyAttributesLoadSaveCloneAndReload)
{
    constexpr int kCount = 100000;
    std::string document = "<a";
    for (int i = 0; i < kCount; ++i)
        document += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
    // Repeats a name already there, so the total stays at kCount, and the new value must appear
    // with n5 still at index 5.
    document += " n5='again'/>";
    // The clock starts after the document text is built, so it covers the two parses, the copy,
    // the save and the look-ups.
    const auto start = std::chrono::steady_clock::now();
    const auto tag = Parse(document);
    ASSERT_TRUE(tag);
    QuellarPtr<> made;
    const auto copy = QueryAs<XMLTagInterface>(tag->Clone(made, 1));
    ASSERT_TRUE(copy);
    const auto back = Parse(SaveBytes(*copy));
    ASSERT_TRUE(back);
    int found = 0;
    for (int i = 0; i < kCount; ++i) {
        const std::u16string name = u"n" + DecodeCodePage0(std::to_string(i));
        found += back->GetAttribute(name.c_str(), -1) != nullptr;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(found, kCount);
    QuellarPtr<QuellarSmartArray> names;
    ASSERT_EQ(back->GetAttributeNames(names)->Count(), kCount);
    for (const int i : { 0, 5, 4321, kCount - 1 }) {
        QuellarPtr<> name;
        EXPECT_EQ(TextOf(static_cast<QuellarUString*>(names->GetAt(name, i).get())), u"n" + DecodeCodePage0(std::to_string(i)));
    }
    EXPECT_EQ(AttributeOf(*back, u"n5"), u"again");
    // A hang guard, not a speed figure: look-ups that scan every name took many minutes here,
    // while a sanitizer build beside a full load takes under a minute.
    EXPECT_LT(elapsed, std::chrono::seconds(120));
}

TEST_F(XmlTagTest, LookUpsAmongManyAttributesFindWhatAScanFinds)
{
    const auto key = [](int i) { return u"k" + DecodeCodePage0(std::to_string(i)); };
    const auto tag = NewTag(u"a");
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(tag->SetAttribute(key(i).c_str(), StringOf(DecodeCodePage0(std::to_string(i))).get()), 5);
    // Code 4 and the name still at index 7 show that the look-up found the old entry and did not
    // append another.
    EXPECT_EQ(tag->SetAttribute(u"k7", StringOf(u"again").get()), 4);
    QuellarPtr<QuellarSmartArray> names;
    QuellarPtr<> seventh;
    EXPECT_EQ(TextOf(static_cast<QuellarUString*>(tag->GetAttributeNames(names)->GetAt(seventh, 7).get())), u"k7");
    // Letting go of the array makes the following look-ups run with no outside holder of the
    // names; further down they also run while it is held.
    names = nullptr;
    EXPECT_EQ(AttributeOf(*tag, u"k7"), u"again");

    // A removal moves the later names down.
    EXPECT_EQ(tag->RemoveAttribute(StringOf(u"k3").get()), 0);
    EXPECT_EQ(tag->GetAttribute(u"k3", -1), nullptr);
    EXPECT_EQ(AttributeOf(*tag, u"k39"), u"39");
    // After k3 is gone, k39 sits at index 38. A look-up with the old position would miss it or
    // change a neighbour, and a miss would give 5 and a count of 40.
    EXPECT_EQ(tag->SetAttribute(u"k39", StringOf(u"last").get()), 4);
    EXPECT_EQ(tag->GetAttributeNames(names)->Count(), 39);

    // Changes made through the names array while it is held, and after, are seen.
    EXPECT_EQ(AttributeOf(*tag, u"k0"), u"0");
    // The array is the tag's own list of names: writing index 0 renames the attribute, and its
    // value "0" stays with that position.
    ASSERT_EQ(names->SetAt(0, StringOf(u"renamed").get()), 0);
    EXPECT_EQ(AttributeOf(*tag, u"renamed"), u"0");
    EXPECT_EQ(tag->GetAttribute(u"k0", -1), nullptr);
    names = nullptr;
    EXPECT_EQ(AttributeOf(*tag, u"renamed"), u"0");

    // Two names equal without regard to case: the first one wins, as in a scan.
    EXPECT_EQ(tag->SetAttribute(u"K10", StringOf(u"upper").get()), 5);
    EXPECT_EQ(tag->SetCaseSensitive(0), 0);
    EXPECT_EQ(AttributeOf(*tag, u"K10"), u"10");
    EXPECT_EQ(TextOf(tag->GetAttribute(StringOf(u"k10").get())), u"10");
    EXPECT_EQ(tag->SetCaseSensitive(1), 0);
    EXPECT_EQ(AttributeOf(*tag, u"K10"), u"upper");
}

TEST_F(XmlTagTest, GetBoolAttributeIsExactlyTrue)
{
    const auto tag = Parse("<a t='true' T='True' one='1' empty=''/>");
    ASSERT_TRUE(tag);
    // The default of 7 is neither 0 nor 1, so a result of 7 can only be the default. It is used
    // when the attribute is absent or the tag is null; a value that is present but not exactly
    // "true", even an empty one, gives 0.
    EXPECT_EQ(GetBoolAttribute(tag.get(), u"t", 7), 1);
    EXPECT_EQ(GetBoolAttribute(tag.get(), u"T", 7), 0);
    EXPECT_EQ(GetBoolAttribute(tag.get(), u"one", 7), 0);
    EXPECT_EQ(GetBoolAttribute(tag.get(), u"empty", 7), 0);
    EXPECT_EQ(GetBoolAttribute(tag.get(), u"absent", 7), 7);
    EXPECT_EQ(GetBoolAttribute(nullptr, u"t", 3), 3);
}

} // namespace
