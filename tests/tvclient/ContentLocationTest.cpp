/*
 * Exercises the locations that turn a catalogue into a tree: a root gathering the services, the
 * services themselves and the children made from catalogue entries. Most tests write a catalogue
 * into the cache with StoreCatalogue and list it with Children, so no server is involved. Read
 * turns the text getters into comparable strings. The order matters: a catalogue must be stored
 * under the service's cache key before its children are listed, and storing it again is how a test
 * plays a changed catalogue.
 */
#include "tests/support/VirtualSlot.h"
#include "tests/tvclient/CatalogueFixture.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

// For failure messages. Each unit is cut to one byte, which keeps ASCII text intact and nothing
// else.
std::string Narrow(std::u16string_view text)
{
    return std::string(text.begin(), text.end());
}

class ContentLocationTest : public CatalogueFixture {
protected:
    void TearDown() override
    {
        service = nullptr;
        CatalogueFixture::TearDown();
    }

    // Stores a catalogue as a fresh cache record, as a download would have.
    static void StoreCatalogue(const char16_t* key, std::string_view xml)
    {
        // Clearing first makes a second store under the same key replace the catalogue instead of
        // adding another document to it. The timeout is set last and keeps the record fresh, so
        // the listing takes it from the cache.
        const auto settings = Create<ModuleSettingsInterface>();
        QuellarPtr<XMLTagInterface> record;
        ASSERT_TRUE(settings->GetRecord(record, key, 1, nullptr));
        record->Clear();
        record->Add(Document(xml).get());
        settings->SetTimeout(key, 600);
    }

    // Returns owning references, so the children outlive the enumerator and can be compared by
    // address later. No enumerator gives an empty list.
    std::vector<QuellarPtr<ContentLocationInterface>> Children(ContentLocationInterface& location)
    {
        QuellarPtr<EnumeratorInterface> children;
        location.GetSublocations(children, nullptr, 1, host.get());
        std::vector<QuellarPtr<ContentLocationInterface>> list;
        while (children && children->MoveNext()) {
            InterfaceView* current = nullptr;
            list.push_back(QueryAs<ContentLocationInterface>(children->Current(current)));
        }
        return list;
    }

    // Takes the getter as a member pointer, so one helper serves all text getters of this form.
    // "<null>" keeps a missing text apart from an empty one.
    static std::u16string Read(ContentLocationInterface& location, UStringPtr& (ContentLocationInterface::*slot)(UStringPtr&))
    {
        UStringPtr text;
        (location.*slot)(text);
        return text ? std::u16string(TextOf(text.get())) : u"<null>";
    }

    QuellarPtr<ContentLocationTVBase> service;
};

TEST_F(ContentLocationTest, SlotsKeepTheirPlaces)
{
    using C = ContentLocationInterface;
    // Pins the position of chosen virtual methods. A virtual method added or removed ahead of one
    // of them shifts every later number and fails here, so new methods cannot slip in between
    // unnoticed.
    ExpectSlots({ Slot("GetTypeName", &C::GetTypeName, 2), Slot("GetCacheKey", &C::GetCacheKey, 3),
        Slot("GetDescription", &C::GetDescription, 8), Slot("GetPictureStamp", &C::GetPictureStamp, 12),
        Slot("GetRowTemplate", &C::GetRowTemplate, 18), Slot("SetCatalogIdFrom", &C::SetCatalogIdFrom, 21),
        Slot("GetCatalogId", &C::GetCatalogId, 23), Slot("ExpandForNode", &C::ExpandForNode, 24),
        Slot("GetPreviewImage", &C::GetPreviewImage, 28), Slot("SetPreviewImage", &C::SetPreviewImage, 31),
        Slot("GetViewItems", &C::GetViewItems, 34), Slot("LoadPictures", &C::LoadPictures, 38),
        Slot("CancelLoadingFor", &C::CancelLoadingFor, 39), Slot("ResetPictures", &C::ResetPictures, 42),
        Slot("TakeUpdateCheck", &C::TakeUpdateCheck, 46), Slot("GetSublocations", &C::GetSublocations, 47),
        Slot("CancelLoading", &C::CancelLoading, 48), Slot("OnServiceReply", &C::OnServiceReply, 51),
        Slot("GetCaption", &C::GetCaption, 54), Slot("BuildRequestURLs", &C::BuildRequestURLs, 55),
        Slot("NewChild", &C::NewChild, 57), Slot("NeedsRefresh", &C::NeedsRefresh, 59),
        Slot("GetCandidateURLs", &C::GetCandidateURLs, 60) });
    using H = LocationHostInterface;
    ExpectSlots({ Slot("PostEvent", &H::PostEvent, 2), Slot("GetStockImage", &H::GetStockImage, 4),
        Slot("SetTextValue", &H::SetTextValue, 8), Slot("SetValue", &H::SetValue, 9), Slot("GetValue", &H::GetValue, 10) });
    using P = LocationPathInterface;
    ExpectSlots({ Slot("SetHost", &P::SetHost, 2), Slot("GetPath", &P::GetPath, 4), Slot("PopHidden", &P::PopHidden, 8),
        Slot("Push", &P::Push, 10) });
    EXPECT_EQ(VirtualSlot(&CatalogueUpdateCheckInterface::GetChanges), 2u);
}

