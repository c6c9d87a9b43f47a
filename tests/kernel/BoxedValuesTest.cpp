/*
 * Checks the boxed integers, GUIDs and pointers for equality, hashing, cloning and text forms, and
 * the random generator for its sequence, strings and seeding. Objects come from the fixture's
 * Create and Boxed helpers and are used through their interfaces. The two generator tests that
 * look at the internal state cast to the implementing object first. Expected numbers are written
 * out, so a change of byte order or of the generator's constants shows up as a failure.
 */
#include "kernel/arith/Arithmetic.h"
#include "kernel/container/ContainerInterfaces.h"
#include "kernel/value/BoxedValues.h"
#include "kernel/value/QuellarRandom.h"
#include "tests/kernel/ContainerTestUtil.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

// A null string becomes the text "(null)", so a call that gave nothing fails the comparison
// instead of crashing, and differs from an empty string.
std::u16string TextOf(const QuellarPtr<QuellarUString>& string)
{
    return string ? std::u16string(string->text(), static_cast<size_t>(string->length())) : u"(null)";
}

// Each byte equals its position, which makes any reordering visible in the text and in the hash.
constexpr uint8_t kCounting[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

} // namespace

class BoxedValues : public ServicesFixture { };

TEST_F(BoxedValues, EqualsNeedsTheSameKindAndValue)
{
    auto seven = Boxed(7);
    auto otherSeven = Boxed(7);
    auto wideSeven = Create<QuellarInt64>();
    wideSeven->Set(7);
    EXPECT_EQ(seven->Equals(otherSeven.get()), 1);
    EXPECT_EQ(seven->GetHash(), otherSeven->GetHash());
    // The number is the same but the kind is not, and the answer must be the same from both sides.
    EXPECT_EQ(seven->Equals(wideSeven.get()), 0);
    EXPECT_EQ(wideSeven->Equals(seven.get()), 0);
    EXPECT_EQ(seven->Equals(Boxed(8).get()), 0);
    EXPECT_EQ(seven->Equals(nullptr), 0);

    auto wide = Create<QuellarInt64>();
    wide->Set(int64_t{7} + (int64_t{1} << 32)); // differs from 7 only in the high word
    EXPECT_EQ(wideSeven->Equals(wide.get()), 0);
}

TEST_F(BoxedValues, HashesAreOverTheLittleEndianBytes)
{
    const uint8_t intBytes[] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(Boxed(0x12345678)->GetHash(), HashBytes(intBytes, 4));

    auto wide = Create<QuellarInt64>();
    wide->Set(-2);
    const uint8_t wideBytes[] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(wide->GetHash(), HashBytes(wideBytes, 8));

    auto guid = Create<QuellarGUID>();
    guid->Set(kCounting);
    // The first four bytes read as a little-endian number, 0x03020100, are combined with the next
    // two, 0x0504, which gives 0x03020404. Bytes 6 to 15 have no part in the expected value.
    EXPECT_EQ(guid->GetHash(), 0x03020100u ^ 0x0504u);

    auto pointer = Create<QuellarPointer>();
    const uintptr_t address = (uintptr_t{0xABCD} << 32) | 0x1234;
    pointer->Set(address);
    EXPECT_EQ(pointer->Get(), address);
    // The expected hash is the low 32 bits of the address; 0xABCD in the high word leaves no
    // trace, although Get returns it.
    EXPECT_EQ(pointer->GetHash(), 0x1234u);
}

TEST_F(BoxedValues, IntegersCloneWithTheirValue)
{
    auto value = Boxed(-42);
    auto cloneable = QueryAs<CloneableInterface>(value);
    ASSERT_TRUE(cloneable);
    QuellarPtr<> copy;
    cloneable->Clone(copy, 0);
    auto copied = QueryAs<QuellarInt>(copy);
    ASSERT_TRUE(copied);
    // The copy must be an object of its own, not another reference to the original.
    EXPECT_NE(copied.get(), value.get());
    EXPECT_EQ(copied->Get(), -42);

    EXPECT_FALSE(QueryAs<CloneableInterface>(Create<QuellarGUID>()));
    EXPECT_FALSE(QueryAs<CloneableInterface>(Create<QuellarPointer>()));
}

TEST_F(BoxedValues, PointersEqualOnlyForTheSameAddress)
{
    auto a = Create<QuellarPointer>();
    auto b = Create<QuellarPointer>();
    // The low 32 bits of this address are zero, so a comparison that dropped the high word would
    // see it as address 0.
    a->Set(uintptr_t{1} << 32);
    EXPECT_EQ(a->Equals(b.get()), 0);
    b->Set(uintptr_t{1} << 32);
    EXPECT_EQ(a->Equals(b.get()), 1);
    EXPECT_EQ(a->Equals(Boxed(0).get()), 0);
}

