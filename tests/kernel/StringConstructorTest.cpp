/*
 * Checks the string factory that makes and edits UTF-16 and 8-bit strings. An edit puts its result
 * into the pointer passed first and returns a reference to that same pointer, so a call can be
 * nested in a check. An empty result takes one of two forms, the one shared empty string or a
 * fresh object of length 0, and the tests tell them apart by address. Further tests fix the
 * singleton, the virtual slots, formatting, searching and use from several threads.
 */
#include "kernel/string/QuellarStringConstructor.h"
#include "tests/support/StringFixture.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>
#include <vector>

using namespace quellar;
using quellar::testing::StringFixture;
using quellar::testing::TextOf;
using quellar::testing::VirtualSlot;

namespace {

class StringFactory : public StringFixture { };

TEST_F(StringFactory, IsTheSingletonMadeAtInitialize)
{
    // Both ways of asking lead to the object the fixture already holds, and the counter must stand
    // still across the second, so no new instance is made for it.
    QuellarPtr<StringConstructorInterface> again;
    CreateInstance(again);
    EXPECT_EQ(again.get(), factory.get());
    const int32_t uncached = services().uncachedCreations();
    EXPECT_EQ(Create<StringConstructorInterface>().get(), factory.get());
    EXPECT_EQ(services().uncachedCreations(), uncached);

    auto info = QueryAs<ClassInfoInterface>(factory);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "QuellarStringConstructor");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 120);
    EXPECT_EQ(info->GetSharingKind(), 1);
    // Pointers are compared as InterfaceView because an object with several bases can have a
    // different address for each. The shared-instance id answers with the info view itself, while
    // the any-interface id leads back to the factory's pointer.
    EXPECT_EQ(info->QueryInterface(kSharedInstanceId), static_cast<InterfaceView*>(info.get()));
    EXPECT_EQ(info->QueryInterface(kAnyInterfaceId), static_cast<InterfaceView*>(factory.get()));
}

// A virtual's slot follows from its place in the declaration order, so adding, removing or moving
// an operation shifts those behind it and breaks callers built against the old table.
TEST_F(StringFactory, OperationsKeepTheirSlots)
{
    using F = StringConstructorInterface;
    using Format8Slot = StringPtr& (F::*)(StringPtr&, const char*, FormatArgs);
    EXPECT_EQ(VirtualSlot(&F::FromText8), 2u);
    EXPECT_EQ(VirtualSlot(&F::Empty16), 7u);
    // Format8 can also be called with loose arguments, so the cast names the overload that takes
    // FormatArgs.
    EXPECT_EQ(VirtualSlot(static_cast<Format8Slot>(&F::Format8)), 12u);
    EXPECT_EQ(VirtualSlot(&F::CompareText8), 22u);
    EXPECT_EQ(VirtualSlot(&F::Replace16), 41u);
    EXPECT_EQ(VirtualSlot(&F::CompareAt16), 45u);
    EXPECT_EQ(VirtualSlot(&F::StatusText), 46u);
}

// A row's expected text, or the shared empty string when `shared` is set.
struct EditCase {
    const char* name;
    // Hands back the operation's own reference, so the loop can compare its address with the out
    // pointer. The lambdas need -> auto& for this, since plain deduction would return a copy.
    std::function<UStringPtr&(StringConstructorInterface&, UStringPtr&)> edit;
    // Null in the shared rows, where the loop moves on before reading it.
    const char16_t* expected;
    bool shared = false;
};

