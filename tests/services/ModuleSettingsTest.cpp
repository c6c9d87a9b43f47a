/*
 * Tests a store of named XML records, each of which may carry a validity window made of a start
 * time and a timeout. The tests create or load records, move the wall clock to the edges of the
 * windows and look at the result through lookups, IsValid and the saved document. GetRecord hands
 * out the store's own element, while Save and CopyRecord hand out copies, and several tests depend
 * on that difference. Times are in milliseconds, timeouts and maximum ages in seconds.
 */
#include "services/settings/ModuleSettingsInterface.h"
#include "tests/services/XmlFixture.h"

#include <string>
#include <thread>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

class ModuleSettingsTest : public XmlFixture {
protected:
    void SetUp() override
    {
        XmlFixture::SetUp();
        settings = Create<ModuleSettingsInterface>();
        ASSERT_TRUE(settings);
    }
    void TearDown() override
    {
        // The store is released while the services that made it still exist.
        settings = nullptr;
        XmlFixture::TearDown();
    }

    // Returns the pointer by value, so the element stays referenced after the local variable is
    // gone.
    QuellarPtr<XMLTagInterface> Record(const char16_t* name, int32_t create, uint8_t* created = nullptr)
    {
        QuellarPtr<XMLTagInterface> record;
        return settings->GetRecord(record, name, create, created);
    }

    QuellarPtr<XMLTagInterface> Saved()
    {
        QuellarPtr<XMLTagInterface> root;
        return settings->Save(root);
    }

    QuellarPtr<ModuleSettingsInterface> settings;
};

TEST_F(ModuleSettingsTest, GetRecordMakesOneRecordElementPerName)
{
    // The 7 is neither answer, so a 0 afterwards proves that GetRecord writes the flag even when
    // it finds nothing.
    uint8_t created = 7;
    EXPECT_FALSE(Record(u"m", 0, &created));
    EXPECT_EQ(created, 0);
    const auto first = Record(u"m", 1, &created);
    ASSERT_TRUE(first);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(NameOf(*first), u"record");
    EXPECT_EQ(AttributeOf(*first, u"id"), u"m");
    // Asking again with create set gives the same element, and the flag tells that it was not made
    // now.
    EXPECT_EQ(Record(u"m", 1, &created).get(), first.get());
    EXPECT_EQ(created, 0);
    EXPECT_EQ(Record(u"m", 0).get(), first.get());
    // Names are case-sensitive, so "M" does not find "m".
    EXPECT_FALSE(Record(u"M", 0));
    EXPECT_FALSE(Record(nullptr, 1));
    // The call with a null name added nothing: "m" is still the only record.
    EXPECT_EQ(Saved()->Count(), 1);
}

TEST_F(ModuleSettingsTest, RecordWithoutWindowIsValidOnlyWithoutMaximumAge)
{
    Record(u"m", 1);
    EXPECT_EQ(settings->IsValid(u"m", 0), 1);
    // A maximum age of 0 asks for no age check. With 60 seconds the record fails, because no start
    // was ever set for it.
    EXPECT_EQ(settings->IsValid(u"m", 60), 0);
    EXPECT_EQ(settings->IsValid(u"other", 0), 0);
}

