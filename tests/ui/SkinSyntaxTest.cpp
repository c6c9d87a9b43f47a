/*
 * Exercises the small text grammars of a skin file: anchored positions, sizes, scale modes,
 * conditions and parameter references. The fixture owns a bank of defines that conditions and
 * references look names up in; a test fills it through Define and reads results through Expand and
 * Condition. The position, scale and size parsers don't use the bank.
 */
#include "kernel/container/Comparators.h"
#include "kernel/container/QuellarSmartBank.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "tests/support/TestControls.h"
#include "tests/ui/UiFixture.h"
#include "ui/skin/SkinSyntax.h"

#include <gtest/gtest.h>

#include <string>

namespace quellar::testing {
namespace {

class SkinSyntaxTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        defines = Create<QuellarSmartSimpleBank>();
        ASSERT_TRUE(defines);
        // Defines are stored and looked up under separately made strings, so the keys must be
        // compared by their text.
        defines->SetKeyComparator(Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId).get());
    }
    void TearDown() override
    {
        defines = nullptr;
        UiFixture::TearDown();
    }

    void Define(std::u16string_view name, std::u16string_view value)
    {
        ASSERT_GE(defines->Set(UText(name).get(), UText(value).get()), 0);
    }

    // "(null)" marks a missing result, which would otherwise look like an empty expansion.
    std::u16string Expand(std::u16string_view text, bool dollarForm = false)
    {
        UStringPtr out;
        SkinSyntax::ExpandParameters(out, UText(text).get(), dollarForm, defines.get());
        return out ? std::u16string(out->text(), out->length()) : u"(null)";
    }

    // Tests often pass a fallback opposite to the answer they expect, which proves that the answer
    // came from the text.
    bool Condition(std::u16string_view text, bool fallback = false)
    {
        return SkinSyntax::EvaluateCondition(UText(text).get(), fallback, defines.get());
    }

    QuellarPtr<QuellarSmartSimpleBank> defines;
};

// `anchor` is checked for texts that don't parse too, where it must be all zeros.
struct PositionCase {
    std::u16string_view text;
    int32_t scale;
    bool parses;
    ControlAnchor anchor;
};

