/*
 * Checks how a playlist links its items, how one playlist is spliced into another, and how URLs
 * become items. The helpers build items, arrays and playlists; Chain then walks a playlist through
 * GetFirstItem and GetNextItem and returns raw pointers, which the tests compare by identity.
 * Those pointers do not own anything, so a test keeps its items in variables until the comparison
 * is done. The same items are often put into several playlists, which works because a successor
 * belongs to the playlist, not to the item.
 */
#include "kernel/value/BoxedValues.h"
#include "media/playlist/TryPlaylist.h"
#include "tests/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

using ItemPtr = QuellarPtr<TryPlaylistItemInterface>;

class PlaylistTest : public MediaFixture {
protected:
    ItemPtr NewItem()
    {
        auto item = Create<TryPlaylistItemInterface>();
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and will not
        // compile in a function that returns one.
        EXPECT_TRUE(item);
        return item;
    }

    QuellarPtr<QuellarSmartArray> ArrayOf(std::initializer_list<InterfaceView*> elements)
    {
        auto array = Create<QuellarSmartArray>();
        for (InterfaceView* element : elements)
            array->Add(element);
        return array;
    }

    QuellarPtr<TryPlaylistInterface> PlaylistOf(std::initializer_list<InterfaceView*> items, uint8_t loop)
    {
        auto playlist = Create<TryPlaylistInterface>();
        auto list = ArrayOf(items);
        // The local array is released on return, so the playlist has to manage without the
        // caller's reference. The flag decides whether the last item is followed by the first.
        playlist->SetItems(nullptr, list.get(), loop);
        return playlist;
    }

    // The chain from the first item, at most `limit` steps.
    std::vector<TryPlaylistItemInterface*> Chain(TryPlaylistInterface& playlist, int limit = 10)
    {
        std::vector<TryPlaylistItemInterface*> chain;
        ItemPtr item;
        playlist.GetFirstItem(item);
        // The limit ends the walk on a looping playlist, which has no last item: x and y in a loop
        // with a limit of 4 give x, y, x, y.
        while (item && limit-- > 0) {
            chain.push_back(item.get());
            // A separate pointer receives the successor, so the current item stays held while
            // GetNextItem works from it.
            ItemPtr next;
            playlist.GetNextItem(next, item.get());
            item = std::move(next);
        }
        return chain;
    }

    ItemPtr Next(TryPlaylistInterface& playlist, TryPlaylistItemInterface* item)
    {
        ItemPtr next;
        playlist.GetNextItem(next, item);
        return next;
    }
};

TEST_F(PlaylistTest, OneItemLoopsOnlyWhenAsked)
{
    auto item = NewItem();
    auto once = PlaylistOf({item.get()}, 0);
    EXPECT_FALSE(Next(*once, item.get()));
    auto looping = PlaylistOf({item.get()}, 1);
    // In a loop of one, the item is its own successor.
    EXPECT_EQ(Next(*looping, item.get()).get(), item.get());

    auto empty = PlaylistOf({}, 0);
    ItemPtr first;
    EXPECT_FALSE(empty->GetFirstItem(first));
    EXPECT_FALSE(Next(*empty, item.get()));
    // An item the playlist does not hold has no successor, even though this one is as valid as any
    // other. A playlist that is empty or was never given items answers the same.
    EXPECT_FALSE(Next(*once, NewItem().get())) << "an item of another playlist";
    auto unset = Create<TryPlaylistInterface>();
    EXPECT_FALSE(Next(*unset, item.get()));
}

TEST_F(PlaylistTest, ReplaceFirstItemByPlaylist)
{
    auto x = NewItem();
    auto y = NewItem();
    auto a = NewItem();
    auto b = NewItem();
    auto list = ArrayOf({x.get(), y.get()});
    auto playlist = Create<TryPlaylistInterface>();
    playlist->SetItems(nullptr, list.get(), 0);
    auto other = PlaylistOf({a.get(), b.get()}, 0);

    ItemPtr result;
    playlist->ReplaceItem(result, other.get(), x.get());
    // The result is the first item put in, so a caller can go on from there.
    EXPECT_EQ(result.get(), a.get());
    EXPECT_EQ(Chain(*playlist), (std::vector<TryPlaylistItemInterface*> {a.get(), b.get(), y.get()}));
    // a and b are now in both playlists: b leads to y in one and ends the other. This is why the
    // links cannot be stored in the items.
    EXPECT_EQ(Chain(*other), (std::vector<TryPlaylistItemInterface*> {a.get(), b.get()})) << "other is unchanged";
    QuellarPtr<QuellarSmartArray> items;
    playlist->GetItems(items);
    // The splice changes the chain and not the list given to SetItems, so after a replacement
    // GetItems and the chain no longer agree: two items in the one, three in the other.
    EXPECT_EQ(items.get(), list.get());
    EXPECT_EQ(items->Count(), 2);
}