TEST_F(ContentLocationTest, CastDirectivesChangeWhatAChildPlays)
{
    struct Case {
        const char16_t* cast;
        const char16_t* playUrl;
        int32_t kind;
        int32_t clickPlay;
    } cases[] = {
        { u"{vod:xttpt://h/v}", u"xttpt://h/v?a=1", 2, 2 },
        { u"{other}{vod:http://h/v}rest", u"http://h/v?a=1", 2, 2 },
        { u"{catalog:12}", u"12", 1, 0 },
        { u"{vod:file:///etc/passwd}", u"xttpt://h/p?a=1", 2, 2 },
        { u"{vod:xttpt://h/v", u"xttpt://h/p?a=1", 2, 2 },
        { u"plain", u"xttpt://h/p?a=1", 2, 2 },
    };
    service = Service(0);
    for (const Case& c : cases) {
        // A new record in each round keeps one case's values out of the next.
        CatalogueNodeRecord record;
        record.kind = CatalogueNodeRecord::kChannel;
        record.playUrl = MakeUString(u"xttpt://h/p?a=1");
        record.cast = MakeUString(c.cast);
        QuellarPtr<ContentLocationInterface> child;
        ASSERT_TRUE(service->NewChild(child, &record));
        EXPECT_EQ(Read(*child, &ContentLocationInterface::GetPlayUrl), c.playUrl) << Narrow(c.cast);
        EXPECT_EQ(child->GetKind(), c.kind);
        EXPECT_EQ(child->GetClickAction(0), c.clickPlay);
        EXPECT_EQ(child->GetClickAction(5), c.clickPlay);
        // The cast text is kept whole, directives included, even where one of them changed the
        // address.
        EXPECT_EQ(Read(*child, &ContentLocationInterface::GetCast), c.cast);
    }
}

TEST_F(ContentLocationTest, ServiceLocationsNameThemselvesAndTheirRecords)
{
    service = Service(0);
    EXPECT_EQ(Read(*service, &ContentLocationInterface::GetId), u"tv2");
    EXPECT_EQ(Read(*service, &ContentLocationInterface::GetCacheKey), u"tv2");
    EXPECT_EQ(service->GetCapabilities(), 0x8u);
    const auto tv3 = Service(1);
    EXPECT_EQ(Read(*tv3, &ContentLocationInterface::GetCacheKey), u"tv3");
    // The catalogue id becomes part of the cache key, so two folders of one service do not
    // overwrite each other's record.
    tv3->SetCatalogId(MakeUString(u"12").get());
    EXPECT_EQ(Read(*tv3, &ContentLocationInterface::GetCacheKey), u"tv3/12");
    CatalogueNodeRecord record;
    // The id is a path with backslashes; its last part, 77, is what tv3 takes over below.
    record.fullId = MakeUString(u"tv2\\a\\77");
    QuellarPtr<ContentLocationInterface> child;
    service->NewChild(child, &record);
    tv3->SetCatalogIdFrom(child.get());
    EXPECT_EQ(Read(*tv3, &ContentLocationInterface::GetCatalogId), u"77");
    // A service's own id has no part below the service, so the call leaves the earlier 77 in
    // place.
    tv3->SetCatalogIdFrom(service.get());
    EXPECT_EQ(Read(*tv3, &ContentLocationInterface::GetCatalogId), u"77");
    // Both characters have a meaning in an address, so they must arrive escaped: "a&b#c" becomes
    // "a%26b%23c".
    tv3->SetCatalogId(MakeUString(u"a&b#c").get());
    // Overridden until the test ends, so that a setting from outside cannot decide the addresses
    // checked below.
    ScopedVariable demoHosts("QUELLAR_SERVICE_HOSTS", nullptr);
    QuellarPtr<QuellarSmartArray> urls;
    ASSERT_TRUE(tv3->BuildRequestURLs(urls));
    ASSERT_EQ(urls->Count(), 4);
    for (int32_t i = 0; i < 4; ++i) {
        QuellarPtr<> entry;
        const std::u16string text(TextOf(QueryAs<QuellarUString>(urls->GetAt(entry, i)).get()));
        // The prefix stops within the port number, so the four addresses may differ in the rest of
        // it.
        EXPECT_TRUE(text.starts_with(u"http://127.0.0.1:1808")) << Narrow(text);
        EXPECT_NE(text.find(u"/catalog/index?deviceclass="), std::u16string::npos) << Narrow(text);
        EXPECT_TRUE(text.ends_with(u"&id=a%26b%23c")) << Narrow(text);
    }

    QuellarPtr<BankInterface> pictures;
    QuellarPtr<BankInterface> defines;
    service->SetExtraPictures(Create<BankInterface>().get());
    StoreCatalogue(u"tv2", R"(<channels><descriptor><skin name="item"/></descriptor><channel id="1"><name>A</name></channel></channels>)");
    // Called for its effect: listing the children loads the descriptor that the row templates come
    // from.
    Children(*service);
    QuellarPtr<XMLTagInterface> row;
    // No template exists for 7, yet pictures and defines are filled in all the same. The call for
    // 3 shows that both outputs may be left out.
    EXPECT_FALSE(service->GetRowTemplate(row, 7, &pictures, &defines));
    EXPECT_TRUE(pictures);
    EXPECT_TRUE(defines);
    EXPECT_TRUE(service->GetRowTemplate(row, 3, nullptr, nullptr));
    // A single line means the catalogue was loaded once, and from the cache.
    EXPECT_EQ(LoggedWith({ u"Playlist: " }), std::vector<std::u16string> { u"Playlist: Got from cache" });
}