// Trimming strips spaces and tabs but stops at a line feed. The bounded form ends at the first 0
// or at the given count, whichever comes first: ab, 0, cd with a count of 5 gives ab.
TEST_F(StringFactory, EditsAndTheSharedEmptyString)
{
    using F = StringConstructorInterface;
    // Mid clamps a start of -4 to 0 and reads a count of -1 as up to the end. Remove also takes -1
    // that way, but a negative start or a count of -2 gives the shared empty string, and a start
    // behind the text keeps the text whole. Insert accepts position 3 in abc but not 4. Replace
    // scans left to right without overlap, so aaa with aa turned into b gives ba; its last
    // argument picks all matches (1) or the first (0).
    const std::vector<EditCase> cases = {
        { "Mid 1,3", [](F& f, UStringPtr& o) -> auto& { return f.Mid16(o, u"hello", -1, 1, 3); }, u"ell" },
        { "Mid 1,-1", [](F& f, UStringPtr& o) -> auto& { return f.Mid16(o, u"hello", -1, 1, -1); }, u"ello" },
        { "Mid 9", [](F& f, UStringPtr& o) -> auto& { return f.Mid16(o, u"hello", -1, 9, 2); }, nullptr, true },
        { "Mid -4,2", [](F& f, UStringPtr& o) -> auto& { return f.Mid16(o, u"hello", -1, -4, 2); }, u"he" },
        { "Mid in counted", [](F& f, UStringPtr& o) -> auto& { return f.Mid16(o, u"hello", 3, 1, -1); }, u"el" },
        { "Insert at 3", [](F& f, UStringPtr& o) -> auto& { return f.Insert16(o, u"abc", -1, 3, u"XY", -1); },
            u"abcXY" },
        { "Insert at 1", [](F& f, UStringPtr& o) -> auto& { return f.Insert16(o, u"abc", -1, 1, u"XY", -1); },
            u"aXYbc" },
        { "Insert at 4", [](F& f, UStringPtr& o) -> auto& { return f.Insert16(o, u"abc", -1, 4, u"XY", -1); },
            nullptr, true },
        { "Insert into null",
            [](F& f, UStringPtr& o) -> auto& { return f.Insert16(o, nullptr, -1, 0, u"XY", -1); }, nullptr, true },
        { "Remove 2,2", [](F& f, UStringPtr& o) -> auto& { return f.Remove16(o, u"abcdef", -1, 2, 2); }, u"abef" },
        { "Remove 2,-1", [](F& f, UStringPtr& o) -> auto& { return f.Remove16(o, u"abcdef", -1, 2, -1); }, u"ab" },
        { "Remove 0,2", [](F& f, UStringPtr& o) -> auto& { return f.Remove16(o, u"abcdef", -1, 0, 2); }, u"cdef" },
        { "Remove 4,9", [](F& f, UStringPtr& o) -> auto& { return f.Remove16(o, u"abcdef", -1, 4, 9); }, u"abcd" },
        { "Remove 0,6", [](F& f, UStringPtr& o) -> auto& { return f.Remove16(o, u"abcdef", -1, 0, 6); }, nullptr,
            true },
        { "Remove -1", [](F& f, UStringPtr& o) -> auto& { return f.Remove16(o, u"abcdef", -1, -1, 2); }, nullptr,
            true },
        { "Remove 2,-2", [](F& f, UStringPtr& o) -> auto& { return f.Remove16(o, u"abcdef", -1, 2, -2); }, nullptr,
            true },
        // Removing nothing keeps the text.
        { "Remove 2,0", [](F& f, UStringPtr& o) -> auto& { return f.Remove16(o, u"abcdef", -1, 2, 0); },
            u"abcdef" },
        { "Remove 9,1", [](F& f, UStringPtr& o) -> auto& { return f.Remove16(o, u"abcdef", -1, 9, 1); },
            u"abcdef" },
        { "Trim", [](F& f, UStringPtr& o) -> auto& { return f.Trim16(o, u" \t a b \t", -1); }, u"a b" },
        { "Trim blanks", [](F& f, UStringPtr& o) -> auto& { return f.Trim16(o, u" \t ", -1); }, nullptr, true },
        { "TrimLeft blanks", [](F& f, UStringPtr& o) -> auto& { return f.TrimLeft16(o, u"   ", -1); }, nullptr,
            true },
        { "TrimLeft", [](F& f, UStringPtr& o) -> auto& { return f.TrimLeft16(o, u" \tab ", -1); }, u"ab " },
        { "TrimRight", [](F& f, UStringPtr& o) -> auto& { return f.TrimRight16(o, u" ab\t ", -1); }, u" ab" },
        { "Trim keeps line feeds", [](F& f, UStringPtr& o) -> auto& { return f.Trim16(o, u" \na\n ", -1); },
            u"\na\n" },
        { "Replace all", [](F& f, UStringPtr& o) -> auto& { return f.Replace16(o, u"a.b.c", -1, u".", -1, u"::", -1, 1); },
            u"a::b::c" },
        { "Replace first",
            [](F& f, UStringPtr& o) -> auto& { return f.Replace16(o, u"a.b.c", -1, u".", -1, u"::", -1, 0); },
            u"a::b.c" },
        { "Replace same length",
            [](F& f, UStringPtr& o) -> auto& { return f.Replace16(o, u"a.b.c", -1, u".", -1, u"-", -1, 1); },
            u"a-b-c" },
        { "Replace shrinking",
            [](F& f, UStringPtr& o) -> auto& { return f.Replace16(o, u"x::y::", -1, u"::", -1, nullptr, -1, 1); },
            u"xy" },
        { "Replace no match",
            [](F& f, UStringPtr& o) -> auto& { return f.Replace16(o, u"a.b.c", -1, u"x", -1, u"::", -1, 1); },
            u"a.b.c" },
        { "Replace empty find",
            [](F& f, UStringPtr& o) -> auto& { return f.Replace16(o, u"a.b", -1, u"", -1, u"::", -1, 1); },
            u"a.b" },
        { "Replace no overlap",
            [](F& f, UStringPtr& o) -> auto& { return f.Replace16(o, u"aaa", -1, u"aa", -1, u"b", -1, 1); }, u"ba" },
        { "Replace everything",
            [](F& f, UStringPtr& o) -> auto& { return f.Replace16(o, u"aa", -1, u"a", -1, u"", -1, 1); }, u"" },
        { "Concat", [](F& f, UStringPtr& o) -> auto& { return f.Concat16(o, u"ab", -1, u"cd", 1); }, u"abc" },
        { "Concat empties", [](F& f, UStringPtr& o) -> auto& { return f.Concat16(o, u"", -1, nullptr, -1); },
            nullptr, true },
        { "FromText empty", [](F& f, UStringPtr& o) -> auto& { return f.FromText16(o, u"abc", 0); }, u"" },
        { "FromLiteral", [](F& f, UStringPtr& o) -> auto& { return f.FromLiteral16(o, u"abc"); }, u"abc" },
        { "Bounded at a 0",
            [](F& f, UStringPtr& o) -> auto& { return f.FromText16Bounded(o, u"ab\0cd", 5); }, u"ab" },
        { "Bounded by length", [](F& f, UStringPtr& o) -> auto& { return f.FromText16Bounded(o, u"abcd", 2); },
            u"ab" },
        { "Repeat", [](F& f, UStringPtr& o) -> auto& { return f.Repeat16(o, u'x', 3); }, u"xxx" },
        { "Repeat 0", [](F& f, UStringPtr& o) -> auto& { return f.Repeat16(o, u'x', 0); }, u"" },
        { "Repeat -1", [](F& f, UStringPtr& o) -> auto& { return f.Repeat16(o, u'x', -1); }, nullptr, true },
    };

    UStringPtr empty;
    factory->Empty16(empty);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->length(), 0);
    for (const EditCase& c : cases) {
        // Starts from an old value, so an operation that failed to write its result would be
        // caught with stale still in place.
        UStringPtr out = Make16(u"stale");
        UStringPtr& returned = c.edit(*factory, out);
        EXPECT_EQ(&returned, &out) << c.name;
        ASSERT_TRUE(out) << c.name;
        if (c.shared) {
            EXPECT_EQ(out.get(), empty.get()) << c.name;
            continue;
        }
        // A row that expects u"" must get an object of its own, as FromText with a count of 0 and
        // Repeat 0 do: the text is empty, but it is not the shared string.
        EXPECT_NE(out.get(), empty.get()) << c.name;
        EXPECT_EQ(TextOf(out), std::u16string_view(c.expected)) << c.name;
        EXPECT_EQ(out->text()[out->length()], u'\0') << c.name;
    }
}

