/*
 * Tests the programme guide, which reads tvprogram elements from XML and sorts them into days that
 * begin at five in the morning local time. ParseXML checks the entries and hands them to day
 * objects, GetDays returns those days, and the helpers turn them into plain Entry lists for
 * comparison. A day collects entries with AddEntry, but they can be read only after Pack, which
 * also closes the day to further entries. The process time zone is set to UTC+3 for each test, so
 * the expected day changes do not depend on the machine.
 */
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/module/ClassRegistry.h"
#include "tests/services/XmlFixture.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/VirtualSlot.h"
#include "tvclient/TvclientClasses.h"
#include "tvclient/service/QuellarTVProgram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Milliseconds since 1970 of a UTC time on 10 March 2026 plus `days`.
int64_t Utc(int hour, int minute, int days = 0)
{
    using namespace std::chrono;
    const sys_days date = sys_days { year { 2026 } / March / 10 } + std::chrono::days { days };
    return duration_cast<milliseconds>((date + hours { hour } + minutes { minute }).time_since_epoch()).count();
}

// Holds one programme as plain values, so that whole days can be compared with a single check.
struct Entry {
    int64_t start;
    int64_t finish;
    std::u16string title;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e)
{
    // Used for failure messages only. Each 16-bit unit is cut down to a char, so titles outside
    // ASCII come out garbled here, though the comparison itself is not affected.
    return out << "{" << e.start << ", " << e.finish << ", " << std::string(e.title.begin(), e.title.end()) << "}";
}

std::string Programme(int64_t start, int64_t finish, const std::string& title)
{
    // The title is put into the attribute unescaped, so callers must not pass a quotation mark, an
    // ampersand or a less-than sign.
    return "<tvprogram start=\"" + std::to_string(start) + "\" finish=\"" + std::to_string(finish) + "\" title=\""
        + title + "\"/>";
}

// The guide element is the process's local time UTC+3.
class TVProgramTest : public XmlFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        XmlFixture::BeforeInitialize(registry);
        RegisterTvclientClasses(registry);
    }

    void SetUp() override
    {
        XmlFixture::SetUp();
        program = Create<TVProgramInterface>();
        ASSERT_TRUE(program);
    }
    void TearDown() override
    {
        // The guide is released before the base fixture is taken down, as its objects belong to
        // that environment.
        program = nullptr;
        XmlFixture::TearDown();
    }

    // The days of `guide`'s children, each as its entries.
    std::vector<std::vector<Entry>> ParseGuide(const std::string& children, ResultCode* result = nullptr)
    {
        const auto guide = Parse("<channel>" + children + "</channel>");
        // An ASSERT cannot be used in a function that returns a value, so a parse failure is
        // recorded and the function goes on.
        EXPECT_TRUE(guide);
        const ResultCode parsed = program->ParseXML(guide.get());
        if (result)
            *result = parsed;
        return DaysOf(*program);
    }

    static std::vector<Entry> EntriesOf(TVProgramDayInterface& day)
    {
        std::vector<Entry> entries;
        for (int32_t i = 0; i < day.GetCount(); ++i) {
            Entry entry;
            UStringPtr title;
            EXPECT_EQ(day.GetEntry(i, &entry.start, &entry.finish, &title), 0);
            entry.title = std::u16string(TextOf(title));
            entries.push_back(entry);
        }
        return entries;
    }

    static QuellarPtr<TVProgramDayInterface> DayAt(QuellarSmartArray& days, int32_t index)
    {
        // The array hands out elements as plain objects, so the day interface has to be queried
        // from each one.
        QuellarPtr<> day;
        days.GetAt(day, index);
        return QueryAs<TVProgramDayInterface>(day);
    }

    static std::vector<std::vector<Entry>> DaysOf(TVProgramInterface& guide)
    {
        QuellarPtr<QuellarSmartArray> days;
        guide.GetDays(days);
        std::vector<std::vector<Entry>> out;
        // A null array is treated like an empty one, so a guide without days gives an empty result
        // either way.
        for (int32_t i = 0; days && i < days->Count(); ++i)
            out.push_back(EntriesOf(*DayAt(*days, i)));
        return out;
    }

    // The sign in this zone name is reversed: GMT-3 lies three hours ahead of UTC. Five in the
    // morning local time is therefore 02:00 UTC in the tests.
    ScopedTimeZone zone { "Etc/GMT-3" };
    QuellarPtr<TVProgramInterface> program;
};