TEST_F(ModuleSettingsTest, TimeoutWindowIncludesBothEnds)
{
    Record(u"m", 1);
    // The simulated clock stands still between the calls, so this is also the start that
    // SetTimeout records.
    const int64_t start = os::WallClockNowMs();
    EXPECT_EQ(settings->SetTimeout(u"m", 3600), 0);
    // A limit longer than the present timeout changes nothing: the window still ends after 3600
    // seconds, as the checks below show.
    EXPECT_EQ(settings->LimitTimeout(u"m", 7200), 0);
    EXPECT_EQ(settings->IsValid(u"m", 60), 1);
    // 60'000 ms is exactly the maximum age of 60 seconds and still counts as valid; one
    // millisecond more does not.
    clock.SetWall(start + 60'000);
    EXPECT_EQ(settings->IsValid(u"m", 60), 1);
    clock.SetWall(start + 60'001);
    EXPECT_EQ(settings->IsValid(u"m", 60), 0);
    clock.SetWall(start + 3'600'000);
    EXPECT_EQ(settings->IsValid(u"m", 0), 1);
    // A maximum age beyond the timeout does no harm here, since the record is still inside its own
    // window.
    EXPECT_EQ(settings->IsValid(u"m", 7200), 1);
    clock.SetWall(start + 3'600'001);
    EXPECT_EQ(settings->IsValid(u"m", 0), 0);
    // A clock set back to before the start makes the record invalid too.
    clock.SetWall(start - 1);
    EXPECT_EQ(settings->IsValid(u"m", 0), 0);

    clock.SetWall(start + 3'600'001);
    uint8_t created = 0;
    // An expired record is not revived: asking for it with create set makes a new one and reports
    // it as created.
    EXPECT_TRUE(Record(u"m", 1, &created));
    EXPECT_EQ(created, 1);
    EXPECT_EQ(settings->SetTimeout(u"none", 1), -1);
    EXPECT_EQ(settings->LimitTimeout(u"none", 1), -1);
}

TEST_F(ModuleSettingsTest, LimitTimeoutStartsAnUnsetWindowAndShortensOnly)
{
    Record(u"m", 1);
    const int64_t start = os::WallClockNowMs();
    // The record has no window yet, so the limit starts one now, 100 seconds long. The 200 on the
    // next line is longer and is ignored.
    EXPECT_EQ(settings->LimitTimeout(u"m", 100), 0);
    EXPECT_EQ(settings->LimitTimeout(u"m", 200), 0);
    clock.SetWall(start + 100'000);
    EXPECT_EQ(settings->IsValid(u"m", 0), 1);
    // The window shrinks to end at start + 10'000 ms, and the clock already stands at start +
    // 100'000.
    EXPECT_EQ(settings->LimitTimeout(u"m", 10), 0);
    // The start stays: the window is now ten seconds from the first start.
    EXPECT_EQ(settings->IsValid(u"m", 0), 0);
}

TEST_F(ModuleSettingsTest, SaveWritesWindowsAndDropsExpiredRecords)
{
    Record(u"kept", 1);
    // The attribute goes into the store itself, because GetRecord returns the stored element and
    // not a copy.
    Record(u"timed", 1)->SetAttribute(u"data", StringOf(u"x").get());
    Record(u"short", 1);
    const int64_t start = os::WallClockNowMs();
    settings->SetTimeout(u"timed", 100);
    settings->SetTimeout(u"short", 1);
    // Two seconds outlast the one second of "short" but not the 100 of "timed".
    clock.Advance(2000);
    const auto root = Saved();
    ASSERT_TRUE(root);
    EXPECT_EQ(NameOf(*root), u"modulesettings");
    ASSERT_EQ(root->Count(), 2);
    const auto children = ChildrenOf(*root);
    const auto kept = QueryAs<XMLTagInterface>(children[0]);
    const auto timed = QueryAs<XMLTagInterface>(children[1]);
    // A record without a window is saved without the two attributes, rather than with zeros.
    EXPECT_EQ(kept->GetAttribute(u"time", -1), nullptr);
    EXPECT_EQ(kept->GetAttribute(u"timeout", -1), nullptr);
    EXPECT_EQ(timed->GetAttributeInt64(u"time"), start);
    EXPECT_EQ(timed->GetAttributeInt(u"timeout"), 100);
    EXPECT_EQ(AttributeOf(*timed, u"data"), u"x");
    EXPECT_FALSE(Record(u"short", 0));
}

TEST_F(ModuleSettingsTest, LoadIndexesRecordsAndDropsExpiredOnes)
{
    const int64_t now = os::WallClockNowMs();
    // Each child is a case of its own. "old" ended ten seconds after time 0, "forever" has no end,
    // and "fresh" started a second ago with 60 to run. The start of "huge" lies so close to the
    // largest 64-bit value that adding its timeout would overflow. The last two cannot be found by
    // name, one for lack of an id and one because it is not a record element.
    const std::string document = "<settings>"
                                 "<record id='old' time='0' timeout='10'/>"
                                 "<record id='forever' time='0' timeout='0'/>"
                                 "<record id='fresh' time='" + std::to_string(now - 1000) + "' timeout='60'><data/></record>"
                                 "<record id='huge' time='9223372036854775000' timeout='2147483647'/>"
                                 "<record noid='1'/>"
                                 "<other id='x'/>"
                                 "</settings>";
    const auto element = Parse(document);
    ASSERT_TRUE(element);
    EXPECT_EQ(settings->Load(element.get()), 0);
    EXPECT_FALSE(Record(u"old", 0));
    EXPECT_EQ(settings->IsValid(u"forever", 0), 1);
    EXPECT_EQ(settings->IsValid(u"fresh", 0), 1);
    EXPECT_EQ(Record(u"fresh", 0)->Count(), 1);
    // A start in the future lies outside the window.
    EXPECT_FALSE(Record(u"huge", 0));
    // Maximum ages come from callers: the window's end saturates instead of overflowing.
    EXPECT_EQ(settings->IsValid(u"forever", INT64_MAX), 1);
    EXPECT_FALSE(Record(u"x", 0));

    // The store adopted the element and hands out a copy of it.
    const auto root = Saved();
    EXPECT_NE(root.get(), element.get());
    // Load renames the root in place, so the caller's own element changes from "settings" to
    // "modulesettings".
    EXPECT_EQ(NameOf(*element), u"modulesettings");
    EXPECT_EQ(NameOf(*root), u"modulesettings");
    // "old" and "huge" went; the record without id and the other element stay.
    EXPECT_EQ(root->Count(), 4);
    EXPECT_TRUE(Parse(SaveBytes(*root)));
}

TEST_F(ModuleSettingsTest, LaterRecordOfTheSameIdReplacesTheEarlierInTheIndex)
{
    const auto element = Parse("<modulesettings><record id='m' n='1'/><record id='m' n='2'/></modulesettings>");
    settings->Load(element.get());
    // The index keeps the later element, n='2', though both stay in the document.
    EXPECT_EQ(Record(u"m", 0)->GetAttributeInt(u"n"), 2);
    EXPECT_EQ(settings->Remove(u"m"), 0);
    // Removing the later record does not bring the earlier one back into the index. The second
    // Remove therefore finds nothing, while the element with n='1' is still saved.
    EXPECT_EQ(settings->Remove(u"m"), -1);
    EXPECT_EQ(Saved()->Count(), 1);
}

TEST_F(ModuleSettingsTest, LoadNullGivesAnEmptyDocument)
{
    Record(u"m", 1);
    // Null is a valid argument: it discards the present records and succeeds.
    EXPECT_EQ(settings->Load(nullptr), 0);
    const auto root = Saved();
    ASSERT_TRUE(root);
    EXPECT_EQ(NameOf(*root), u"modulesettings");
    EXPECT_EQ(root->Count(), 0);
    EXPECT_FALSE(Record(u"m", 0));
    EXPECT_EQ(Written(*root), u"<modulesettings/>\r\n");
}

// Save, CopyRecord and ReplaceRecordContent share no element with the store, so other threads
// may write out or fill what they got while the store changes.
TEST_F(ModuleSettingsTest, CopiesLeaveTheStoreAndTheStoreLeavesCopies)
{
    uint8_t created = 0;
    QuellarPtr<XMLTagInterface> copy;
    EXPECT_FALSE(settings->CopyRecord(copy, u"m", 0, &created));
    ASSERT_TRUE(settings->CopyRecord(copy, u"m", 1, &created));
    EXPECT_EQ(created, 1);
    EXPECT_EQ(Written(*copy), u"<record id=\"m\"/>\r\n");
    EXPECT_NE(copy.get(), Record(u"m", 0).get());

    // Changes to the copy reach the store only through ReplaceRecordContent, so the stored record
    // is still empty on the next line.
    copy->Add(Parse("<channels><channel/></channels>").get());
    EXPECT_EQ(Record(u"m", 0)->Count(), 0);
    EXPECT_EQ(settings->ReplaceRecordContent(u"m", copy.get()), 0);
    EXPECT_EQ(settings->ReplaceRecordContent(u"other", copy.get()), -1);
    EXPECT_EQ(settings->ReplaceRecordContent(u"m", nullptr), -13);
    // Clearing the source after the replacement shows that the store copied the children instead
    // of sharing them.
    copy->Clear();
    const auto saved = Saved();
    ASSERT_TRUE(saved);
    EXPECT_EQ(Written(*saved), u"<modulesettings>\r\n\t<record id=\"m\">\r\n\t\t<channels>\r\n\t\t\t<channel/>\r\n\t\t</channels>\r\n\t</record>\r\n</modulesettings>\r\n");
    // Emptying a saved document likewise leaves the store as it was, with its one record.
    saved->Clear();
    EXPECT_EQ(Saved()->Count(), 1);

    QuellarPtr<XMLTagInterface> again;
    ASSERT_TRUE(settings->CopyRecord(again, u"m", 1, &created));
    EXPECT_EQ(created, 0);
    EXPECT_EQ(again->Count(), 1);
    const auto replacement = Parse("<r><a/><b/></r>");
    EXPECT_EQ(settings->ReplaceRecordContent(u"m", replacement.get()), 0);
    // The copy taken before the replacement still has its single "channels" child.
    EXPECT_EQ(again->Count(), 1);
    // Only the children of the replacement are taken. Its root name "r" is dropped, and the record
    // keeps its own name and id.
    EXPECT_EQ(Written(*Record(u"m", 0)), u"<record id=\"m\">\r\n\t<a/>\r\n\t<b/>\r\n</record>\r\n");
}

TEST_F(ModuleSettingsTest, ModulesOnSeveralThreadsEachKeepTheirRecord)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop variable changes while the
        // threads run.
        threads.emplace_back([this, t] {
            const std::string narrow = "module" + std::to_string(t);
            const std::u16string name(narrow.begin(), narrow.end());
            for (int round = 0; round < kRounds; ++round) {
                uint8_t created = 0;
                QuellarPtr<XMLTagInterface> record;
                settings->GetRecord(record, name.c_str(), 1, &created);
                settings->SetTimeout(name.c_str(), 3600);
                settings->LimitTimeout(name.c_str(), 1800);
                settings->IsValid(name.c_str(), 0);
                QuellarPtr<XMLTagInterface> root;
                // Save covers the records of all threads, so it meets changes that the other
                // threads are making at that moment.
                settings->Save(root);
                // True in rounds 49, 99, 149 and 199. The last round removes the record, so each
                // thread leaves nothing behind and the final count is 0.
                if (round % 50 == 49)
                    settings->Remove(name.c_str());
            }
        });
    }
    // The checks below need all threads finished, and a std::thread destroyed while still joinable
    // would end the program.
    for (std::thread& thread : threads)
        thread.join();
    const auto root = Saved();
    EXPECT_EQ(root->Count(), 0);
    for (int t = 0; t < kThreads; ++t) {
        const std::string narrow = "module" + std::to_string(t);
        const std::u16string name(narrow.begin(), narrow.end());
        EXPECT_EQ(settings->IsValid(name.c_str(), 0), 0);
    }
}

} // namespace
