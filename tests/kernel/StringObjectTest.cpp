/*
 * Checks the counted string objects in both widths: layout, number of allocations, hash, equality,
 * interface queries and use from several threads. A string keeps its length beside its text, so
 * inner 0 units are ordinary content, and a reference count keeps it alive. The last test relies
 * on both: readers on many threads only look at the text and drop their own references.
 */
#include "tests/support/StringFixture.h"

#include <gtest/gtest.h>

#include <latch>
#include <string_view>
#include <thread>
#include <vector>

using namespace quellar;
using quellar::testing::StringFixture;

namespace {

class StringObjects : public StringFixture { };

TEST_F(StringObjects, HoldTheirTextTerminatedAndCounted)
{
    auto abc = Make16(u"abc");
    ASSERT_TRUE(abc);
    EXPECT_EQ(abc->length(), 3);
    // Four units are viewed for a length of 3, which takes in the terminator that the length
    // leaves out.
    EXPECT_EQ(std::u16string_view(abc->text(), 4), std::u16string_view(u"abc\0", 4));
    EXPECT_EQ(abc->refBlock()->count.load(), 1);

    // The array has no terminator, and 'c' lies beyond the count of 3, so the fourth unit of the
    // object must be its own 0 and not a copied 'c'.
    const char16_t counted[] = { u'a', 0, u'b', u'c' };
    auto inner = Make16(counted, 3);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->length(), 3);
    EXPECT_EQ(std::u16string_view(inner->text(), 4), std::u16string_view(u"a\0b\0", 4));

    auto bytes = Make8("a\0b", 3);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->length(), 3);
    EXPECT_EQ(std::string_view(bytes->text(), 4), std::string_view("a\0b\0", 4));
}

TEST_F(StringObjects, OneAllocationEach)
{
    // Only the difference counts, since the fixture may already have allocated.
    const int32_t before = services().memory().allocationCalls();
    auto text = Make16(u"one block holds header, text and terminator");
    ASSERT_TRUE(text);
    EXPECT_EQ(services().memory().allocationCalls() - before, 1);

    const int32_t beforeBytes = services().memory().allocationCalls();
    // Even an empty string takes a block of its own.
    auto bytes = Make8("", 0);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(services().memory().allocationCalls() - beforeBytes, 1);
}

TEST_F(StringObjects, HashFromTheLastUnitToTheFirst)
{
    struct Case {
        const char* text;
        uint32_t hash;
    };
    // Each step is hash * 37 + unit, beginning at the end: "ab" is 98 * 37 + 97 = 3723, where the
    // other direction would give 3687.
    for (const Case& c : { Case { "", 0 }, Case { "a", 97 }, Case { "ab", 3723 } }) {
        std::u16string wide(c.text, c.text + std::char_traits<char>::length(c.text));
        EXPECT_EQ(Make8(c.text)->GetHash(), c.hash) << c.text;
        EXPECT_EQ(Make16(wide.c_str())->GetHash(), c.hash) << c.text;
    }
    // Bytes enter unsigned, and the arithmetic wraps at 32 bits.
    EXPECT_EQ(Make8("\xff")->GetHash(), 255u);
    // With twenty equal bytes the direction makes no difference, so this loop may run forwards.
    uint32_t expected = 0;
    for (int i = 0; i < 20; ++i)
        expected = expected * 37 + 'z';
    EXPECT_EQ(Make8("zzzzzzzzzzzzzzzzzzzz")->GetHash(), expected);
}

TEST_F(StringObjects, EqualOnlyToTheSameWidthAndUnits)
{
    auto wide = Make16(u"abc");
    EXPECT_EQ(wide->Equals(Make16(u"abc").get()), 1);
    EXPECT_EQ(wide->Equals(Make16(u"abd").get()), 0);
    EXPECT_EQ(wide->Equals(Make16(u"ab").get()), 0);
    EXPECT_EQ(wide->Equals(Make16(u"abcd").get()), 0);
    // The width is part of equality, in both directions, although the hash rule gives both strings
    // the same number.
    EXPECT_EQ(wide->Equals(Make8("abc").get()), 0);
    EXPECT_EQ(Make8("abc")->Equals(wide.get()), 0);
    EXPECT_EQ(wide->Equals(nullptr), 0);
    // The length, not the terminator, bounds the comparison.
    EXPECT_EQ(Make8("a\0b", 3)->Equals(Make8("a\0c", 3).get()), 0);
    EXPECT_EQ(Make8("a\0b", 3)->Equals(Make8("a", 1).get()), 0);
    EXPECT_EQ(Make8("a\0b", 3)->Equals(Make8("a\0b", 3).get()), 1);
}

TEST_F(StringObjects, AnswerTheirOwnIdValueAndAnyOnly)
{
    auto wide = Make16(u"x");
    InterfaceView* view = wide.get();
    EXPECT_EQ(wide->QueryInterface(QuellarUString::kId), view);
    EXPECT_EQ(wide->QueryInterface(ValueInterface::kId), view);
    EXPECT_EQ(wide->QueryInterface(kAnyInterfaceId), view);
    EXPECT_EQ(wide->QueryInterface(QuellarString::kId), nullptr);
    EXPECT_EQ(wide->QueryInterface(ClassInfoInterface::kId), nullptr);
    EXPECT_EQ(wide->QueryInterface(kSharedInstanceId), nullptr);

    auto bytes = Make8("x");
    EXPECT_EQ(bytes->QueryInterface(QuellarString::kId), static_cast<InterfaceView*>(bytes.get()));
    EXPECT_EQ(bytes->QueryInterface(QuellarUString::kId), nullptr);
    // The queries add no reference, so a returned view is valid only while a string pointer keeps
    // the object alive.
    EXPECT_EQ(wide->refBlock()->count.load(), 1);
}

TEST_F(StringObjects, SharedBetweenThreadsWithoutLocks)
{
    constexpr int kThreads = 8;
    std::vector<UStringPtr> made;
    for (int i = 0; i < 64; ++i)
        made.push_back(Make16(u"passed from thread to thread"));
    const uint32_t hash = made.front()->GetHash();

    // The extra place is for the main thread, so that it drops its references while the readers
    // are at work.
    std::latch start(kThreads + 1);
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        // The copy of made is taken on this thread before the reader starts, giving each reader
        // its own reference to every string; a capture by reference would meet the cleared vector.
        readers.emplace_back([&, copies = made] {
            start.arrive_and_wait();
            for (const UStringPtr& string : copies) {
                EXPECT_EQ(string->GetHash(), hash);
                EXPECT_EQ(string->text()[string->length()], u'\0');
            }
        });
    }
    start.arrive_and_wait();
    // The last holder of each string may be any thread; its drop frees the block.
    made.clear();
    // The readers use start and hash by reference, so they must end before this function returns.
    for (std::thread& reader : readers)
        reader.join();
}

} // namespace