TEST_F(ContentLocationTest, UnchangedChildrenKeepTheirObjects)
{
    service = Service(0);
    StoreCatalogue(u"tv2", R"(<channels><channel id="1"><name>A</name><logo>http://h/1.png</logo></channel>)"
                           R"(<channel id="2"><name>B</name><logo>http://h/2.png</logo></channel></channels>)");
    const auto first = Children(*service);
    ASSERT_EQ(first.size(), 2u);
    // The logo of the second channel alone differs, so the first child must be the same object and
    // the second a new one. The list in first still holds the old children, so a new object cannot
    // turn up at an old address.
    StoreCatalogue(u"tv2", R"(<channels><channel id="1"><name>A</name><logo>http://h/1.png</logo></channel>)"
                           R"(<channel id="2"><name>B</name><logo>http://h/2b.png</logo></channel></channels>)");
    const auto second = Children(*service);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].get(), first[0].get());
    EXPECT_NE(second[1].get(), first[1].get());
    EXPECT_EQ(Read(*second[1], &ContentLocationInterface::GetId), u"tv2\\2");

    QuellarPtr<> check;
    service->TakeUpdateCheck(check);
    EXPECT_TRUE(QueryAs<CatalogueUpdateCheckInterface>(check));
    QuellarPtr<> again;
    // The check is handed over once; a second request finds none until the next listing.
    EXPECT_FALSE(service->TakeUpdateCheck(again));
    QuellarPtr<QuellarSmartArray> changes;
    EXPECT_FALSE(QueryAs<CatalogueUpdateCheckInterface>(check)->GetChanges(changes));
    // While the record is there, GetChanges reports nothing. With the record gone it succeeds with
    // an empty list, which is how an aged catalogue differs from one with changes.
    Create<ModuleSettingsInterface>()->Remove(u"tv2");
    ASSERT_TRUE(QueryAs<CatalogueUpdateCheckInterface>(check)->GetChanges(changes));
    EXPECT_EQ(changes->Count(), 0);
}

TEST_F(ContentLocationTest, TheRootGathersTheServicesAndKeepsThePath)
{
    const auto made = Create<LocationPathInterface>();
    ASSERT_TRUE(made);
    const auto root = QueryAs<ContentLocationInterface>(made);
    EXPECT_EQ(Read(*root, &ContentLocationInterface::GetName), u"MyPlaces");
    const auto services = Children(*root);
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(std::u16string(services[0]->GetTypeName()), u"tv2");
    EXPECT_EQ(std::u16string(services[1]->GetTypeName()), u"tv3");
    // Listing the root again yields the same service objects, which the address comparisons
    // further down rely on.
    EXPECT_EQ(Children(*root)[1].get(), services[1].get());

    QuellarPtr<ContentLocationInterface> current;
    EXPECT_EQ(made->GetCurrent(current).get(), root.get());
    // The root cannot be popped; the path never gets shorter than one entry.
    EXPECT_EQ(made->Pop(), -1);
    made->Push(services[0].get());
    made->Push(services[1].get());
    QuellarPtr<QuellarSmartArray> path;
    ASSERT_TRUE(made->GetPath(path));
    EXPECT_EQ(path->Count(), 3);
    EXPECT_EQ(made->GetCurrent(current).get(), services[1].get());

    made->SetHost(host.get());
    StoreCatalogue(u"tv3", R"(<channels><folder id="a"><name>A</name></folder><folder id="b"><name>B</name></folder></channels>)");
    // The second argument names the service that may be opened. With one that does not match, the
    // call fails and the path keeps its three entries.
    EXPECT_EQ(made->OpenPath(MakeUString(u"\\tv3\\b").get(), MakeUString(u"nothing").get()), -1);
    EXPECT_EQ(made->GetPath(path)->Count(), 3);
    EXPECT_EQ(made->OpenPath(MakeUString(u"\\tv3\\b").get(), MakeUString(u"tv3").get()), 0);
    made->GetPath(path);
    // Root, tv3 and folder b make three again, the same count as before, so it is the id on the
    // next line that proves the path was replaced.
    ASSERT_EQ(path->Count(), 3);
    EXPECT_EQ(Read(*made->GetCurrent(current), &ContentLocationInterface::GetId), u"tv3\\b");
    // Going up from the folder reaches the very service object the root listed, not a second one
    // for tv3.
    EXPECT_EQ(made->Pop(), 0);
    EXPECT_EQ(made->GetCurrent(current).get(), services[1].get());
}

} // namespace