TEST_F(StringFactory, EightBitEditsShareTheAlgorithms)
{
    StringPtr empty;
    factory->Empty8(empty);
    StringPtr again;
    EXPECT_EQ(factory->Empty8(again).get(), empty.get());

    StringPtr out;
    EXPECT_EQ(TextOf(factory->Replace8(out, "a.b.c", -1, ".", -1, "::", -1, 1)), "a::b::c");
    // The explicit count of 5 carries the embedded 0; removing two units from position 1 takes
    // that 0 and the b.
    EXPECT_EQ(TextOf(factory->Remove8(out, "a\0bcd", 5, 1, 2)), std::string_view("acd"));
    EXPECT_EQ(TextOf(factory->Trim8(out, "\t x ", -1)), "x");
    // Only the low byte of 0x1FF is used, so the fill is 0xFF.
    EXPECT_EQ(TextOf(factory->Repeat8(out, 0x1FF, 2)), "\xff\xff");
    EXPECT_EQ(factory->Mid8(out, "abc", -1, 3, 1).get(), empty.get());
}

TEST_F(StringFactory, FormatsWithTheEngine)
{
    UStringPtr wide;
    factory->Format16(wide, u"%d-%ls|%5d", 42, u"x", 7);
    ASSERT_TRUE(wide);
    EXPECT_EQ(TextOf(wide), u"42-x|    7");

    // 8-bit formats run in code page 0: every byte of an argument survives the round trip.
    StringPtr bytes;
    // FF cannot occur in UTF-8, so it passes through the UTF-16 stage as the single unit 0xDCFF
    // and turns back into the byte at the end.
    factory->Format8(bytes, "%s=%d", "k\xff", 5);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(TextOf(bytes), "k\xff=5");

    factory->Format8(bytes, "\xc3\xa9%%");
    EXPECT_EQ(TextOf(bytes), "\xc3\xa9%");

    // "%c" of an 8-bit char above 0x7F writes the byte itself, and its code-page-0 unit in UTF-16.
    factory->Format8(bytes, "[%c]", '\xDD');
    EXPECT_EQ(TextOf(bytes), "[\xDD]");
    // The result must be the same whether plain char is signed or not: 0xDC00 + 0xDD.
    factory->Format16(wide, u"[%c]", '\xDD');
    EXPECT_EQ(TextOf(wide), u"[\xDCDD]");
}