TEST_F(SkinSyntaxTest, Positions)
{
    // The first letter sets the last field and the second letter the third: T and L give 0, M and
    // C 128, B and R 256. XL therefore ends in 0, -1. XX needs a second pair in percent, where
    // 50,100 becomes 128,256. At scale 384 the offset -3 is -4.5 and rounds to -5.
    const PositionCase cases[] = {
        {u"TL(0,0)", 256, true, {0, 0, 0, 0}},
        {u"tl(0,0)", 256, true, {0, 0, 0, 0}},
        {u"BR(-10,-10)", 256, true, {-10, -10, 256, 256}},
        {u"MC(0,0)", 256, true, {0, 0, 128, 128}},
        {u"XL(0,0)", 256, true, {0, 0, 0, -1}},
        {u"XX(0,0)(50,100)", 256, true, {0, 0, 128, 256}},
        {u"XX(5,0) (25,50)", 256, true, {5, 0, 64, 128}},
        {u"TL( 10 , -3 )", 384, true, {15, -5, 0, 0}},
        {u"TLL(0,0)", 256, false, {}},
        {u"TL 0,0", 256, false, {}},
        {u"TL(0)", 256, false, {}},
        {u"TL(0,0,0)", 256, false, {}},
        {u"TL(a,0)", 256, false, {}},
        {u"TQ(0,0)", 256, false, {}},
        {u"XX(0,0)", 256, false, {}},
        {u"XX(0,0)(50)", 256, false, {}},
        {u"XX(0,0)(50,50)x", 256, false, {}},
        {u"TL(0,0)x", 256, false, {}},
        {u"", 256, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        // Filled with sevens, so a parser that left its output alone on failure would be caught.
        ControlAnchor anchor {7, 7, 7, 7};
        EXPECT_EQ(SkinSyntax::ParsePosition(c.text, c.scale, anchor), c.parses);
        EXPECT_EQ(anchor, c.anchor);
    }
}

TEST_F(SkinSyntaxTest, ScaleModes)
{
    EXPECT_EQ(SkinSyntax::ScaleForMode(0, 384), 384);
    EXPECT_EQ(SkinSyntax::ScaleForMode(1, 384), 256);
    EXPECT_EQ(SkinSyntax::ScaleForMode(2, 384), 256);
    // Mode 2 turns 384 into 256 and 96 into 128, whereas mode 1 gave the plain 256.
    EXPECT_EQ(SkinSyntax::ScaleForMode(2, 96), 128);
    ControlAnchor anchor {};
    for (const int32_t mode : {1, 2}) {
        ASSERT_TRUE(SkinSyntax::ParsePosition(u"TL(10,-3)", SkinSyntax::ScaleForMode(mode, 384), anchor));
        EXPECT_EQ(anchor, (ControlAnchor {10, -3, 0, 0}));
    }
    // Halves round away from zero.
    EXPECT_EQ(SkinSyntax::Scale(3, 384), 5);
    EXPECT_EQ(SkinSyntax::Scale(-3, 384), -5);
    EXPECT_EQ(SkinSyntax::Scale(1, 128), 1);
    EXPECT_EQ(SkinSyntax::Scale(-1, 128), -1);
    // Doubling the largest int32_t would overflow; the result stays at the maximum.
    EXPECT_EQ(SkinSyntax::Scale(0x7FFFFFFF, 512), 0x7FFFFFFF);
}

TEST_F(SkinSyntaxTest, Sizes)
{
    Size size {9, 9};
    EXPECT_TRUE(SkinSyntax::ParseSize(u"20,10", 384, size));
    EXPECT_EQ(size.width, 30);
    EXPECT_EQ(size.height, 15);
    for (const std::u16string_view bad : {u"20", u"", u"20,", u",10", u"a,b"}) {
        // Reset for each text, so the zeros below show that a failed parse clears the size.
        size = {9, 9};
        EXPECT_FALSE(SkinSyntax::ParseSize(bad, 384, size));
        EXPECT_EQ(size.width, 0);
        EXPECT_EQ(size.height, 0);
    }
}

TEST_F(SkinSyntaxTest, Conditions)
{
    Define(u"BASE_MOBILE", u"BASE_MOBILE");
    EXPECT_TRUE(Condition(u"true"));
    EXPECT_FALSE(Condition(u"false", true));
    EXPECT_FALSE(Condition(u"!true", true));
    EXPECT_TRUE(Condition(u"BASE_MOBILE"));
    EXPECT_FALSE(Condition(u"!BASE_MOBILE", true));
    // Names are compared with their case, and a name without a define counts as false whatever the
    // fallback is.
    EXPECT_FALSE(Condition(u"base_mobile", true));
    EXPECT_TRUE(Condition(u"!BASE_OSDBROWSER"));
    // Only a missing text takes the fallback.
    EXPECT_TRUE(SkinSyntax::EvaluateCondition(nullptr, true, defines.get()));
    EXPECT_FALSE(SkinSyntax::EvaluateCondition(nullptr, false, defines.get()));
    EXPECT_FALSE(SkinSyntax::EvaluateCondition(UText(u"BASE_MOBILE").get(), false, nullptr));
}

TEST_F(SkinSyntaxTest, ParameterReferences)
{
    EXPECT_EQ(Expand(u"%A%-%B%"), u"%A%-%B%");
    // B has a value now, but the pass stops at the undefined A before it reaches B.
    Define(u"B", u"y");
    // The pass ends at the first name without a define.
    EXPECT_EQ(Expand(u"%A%-%B%"), u"%A%-%B%");
    Define(u"A", u"x");
    EXPECT_EQ(Expand(u"%A%-%B%"), u"x-y");
    Define(u"L", u"a,b,c");
    EXPECT_EQ(Expand(u"%L[0]%"), u"a");
    EXPECT_EQ(Expand(u"%L[1]%"), u"b");
    EXPECT_EQ(Expand(u"%L[2]%"), u"c");
    // An index past the end of the comma list gives its last item.
    EXPECT_EQ(Expand(u"%L[7]%"), u"c");
    EXPECT_EQ(Expand(u"%L%"), u"a,b,c");
    EXPECT_EQ(Expand(u"$A$%B%", true), u"xy");
    EXPECT_EQ(Expand(u"$A$%B%", false), u"$A$y");
    // Replacements are scanned again.
    Define(u"R", u"%A%");
    EXPECT_EQ(Expand(u"<%R%>"), u"<x>");
    // Starts out filled, to show that a null text clears the output.
    UStringPtr out = UText(u"x");
    SkinSyntax::ExpandParameters(out, nullptr, false, defines.get());
    EXPECT_FALSE(out);
}

TEST_F(SkinSyntaxTest, SelfReferenceStopsAfterTheBound)
{
    Define(u"S", u"%S%");
    EXPECT_EQ(Expand(u"%S%"), u"%S%");
    Define(u"G", u"+%G%");
    // Each replacement puts one more plus before a new %G%. The expansion could go on for ever, so
    // it stops after kMaxReplacements rounds and leaves the last reference in place.
    EXPECT_EQ(Expand(u"%G%"), std::u16string(SkinSyntax::kMaxReplacements, u'+') + u"%G%");
}

} // namespace
} // namespace quellar::testing