TEST_F(TVProgramTest, SlotsFollowTheInterfaceOrder)
{
    EXPECT_EQ(VirtualSlot(&TVProgramInterface::AddDay), 2);
    EXPECT_EQ(VirtualSlot(&TVProgramInterface::ParseXML), 3);
    EXPECT_EQ(VirtualSlot(&TVProgramInterface::GetDays), 4);
    EXPECT_EQ(VirtualSlot(&TVProgramDayInterface::GetFirstStart), 2);
    EXPECT_EQ(VirtualSlot(&TVProgramDayInterface::GetDayBase), 3);
    EXPECT_EQ(VirtualSlot(&TVProgramDayInterface::GetCount), 4);
    EXPECT_EQ(VirtualSlot(&TVProgramDayInterface::GetEntry), 5);
    EXPECT_EQ(VirtualSlot(&TVProgramDayInterface::AddEntry), 6);
    EXPECT_EQ(VirtualSlot(&TVProgramDayInterface::Pack), 7);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(program)->GetClassName(), "QuellarTVProgram");
    const auto day = Create<TVProgramDayInterface>();
    ASSERT_TRUE(day);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(day)->GetClassName(), "QuellarTVProgramDay");
}

TEST_F(TVProgramTest, DaysChangeAtFiveInTheMorningLocalTime)
{
    // The first programme starts at 04:59 local time and belongs to the day before, while the
    // second starts at 05:00 and opens a new day. The last one starts at 01:30 local time after
    // midnight but still stays in the second day.
    const auto days = ParseGuide(Programme(Utc(1, 59), Utc(2, 0), "a") + Programme(Utc(2, 0), Utc(3, 0), "b")
        + Programme(Utc(20, 0), Utc(22, 30), "c") + Programme(Utc(22, 30), Utc(23, 0, 0), "d"));
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0], (std::vector<Entry> { { Utc(1, 59), Utc(2, 0), u"a" } }));
    EXPECT_EQ(days[1], (std::vector<Entry> { { Utc(2, 0), Utc(3, 0), u"b" }, { Utc(20, 0), Utc(22, 30), u"c" },
                           { Utc(22, 30), Utc(23, 0), u"d" } }));

    QuellarPtr<QuellarSmartArray> list;
    program->GetDays(list);
    for (int32_t i = 0; i < 2; ++i) {
        const auto day = DayAt(*list, i);
        EXPECT_EQ(day->GetFirstStart(), i == 0 ? Utc(1, 59) : Utc(2, 0));
        // The day base is the first start moved back by five hours, which is 18,000,000
        // milliseconds. For a start at 05:00 local time that gives midnight.
        EXPECT_EQ(day->GetDayBase(), day->GetFirstStart() - 18'000'000);
    }
}

TEST_F(TVProgramTest, AnEarlierProgrammeListedLateJoinsTheLaterDay)
{
    // Only a start on a later guide day opens a new day. The third programme belongs to the first
    // date, yet it is appended to the last open day, and entries keep their document order instead
    // of being sorted by time.
    const auto days = ParseGuide(Programme(Utc(10, 0), Utc(11, 0), "monday") + Programme(Utc(10, 0, 1), Utc(11, 0, 1), "tuesday")
        + Programme(Utc(12, 0), Utc(13, 0), "monday late"));
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].size(), 1u);
    ASSERT_EQ(days[1].size(), 2u);
    EXPECT_EQ(days[1][1].title, u"monday late");
}

TEST_F(TVProgramTest, IncompleteOrImpossibleProgrammesAreDropped)
{
    // Just the last two elements survive. A missing title drops the entry, whereas an empty one is
    // kept, and a finish equal to the start is allowed. The hexadecimal start would pass as 16 if
    // it were understood, so its absence shows that times are read as decimal. The huge finish
    // does not fit into 64 bits.
    const int64_t t = Utc(12, 0);
    const std::string children = "<tvprogram start=\"" + std::to_string(t) + "\" finish=\"" + std::to_string(t + 1) + "\"/>"
        + "<tvprogram finish=\"" + std::to_string(t) + "\" title=\"no start\"/>"
        + "<tvprogram start=\"" + std::to_string(t) + "\" title=\"no finish\"/>"
        + Programme(0, t, "zero start") + Programme(-5, t, "negative start") + Programme(t, t - 1, "ends before")
        + "<tvprogram start=\"0x10\" finish=\"" + std::to_string(t) + "\" title=\"hexadecimal\"/>"
        + "<tvprogram start=\"abc\" finish=\"" + std::to_string(t) + "\" title=\"text\"/>"
        + "<tvprogram start=\"" + std::to_string(t) + "\" finish=\"99999999999999999999\" title=\"huge\"/>"
        + Programme(t, t, "instant") + Programme(t, t + 60000, "");
    const auto days = ParseGuide(children);
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0], (std::vector<Entry> { { t, t, u"instant" }, { t, t + 60000, u"" } }));
}

TEST_F(TVProgramTest, OnlyTvprogramChildrenCount)
{
    // Starts at a value that ParseXML is not expected to return, so the later check for 0 proves
    // that the result was written. The element name is matched with its case, and skipping other
    // children is not an error.
    ResultCode result = -99;
    const int64_t t = Utc(12, 0);
    auto days = ParseGuide("<TVProgram start=\"" + std::to_string(t) + "\" finish=\"" + std::to_string(t)
            + "\" title=\"x\"/><other/>text",
        &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(days.empty());

    ParseGuide(Programme(t, t, "kept"));
    // A null element is refused with -1 before the stored days are touched, so the guide read just
    // before remains.
    EXPECT_EQ(program->ParseXML(nullptr), -1);
    days = DaysOf(*program);
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0][0].title, u"kept");
}