TEST_F(PlaylistTest, ReplaceByEmptyPlaylistUnlinks)
{
    auto x = NewItem();
    auto y = NewItem();
    auto z = NewItem();
    auto empty = PlaylistOf({}, 0);
    struct Case {
        TryPlaylistItemInterface* replaced;
        uint8_t loop;
        TryPlaylistItemInterface* result;
        std::vector<TryPlaylistItemInterface*> chain;
    };
    // With nothing to insert, the result is the item after the removed one. For the last item z
    // that is null in a plain playlist, but x in a looping one, whose chain then runs x, y, x, y.
    const Case cases[] = {
        {y.get(), 0, z.get(), {x.get(), z.get()}},
        {x.get(), 0, y.get(), {y.get(), z.get()}},
        {z.get(), 0, nullptr, {x.get(), y.get()}},
        {z.get(), 1, x.get(), {x.get(), y.get(), x.get(), y.get()}},
    };
    for (const Case& c : cases) {
        // A new playlist for each case, because the previous replacement changed the chain; the
        // items themselves can be used again.
        auto playlist = PlaylistOf({x.get(), y.get(), z.get()}, c.loop);
        ItemPtr result;
        playlist->ReplaceItem(result, empty.get(), c.replaced);
        EXPECT_EQ(result.get(), c.result);
        EXPECT_EQ(Chain(*playlist, 4), c.chain);
    }
}

TEST_F(PlaylistTest, ReplacingAnItemOutsideTheChainChangesNothing)
{
    auto x = NewItem();
    auto y = NewItem();
    auto stranger = NewItem();
    auto other = PlaylistOf({NewItem().get()}, 0);
    for (uint8_t loop : {0, 1}) {
        auto playlist = PlaylistOf({x.get(), y.get()}, loop);
        // Six steps go round the loop of two three times, so a break in the link back to the start
        // would show as well.
        const auto before = Chain(*playlist, 6);
        ItemPtr result;
        playlist->ReplaceItem(result, other.get(), stranger.get());
        EXPECT_FALSE(result);
        EXPECT_EQ(Chain(*playlist, 6), before);
        // A null playlist is not the same as an empty one: an empty one removes x, while null
        // leaves the chain alone.
        playlist->ReplaceItem(result, nullptr, x.get());
        EXPECT_FALSE(result);
        EXPECT_EQ(Chain(*playlist, 6), before);
    }
}

TEST_F(PlaylistTest, LoopingPlaylistsSplicedIn)
{
    auto x = NewItem();
    auto y = NewItem();
    auto a = NewItem();
    auto b = NewItem();
    // A looping other: the copy stops where its chain comes back, and b is followed by y.
    auto other = PlaylistOf({a.get(), b.get()}, 1);
    auto playlist = PlaylistOf({x.get(), y.get()}, 0);
    ItemPtr result;
    playlist->ReplaceItem(result, other.get(), x.get());
    EXPECT_EQ(result.get(), a.get());
    EXPECT_EQ(Chain(*playlist), (std::vector<TryPlaylistItemInterface*> {a.get(), b.get(), y.get()}));

    // The last item of a looping playlist: the loop runs on through the inserted items.
    auto c = NewItem();
    auto tail = PlaylistOf({c.get()}, 0);
    auto looping = PlaylistOf({x.get(), y.get()}, 1);
    // The result still holds a from the first splice and must be overwritten. y is gone, c follows
    // x, and c leads back to x, so four steps give x, c, x, c.
    looping->ReplaceItem(result, tail.get(), y.get());
    EXPECT_EQ(result.get(), c.get());
    EXPECT_EQ(Chain(*looping, 4), (std::vector<TryPlaylistItemInterface*> {x.get(), c.get(), x.get(), c.get()}));
}