TEST_F(StringFactory, SearchSlotsReachTheTextFunctions)
{
    EXPECT_LT(factory->CompareText8("\xe9", -1, "a", -1), 0);
    EXPECT_EQ(factory->CompareText16(u"ab", -1, u"abc", -1), -1);
    EXPECT_EQ(factory->FindChar8("hello", -1, 'l', 3), 3);
    EXPECT_EQ(factory->FindLastChar16(u"hello", -1, u'l', -1), 3);
    EXPECT_EQ(factory->FindOneOf16(u"a;b,c", -1, u",;", 2, -1), 3);
    // The separators sit at 1 and 3, outside the part of the text that 2 and 1 select, so the
    // search misses.
    EXPECT_EQ(factory->FindLastOneOf8("a;b,c", -1, ",;", 2, 1), -1);
    // The attempt at 0 breaks off at c, and the search must go on to find abab at 4.
    EXPECT_EQ(factory->FindText16(u"abacababa", -1, u"abab", 0, -1), 4);
    EXPECT_EQ(factory->FindText8("abcdef", 3, "cd", 0, -1), -1);
    EXPECT_EQ(factory->CompareAt16(u"key=value", -1, u"value", -1, 4), 0);
}

TEST_F(StringFactory, EveryThreadGetsTheSameEmptyString)
{
    constexpr int kThreads = 8;
    // Sized before the threads start, since each writes its own element without a lock and a
    // reallocation would pull it away.
    std::vector<UStringPtr> received(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The latch holds the threads until the last one arrives, so that their calls can
            // overlap.
            start.arrive_and_wait();
            factory->Empty16(received[t]);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Without this check, eight null pointers would pass as equal.
    ASSERT_TRUE(received[0]);
    for (const UStringPtr& empty : received)
        EXPECT_EQ(empty.get(), received[0].get());
}

} // namespace
