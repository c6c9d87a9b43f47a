/*
 * Checks the record that describes one row of a browser: its slot numbers, the values it starts
 * with, how null arguments are treated and what a clone takes over. Records are made through the
 * class registry, so the fixture has to register the UI classes first. Getters for objects and
 * texts fill a pointer passed by the caller and return it, which lets the tests compare identity
 * as well as content.
 */
#include "kernel/object/ClassInfo.h"
#include "tests/services/XmlFixture.h"
#include "tests/support/FakeContentLocation.h"
#include "tests/support/TestControls.h"
#include "tests/support/VirtualSlot.h"
#include "ui/UiClasses.h"
#include "ui/interfaces/BrowserInterfaces.h"
#include "ui/interfaces/ContentLocationInterface.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

class BrowserItemTest : public XmlFixture {
protected:
    // The UI classes are added to those of the XML fixture before initialization. Without them
    // Create would find no class for the record.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        XmlFixture::BeforeInitialize(registry);
        RegisterUiClasses(registry);
    }
};

// The TV client calls the record by these numbers.
TEST(BrowserInterfaceSlots, RecordBrowserAndListenerKeepTheirNumbers)
{
    using R = BrowserItemInterface;
    using B = BrowserInterface;
    // The numbers count within each interface, so 2 appears three times, for the record, the
    // browser and the listener. Slots that are not listed are covered in part as well, since a
    // method added between two listed ones moves the later one.
    ExpectSlots({Slot("SetKind", &R::SetKind, 2), Slot("SetThumbnail", &R::SetThumbnail, 4),
        Slot("SetThumbnail2", &R::SetThumbnail2, 5), Slot("SetMainText", &R::SetMainText, 7),
        Slot("SetText2", &R::SetText2, 9), Slot("SetFlags", &R::SetFlags, 11), Slot("SetGroup", &R::SetGroup, 12),
        Slot("SetOwnView", &R::SetOwnView, 13), Slot("SetProgress", &R::SetProgress, 14),
        Slot("SetLocation", &R::SetLocation, 19), Slot("GetLocation", &R::GetLocation, 20),
        Slot("SetColors", &R::SetColors, 21), Slot("GetKind", &R::GetKind, 23),
        Slot("GetThumbnail3", &R::GetThumbnail3, 27), Slot("GetFlags", &R::GetFlags, 31),
        Slot("GetOwnView", &R::GetOwnView, 35), Slot("GetGroup", &R::GetGroup, 39), Slot("Clone", &R::Clone, 40),
        Slot("IsServiceListener", &B::IsServiceListener, 2), Slot("RefreshItem", &B::RefreshItem, 4),
        Slot("GetItems", &B::GetItems, 6), Slot("SetItems", &B::SetItems, 7), Slot("SetListener", &B::SetListener, 8),
        Slot("Reset", &B::Reset, 9), Slot("StopScrolling", &B::StopScrolling, 11),
        Slot("SetTemplate", &B::SetTemplate, 12), Slot("OnItemAction", &BrowserListener::OnItemAction, 2),
        Slot("OnListCommand", &BrowserListener::OnListCommand, 3)});
}

TEST_F(BrowserItemTest, ANewRecordIsAnItemWithoutProgressGroupOrColours)
{
    const auto record = Create<BrowserItemInterface>();
    ASSERT_TRUE(record);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(record)->GetClassName(), "QuellarMobileBrowserItem");
    EXPECT_EQ(record->GetKind(), 1);
    EXPECT_EQ(record->GetFlags(), 0);
    EXPECT_EQ(record->GetGroup(), -1);
    // Starts at 0, so that the value found below must come from the call. A record without
    // progress reports -65536, which keeps it apart from a progress of 0.
    int32_t progress = 0;
    EXPECT_EQ(record->GetProgress(&progress), 0);
    EXPECT_EQ(progress, -65536);
    // An unset colour has alpha 0 with all other bits set. The array starts at zero, so this
    // differs from a call that writes nothing.
    uint32_t colors[3] = {};
    record->GetColors(&colors[0], &colors[1], &colors[2]);
    EXPECT_EQ(colors[0], 0xFFFFFFu);
    EXPECT_EQ(colors[1], 0xFFFFFFu);
    EXPECT_EQ(colors[2], 0xFFFFFFu);
    // The three times are joined with a bitwise or, which is 0 just when each of them is 0.
    EXPECT_EQ(record->GetTime1() | record->GetTime2() | record->GetTime3(), 0);
    QuellarPtr<QuellarUString> text;
    EXPECT_FALSE(record->GetMainText(text));
    QuellarPtr<ContentLocationInterface> location;
    EXPECT_FALSE(record->GetLocation(location));
    // With a null pointer there is nothing to read or write, and both calls answer -13 instead of
    // failing.
    EXPECT_EQ(record->SetProgress(nullptr), -13);
    EXPECT_EQ(record->GetProgress(nullptr), -13);
}