TEST_F(PlaylistTest, URLsMakeOneItem)
{
    // Boxed integers stand in for URLs, as the test compares nothing but which object comes back.
    auto first = Create<QuellarInt>();
    auto second = Create<QuellarInt>();
    auto urls = ArrayOf({first.get(), second.get()});
    auto playlist = Create<TryPlaylistInterface>();
    // Two URLs make one item, not two: the whole list becomes the item's single set, and its first
    // entry serves as both name and current URL.
    playlist->SetURLs(urls.get());
    QuellarPtr<> name;
    EXPECT_EQ(playlist->GetName(name).get(), static_cast<InterfaceView*>(first.get()));
    ItemPtr item;
    ASSERT_TRUE(playlist->GetFirstItem(item));
    EXPECT_FALSE(Next(*playlist, item.get()));
    QuellarPtr<QuellarSmartArray> sets;
    ASSERT_TRUE(item->GetURLSets(sets));
    ASSERT_EQ(sets->Count(), 1);
    QuellarPtr<> set;
    sets->GetAt(set, 0);
    EXPECT_EQ(set.get(), static_cast<InterfaceView*>(urls.get())) << "the list itself, shared";
    QuellarPtr<> current;
    EXPECT_EQ(item->GetCurrent(current).get(), static_cast<InterfaceView*>(first.get()));

    // Replaces the earlier contents: the first item now carries the second URL as its name.
    playlist->SetURL(second.get());
    ASSERT_TRUE(playlist->GetFirstItem(item));
    item->GetName(name);
    EXPECT_EQ(name.get(), static_cast<InterfaceView*>(second.get()));
}

TEST_F(PlaylistTest, ItemSetURLAddsOneURLSets)
{
    auto first = Create<QuellarInt>();
    auto second = Create<QuellarInt>();
    auto item = NewItem();
    // On an item each call adds a set of one URL and keeps the earlier ones in order, unlike
    // SetURL on the playlist. Name and current URL follow the latest call.
    item->SetURL(first.get());
    item->SetURL(second.get());
    QuellarPtr<QuellarSmartArray> sets;
    ASSERT_TRUE(item->GetURLSets(sets));
    ASSERT_EQ(sets->Count(), 2);
    for (int i = 0; i < 2; ++i) {
        QuellarPtr<> set;
        sets->GetAt(set, i);
        // Elements come back as plain views, so each must be asked for its array interface before
        // it can be counted.
        auto array = QueryAs<QuellarSmartArray>(set);
        ASSERT_TRUE(array);
        ASSERT_EQ(array->Count(), 1);
        QuellarPtr<> url;
        array->GetAt(url, 0);
        EXPECT_EQ(url.get(), static_cast<InterfaceView*>(i == 0 ? first.get() : second.get()));
    }
    QuellarPtr<> name;
    QuellarPtr<> current;
    EXPECT_EQ(item->GetName(name).get(), static_cast<InterfaceView*>(second.get()));
    EXPECT_EQ(item->GetCurrent(current).get(), static_cast<InterfaceView*>(second.get()));
}

TEST_F(PlaylistTest, ClassInformation)
{
    auto playlist = Create<TryPlaylistInterface>();
    auto item = NewItem();
    auto playlistInfo = QueryAs<ClassInfoInterface>(playlist);
    auto itemInfo = QueryAs<ClassInfoInterface>(item);
    ASSERT_TRUE(playlistInfo && itemInfo);
    EXPECT_STREQ(playlistInfo->GetClassName(), "TryPlaylist");
    // Names and numbers are written out here, so renaming a class or renumbering an interface has
    // to be done on purpose in both places.
    EXPECT_EQ(playlistInfo->GetPrimaryInterfaceId(), 424);
    EXPECT_STREQ(itemInfo->GetClassName(), "TryPlaylistItem");
    EXPECT_EQ(itemInfo->GetPrimaryInterfaceId(), 423);
    // Must return the very address of the primary view, or comparing two objects by their views
    // would fail.
    EXPECT_EQ(playlist->QueryInterface(1), static_cast<InterfaceView*>(playlist.get()));
    EXPECT_EQ(item->QueryInterface(1), static_cast<InterfaceView*>(item.get()));
}

} // namespace