TEST_F(TVProgramTest, DaysOfAnEarlierGuideStayValid)
{
    ParseGuide(Programme(Utc(12, 0), Utc(13, 0), "first guide"));
    // The old array and one of its days are held across the second parse. ParseXML must build a
    // new array for this to work, because clearing the old one in place would empty the list a
    // caller still holds.
    QuellarPtr<QuellarSmartArray> earlier;
    program->GetDays(earlier);
    const auto earlierDay = DayAt(*earlier, 0);

    const auto days = ParseGuide(Programme(Utc(12, 0, 1), Utc(13, 0, 1), "second guide"));
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0][0].title, u"second guide");
    ASSERT_EQ(earlier->Count(), 1);
    EXPECT_EQ(EntriesOf(*earlierDay), (std::vector<Entry> { { Utc(12, 0), Utc(13, 0), u"first guide" } }));
}

TEST_F(TVProgramTest, AddDayAppendsInOrder)
{
    const auto a = Create<TVProgramDayInterface>();
    const auto b = Create<TVProgramDayInterface>();
    // The guide keeps the day objects themselves, so the same pointers come back. A day without
    // entries reports 0 for both its first start and its base.
    EXPECT_EQ(program->AddDay(a.get()), 0);
    EXPECT_EQ(program->AddDay(b.get()), 0);
    QuellarPtr<QuellarSmartArray> days;
    program->GetDays(days);
    ASSERT_EQ(days->Count(), 2);
    EXPECT_EQ(DayAt(*days, 0).get(), a.get());
    EXPECT_EQ(DayAt(*days, 1).get(), b.get());
    EXPECT_EQ(a->GetFirstStart(), 0);
    EXPECT_EQ(a->GetDayBase(), 0);
}

TEST_F(TVProgramTest, PackingFreezesTheDay)
{
    const auto day = Create<TVProgramDayInterface>();
    EXPECT_EQ(day->AddEntry(100, 200, StringOf(u"abc").get()), 0);
    EXPECT_EQ(day->AddEntry(300, 400, StringOf(u"abcd").get()), 0);
    EXPECT_EQ(day->AddEntry(500, 400, nullptr), 0); // no range check here
    // Entries added so far are not counted until Pack has run.
    EXPECT_EQ(day->GetCount(), 0);
    EXPECT_EQ(day->Pack(), 0);
    EXPECT_EQ(day->GetCount(), 3);
    // The sizes fit two 8-byte times plus the title with one extra 16-bit unit, rounded up to a
    // multiple of 8. For "abc" that is 16 + 8 = 24, for "abcd" 16 + 10 = 26, which becomes 32, and
    // a null title takes 24.
    EXPECT_EQ(static_cast<QuellarTVProgramDay*>(day.get())->GetPackedSize(), 24 + 32 + 24);

    // After packing, AddEntry still returns 0 but the entry is dropped, and a second Pack changes
    // nothing. A caller cannot tell from the result that the day was closed.
    EXPECT_EQ(day->AddEntry(600, 700, StringOf(u"late").get()), 0);
    EXPECT_EQ(day->Pack(), 0);
    EXPECT_EQ(day->GetCount(), 3);
    EXPECT_EQ(EntriesOf(*day),
        (std::vector<Entry> { { 100, 200, u"abc" }, { 300, 400, u"abcd" }, { 500, 400, u"" } }));
}

TEST_F(TVProgramTest, GetEntryFillsOnlyWhatIsAsked)
{
    const auto day = Create<TVProgramDayInterface>();
    // The day stores times as given, including a negative start, because the range checks belong
    // to ParseXML. The finish needs more than 32 bits, which would show up if it were shortened on
    // the way.
    day->AddEntry(-7, 9'000'000'000'000, StringOf(u"Новости 24").get());
    day->Pack();
    int64_t start = 1;
    int64_t finish = 2;
    UStringPtr title = StringOf(u"untouched");
    EXPECT_EQ(day->GetEntry(0, &start, nullptr, nullptr), 0);
    EXPECT_EQ(start, -7);
    EXPECT_EQ(TextOf(title), u"untouched");
    EXPECT_EQ(day->GetEntry(0, nullptr, &finish, nullptr), 0);
    EXPECT_EQ(finish, 9'000'000'000'000);
    EXPECT_EQ(day->GetEntry(0, nullptr, nullptr, &title), 0);
    EXPECT_EQ(TextOf(title), u"Новости 24");
    // With one entry only index 0 is valid. Both the index just past the end and a negative one
    // give EndOfEnumeration, so a caller can loop until that result appears.
    EXPECT_EQ(day->GetEntry(1, &start, &finish, &title), Result::EndOfEnumeration);
    EXPECT_EQ(day->GetEntry(-1, &start, &finish, &title), Result::EndOfEnumeration);
}

} // namespace