TEST_F(BrowserItemTest, AColourPassedAsNullIsLeftAlone)
{
    const auto record = Create<BrowserItemInterface>();
    const uint32_t red = 0xFFFF0000u;
    const uint32_t blue = 0xFF0000FFu;
    // The order is main text, text 1, text 2. The null in the middle leaves text 1 at its starting
    // value, which the last check reads back.
    record->SetColors(&red, nullptr, &blue);
    uint32_t main = 0;
    uint32_t text2 = 0;
    // Null works in the same way for reading: a colour the caller does not want is passed over.
    record->GetColors(&main, nullptr, &text2);
    EXPECT_EQ(main, red);
    EXPECT_EQ(text2, blue);
    uint32_t text1 = 0;
    record->GetColors(nullptr, &text1, nullptr);
    EXPECT_EQ(text1, 0xFFFFFFu);
}

TEST_F(BrowserItemTest, ACloneKeepsTheValuesButNotTheLocationOwnViewOrFurtherThumbnails)
{
    const auto record = Create<BrowserItemInterface>();
    const auto thumbnail = Create<ImageSurfaceInterface>();
    const auto thumbnail2 = Create<ImageSurfaceInterface>();
    const auto thumbnail3 = Create<ImageSurfaceInterface>();
    const auto attachment = Create<QuellarSmartArray>();
    const auto data = Create<QuellarSmartArray>();
    const QuellarPtr<FakeContentLocation> location(new FakeContentLocation);
    auto ownView = MakeControl<TestElement>();
    // The values from here on differ from those of a new record, so that a value the clone forgets
    // shows up as a default.
    const int32_t progress = 32768;
    // The third colour also has alpha 0 but differs from the unset colour in its last bit, so a
    // clone that fell back to the default would be noticed.
    const uint32_t colors[3] = {0xFF102030u, 0xFF405060u, 0x00FFFFFEu};
    record->SetKind(6);
    record->SetThumbnail(thumbnail.get());
    record->SetThumbnail2(thumbnail2.get());
    record->SetThumbnail3(thumbnail3.get());
    record->SetMainText(StringOf(u"main").get());
    record->SetText1(StringOf(u"one").get());
    record->SetText2(StringOf(u"two").get());
    record->SetThumbnailMode(StringOf(u"fit").get());
    record->SetFlags(8 | 16);
    record->SetGroup(5);
    record->SetOwnView(ownView.view());
    record->SetProgress(&progress);
    record->SetTime1(1);
    record->SetTime2(-2);
    // Needs more than 32 bits, so a copy through a narrower type would lose it.
    record->SetTime3(int64_t{1} << 40);
    record->SetAttachment(attachment.get());
    record->SetData(data.get());
    record->SetLocation(location.get());
    record->SetColors(&colors[0], &colors[1], &colors[2]);

    QuellarPtr<BrowserItemInterface> copy;
    ASSERT_TRUE(record->Clone(copy));
    ASSERT_NE(copy.get(), record.get());
    EXPECT_EQ(copy->GetKind(), 6);
    QuellarPtr<ImageSurfaceInterface> image;
    // The clone refers to the same image object and makes no copy of the picture.
    EXPECT_EQ(copy->GetThumbnail(image).get(), thumbnail.get());
    // The variable still holds the first thumbnail here, so these checks also show that a getter
    // clears the caller's pointer when it has nothing to give.
    EXPECT_FALSE(copy->GetThumbnail2(image));
    EXPECT_FALSE(copy->GetThumbnail3(image));
    QuellarPtr<QuellarUString> text;
    EXPECT_EQ(TextOf(copy->GetMainText(text)), u"main");
    EXPECT_EQ(TextOf(copy->GetText1(text)), u"one");
    EXPECT_EQ(TextOf(copy->GetText2(text)), u"two");
    EXPECT_EQ(TextOf(copy->GetThumbnailMode(text)), u"fit");
    // The flags 8 and 16 together make 24.
    EXPECT_EQ(copy->GetFlags(), 24);
    EXPECT_EQ(copy->GetGroup(), 5);
    int32_t copiedProgress = 0;
    copy->GetProgress(&copiedProgress);
    EXPECT_EQ(copiedProgress, 32768);
    EXPECT_EQ(copy->GetTime1(), 1);
    EXPECT_EQ(copy->GetTime2(), -2);
    EXPECT_EQ(copy->GetTime3(), int64_t{1} << 40);
    QuellarPtr<> object;
    // The attachment and the data are shared between both records. The pointers are compared as
    // InterfaceView, the type the getter returns.
    EXPECT_EQ(copy->GetAttachment(object).get(), static_cast<InterfaceView*>(attachment.get()));
    EXPECT_EQ(copy->GetData(object).get(), static_cast<InterfaceView*>(data.get()));
    uint32_t copied[3] = {};
    copy->GetColors(&copied[0], &copied[1], &copied[2]);
    EXPECT_EQ(copied[0], colors[0]);
    EXPECT_EQ(copied[1], colors[1]);
    EXPECT_EQ(copied[2], colors[2]);
    QuellarPtr<ContentLocationInterface> copiedLocation;
    // Code that clones a record has to set the location and the own view itself if the copy needs
    // them.
    EXPECT_FALSE(copy->GetLocation(copiedLocation));
    QuellarPtr<ControlInterface> copiedView;
    EXPECT_FALSE(copy->GetOwnView(copiedView));

    QuellarPtr<ContentLocationInterface> kept;
    EXPECT_EQ(record->GetLocation(kept).get(), location.get()) << "the source keeps what the copy leaves out";
    EXPECT_EQ(record->GetOwnView(copiedView).get(), ownView.view());
}

} // namespace