TEST_F(BoxedValues, GuidTextFormsRoundTrip)
{
    auto guid = Create<QuellarGUID>();
    guid->Set(kCounting);
    QuellarPtr<QuellarUString> text;
    // The first three groups are little-endian numbers, so bytes 00 01 02 03 print as 03020100.
    // The last eight bytes print in memory order.
    EXPECT_EQ(TextOf(guid->ToText(text)), u"{03020100-0504-0706-0809-0A0B0C0D0E0F}");
    // The hex form keeps memory order throughout and has no prefix.
    EXPECT_EQ(TextOf(guid->ToHexText(text)), u"000102030405060708090A0B0C0D0E0F");

    auto parsed = Create<QuellarGUID>();
    EXPECT_EQ(parsed->Parse(u"{03020100-0504-0706-0809-0a0b0c0d0e0f}"), 0);
    EXPECT_EQ(parsed->Equals(guid.get()), 1);

    auto hex = Create<QuellarGUID>();
    // Blanks and tabs around the digits, the 0x prefix and mixed case are all accepted; the next
    // call shows that the prefix is optional.
    EXPECT_EQ(hex->ParseHex(u" \t0x000102030405060708090a0B0C0D0E0F\t "), 0);
    EXPECT_EQ(hex->Equals(guid.get()), 1);
    EXPECT_EQ(hex->ParseHex(u"000102030405060708090A0B0C0D0E0F"), 0);
    EXPECT_EQ(hex->Equals(guid.get()), 1);
}

TEST_F(BoxedValues, MalformedGuidTextLeavesTheValue)
{
    struct Case {
        const char16_t* text;
        bool hexForm;
    };
    const Case cases[] = {
        {u"0x000102030405060708090A0B0C0D0E0", true},   // 31 digits
        {u"0x000102030405060708090A0B0C0D0E0F0", true}, // 33 digits
        {u"0x0001020304050607-8090A0B0C0D0E0F", true},  // a separator inside
        {u"", true},
        {nullptr, true},
        {u"{}", false},
        {u"{03020100-0504-0706-0809-0A0B0C0D0E0}", false}, // 31 digits
        {u"03020100-0504-0706-0809-0A0B0C0D0E0F", false},  // no braces
        {nullptr, false},
    };
    auto guid = Create<QuellarGUID>();
    // The value is set once before the loop, so a case that wrote even part of its digits would be
    // caught by the comparison after it.
    guid->Set(kCounting);
    for (const Case& c : cases) {
        EXPECT_EQ(c.hexForm ? guid->ParseHex(c.text) : guid->Parse(c.text), -1);
        uint8_t bytes[16];
        EXPECT_EQ(std::memcmp(guid->Get(bytes), kCounting, 16), 0);
    }
    EXPECT_EQ(guid->Set(nullptr), -1);
}

TEST_F(BoxedValues, RandomFollowsTheLinearCongruentialSequence)
{
    auto random = Create<QuellarRandom>();
    auto* object = static_cast<QuellarRandomObject*>(random.get());
    ASSERT_EQ(object->state(), 0u);
    // From state 0 the multiplier has no effect, so the new state is the increment, 2,531,011. Its
    // bits from 16 upwards are the result: 2,531,011 / 65,536 is 38 and a remainder.
    EXPECT_EQ(random->Next(), 38);
    EXPECT_EQ(object->state(), 2'531'011u);

    for (int i = 0; i < 10'000; ++i) {
        const int32_t r = random->NextBelow(10);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 10);
    }
    EXPECT_EQ(random->NextBelow(1), 0);
    // A bound of zero or less gives 0 and does not divide by it.
    EXPECT_EQ(random->NextBelow(0), 0);
    EXPECT_EQ(random->NextBelow(-5), 0);
}

TEST_F(BoxedValues, RandomStringsDrawFromTheAlphabet)
{
    auto random = Create<QuellarRandom>();
    const std::u16string alphabet = u"1234567890QWERTYUIOPASDFGHJKLZXCVBNMqwertyuiopasdfghjklzxcvbnm";
    QuellarPtr<QuellarUString> text;
    const std::u16string drawn = TextOf(random->RandomString(text, 16, nullptr));
    ASSERT_EQ(drawn.size(), 16u);
    for (char16_t unit : drawn)
        EXPECT_NE(alphabet.find(unit), std::u16string::npos);

    const std::u16string binary = TextOf(random->RandomString(text, 64, u"01"));
    EXPECT_EQ(binary.find_first_not_of(u"01"), std::u16string::npos);
    // With 64 draws both characters are expected to appear. The generator was not seeded from the
    // clocks, so the draws repeat from run to run.
    EXPECT_EQ(std::set<char16_t>(binary.begin(), binary.end()).size(), 2u);

    // Length 0 gives a real, empty string, while a negative length gives null.
    EXPECT_EQ(TextOf(random->RandomString(text, 0, nullptr)), u"");
    EXPECT_EQ(random->RandomString(text, -1, nullptr), nullptr);
}

TEST_F(BoxedValues, SeedFollowsTheClocks)
{
    auto random = Create<QuellarRandom>();
    auto* object = static_cast<QuellarRandomObject*>(random.get());
    random->Seed();
    const uint32_t first = object->state();
    clock.Advance(1'000); // the kernel clock moves 10,000,000 ticks, the wall clock 1,000 ms
    random->Seed();
    // The state grows by the sum of both clock movements, 10,000,000 + 1,000. The unsigned
    // subtraction holds even if the state wrapped around.
    EXPECT_EQ(object->state() - first, 10'001'000u);
}
