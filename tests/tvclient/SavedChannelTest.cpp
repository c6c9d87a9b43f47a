/*
 * Checks how the application finds the remembered channel again and what it does with it. ShowRows
 * opens the list page and answers the model's request with two locations, a channel with a guide
 * and a link into the catalogue. The tests then write an id into a text property and let the
 * application look it up among the model's rows, to fill the header or to give a link or guide.
 * The last test lowers the state of the locations behind those rows.
 */
#include "tests/tvclient/PageFixture.h"

#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/service/ServiceInterfaces.h"

#include <gtest/gtest.h>

#include <string_view>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The application's look-ups of the remembered channel, over the rows the content model got from
// its loader while the list page was shown.
class SavedChannelTest : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        channel = Channel(u"tv");
        channel->name = u"First";
        channel->guide = Create<QuellarSmartArray>();
        // A link into the catalogue: its identifier stands where a channel has its streams.
        link = QuellarPtr<FakeModelLocation>(new FakeModelLocation(u"vod", u"Second", 1));
        link->playUrl = u"films/new";
        link->preview = Create<ImageSurfaceInterface>();
        link->preview->Create(4, 3, 0, nullptr, 0);
    }
    void TearDown() override
    {
        // Both locations, with the guide and picture they hold, are let go while the base fixture
        // is still up.
        channel = link = nullptr;
        PageFixture::TearDown();
    }

    // Shows the list page without a remembered channel and gives the model its rows.
    void ShowRows()
    {
        // The page has to be open before the reply, as the rows answer the request it makes. A
        // failed ASSERT leaves only this helper, not the test.
        StartWithBrowser(u"browser-list");
        app->SwitchScreen(TVScreen::List, 0, 1);
        Reply(492, LoaderRows({channel.get(), link.get()}).get());
        ASSERT_NE(model(), nullptr);
        ASSERT_EQ(ModelRows()->Count(), 2);
    }
    InterfaceView* model() const { return probe->model(); }
    QuellarPtr<QuellarSmartArray> ModelRows()
    {
        QuellarPtr<QuellarSmartArray> rows;
        TVBrowserModel::FromView(model())->GetRows(rows, false);
        return rows;
    }
    // Finds the row with the application's own search. The index is used unchecked, so the id has
    // to be one the model has.
    QuellarPtr<> ModelRow(std::u16string_view id)
    {
        const auto rows = ModelRows();
        QuellarPtr<> row;
        return rows->GetAt(row, app->FindLocationIndex(rows.get(), MakeUString(id).get()));
    }

    QuellarPtr<FakeModelLocation> channel, link;
};

TEST_F(SavedChannelTest, TheHeaderShowsTheRowGivenOrNothing)
{
    ShowRows();
    // The property's holder is gone on return, so the pointer serves only to compare addresses.
    const auto thumbnail = [&] {
        QuellarPtr<> picture;
        return app->GetProperty(picture, nullptr, MakeUString(u"thumbnail-main.image").get()).get();
    };
    EXPECT_EQ(app->ShowChannelHeader(ModelRow(u"vod").get(), model()), 0);
    EXPECT_EQ(Property(u"current-channel.text"), u"Second");
    EXPECT_EQ(thumbnail(), link->preview.get());
    // The location is asked for its picture on behalf of the model, whose host view is handed
    // over.
    EXPECT_EQ(link->previewHost, model()->QueryInterface(LocationHostInterface::kId));
    // A null row clears both the name and the picture.
    EXPECT_EQ(app->ShowChannelHeader(nullptr, model()), 0);
    EXPECT_EQ(Property(u"current-channel.text"), u"<null>");
    EXPECT_EQ(thumbnail(), nullptr);
}

TEST_F(SavedChannelTest, TheSavedChannelIsShownOnlyWhenTheModelHasIt)
{
    ShowRows();
    SetText(u"locationID", u"vod");
    EXPECT_EQ(app->ShowSavedChannel(model()), 0);
    EXPECT_EQ(Property(u"current-channel.text"), u"Second");
    // An id no row has leaves the header as it was; so does no model at all.
    SetText(u"locationID", u"gone");
    EXPECT_EQ(app->ShowSavedChannel(model()), 0);
    SetText(u"locationID", u"tv");
    EXPECT_EQ(app->ShowSavedChannel(nullptr), 0);
    EXPECT_EQ(Property(u"current-channel.text"), u"Second");
}

TEST_F(SavedChannelTest, TheSavedLocationGivesItsLinkOrItsGuide)
{
    ShowRows();
    // A channel gives its guide and no link, a catalogue link the reverse, and an unknown id
    // neither.
    struct Case {
        const char16_t* saved;
        const char16_t* urls;
        bool guide;
    } cases[] = {{u"tv", u"<null>", true}, {u"vod", u"films/new", false}, {u"gone", u"<null>", false}};
    for (const Case& c : cases) {
        SetText(u"locationID", c.saved);
        UStringPtr urls;
        app->GetSavedLocationURLs(urls);
        EXPECT_EQ(urls ? std::u16string(TextOf(urls.get())) : u"<null>", c.urls) << (&c - cases);
        QuellarPtr<> guide;
        // A null name stands for locationID, the property set above.
        app->GetSavedLocationObject(guide, nullptr);
        EXPECT_EQ(guide.get(), c.guide ? channel->guide.get() : nullptr);
    }
    // The guide of a location another property names.
    SetText(u"locationID2", u"tv");
    QuellarPtr<> guide;
    EXPECT_EQ(app->GetSavedLocationObject(guide, MakeUString(u"locationID2").get()).get(), channel->guide.get());
}

TEST_F(SavedChannelTest, ResettingTheItemsLowersEveryLocationsState)
{
    ShowRows();
    channel->SetState(3);
    link->SetState(2);
    // Without a model there are no rows to go through, so the states stay.
    EXPECT_EQ(app->ResetItems(nullptr), 0);
    EXPECT_EQ(channel->GetState(), 3);
    EXPECT_EQ(app->ResetItems(model()), 0);
    EXPECT_EQ(channel->GetState(), 0);
    EXPECT_EQ(link->GetState(), 0);
}

} // namespace
