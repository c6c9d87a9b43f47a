/*
 * Loads small XML skins and checks the controls, fonts, messages and result codes that come out.
 * Most tests hand a document to Load, which passes it with the fake host, the optional defines and
 * the scale to the fixture, then look up stored controls in the returned skin. Parser readers are
 * tested either directly on a MobileSkin or, where they need the state of a running load, from a
 * text control whose factory is overridden so that a function here runs mid-load and writes to
 * gRecorded. Lifetime tests count constructions and destructions through gTally, which has to be
 * set for as long as a CountedText exists.
 */
#include "controls/ControlBody.h"
#include "ui/interfaces/GlyphInterfaces.h"
#include "tests/controls/SkinFixture.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/VirtualSlot.h"
#include "ui/skin/MobileSkin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace quellar::testing {
namespace {

// The skin host: the platform and version the loader checks.
class FakeSkinHost final
    : public ObjectBase
    , public MobilePlayerSettingsInterface {
public:
    FakeSkinHost()
        : MobilePlayerSettingsInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    // Only the settings interface's own id and the catch-all id give this object; a request for
    // another interface gets null.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == MobilePlayerSettingsInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    ResultCode OnPropertyChanged(QuellarUString*, InterfaceView*) override { return 1; }
    // The comma operator stores null first and then yields out itself, so the caller gets back a
    // reference to the pointer it passed in, now empty.
    QuellarPtr<>& GetValue(QuellarPtr<>& out, QuellarUString*) override { return out = nullptr, out; }
    QuellarPtr<EnumeratorInterface>& GetNames(QuellarPtr<EnumeratorInterface>& out) override
    {
        return out = nullptr, out;
    }
    ResultCode CopyTo(PropertyHostInterface*) override { return 0; }
    ResultCode AttachHost(PropertyHostInterface*) override { return 0; }
    ResultCode CopyFrom(MobilePlayerSettingsInterface*) override { return 0; }
    ResultCode SetModuleSettings(ModuleSettingsInterface*) override { return 0; }
    ResultCode Load(QuellarUString*) override { return -1; }
    ResultCode Save(QuellarUString*) override { return -1; }
    uint32_t* GetSystemColor(uint32_t* out) override { return *out = 0xFF2993CC, out; }
    // Matched against the root's platform attribute: "Q2M" loads, "X" is refused, and a root
    // without the attribute is accepted.
    QuellarPtr<QuellarUString>& GetPlatformName(QuellarPtr<QuellarUString>& out) override
    {
        return out = UText(u"Q2M"), out;
    }
    // Sits exactly on the boundary the version test uses: requiredVersion 2200 is accepted and
    // 2201 refused, so changing this number means changing those cases.
    int32_t GetPlayerVersion() override { return 2200; }
    QuellarPtr<QuellarSmartArray>& GetSkinCandidates(QuellarPtr<QuellarSmartArray>& out) override
    {
        return out = nullptr, out;
    }
    QuellarPtr<QuellarUString>& GetWorkingURL(QuellarPtr<QuellarUString>& out) override { return out = nullptr, out; }
    ResultCode SetWorkingURL(InterfaceView*) override { return 0; }
};

// A "text" control that counts its destructions, to see what the load frees.
struct Tally {
    // Raised by both constructors, so made minus destroyed is the number of CountedText objects
    // still alive, clones included.
    int32_t made = 0;
    int32_t destroyed = 0;
};
// A global because the factories are plain functions without arguments and cannot carry the
// fixture's tally. The constructors and destructor of CountedText use it without a null check, so
// it must point at a tally before the first one is made and until the last one is gone.
Tally* gTally = nullptr;

class CountedText final : public ControlBody {
public:
    CountedText() { ++gTally->made; }
    ~CountedText() override { ++gTally->destroyed; }
    const char16_t* GetTag() override { return u"text"; }
    // Goes through the private copy constructor, so a clone made by a style is counted like a
    // fresh control. If the allocation fails, out becomes null instead of an exception being
    // thrown.
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override
    {
        auto* copy = new (std::nothrow) CountedText(*this);
        out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
        return out;
    }

private:
    // Written out only for the count: an implicit copy constructor would leave made unchanged
    // while the destructor still raised destroyed, and the two could never balance after a clone.
    CountedText(const CountedText& source)
        : ControlBody(source)
    {
        ++gTally->made;
    }
};

ClassInfoInterface* MakeCountedText() { return new (std::nothrow) CountedText; }

class SkinLoadTest : public SkinFixture {
protected:
    // The base registers its classes first, then the logger's entry is replaced.
    // TheLoadLogsItsSteps casts the logger to CapturingLogger without a check and depends on this
    // replacement.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        SkinFixture::BeforeInitialize(registry);
        registry.Replace(LoggerInterface::kId, 0, &MakeObject<CapturingLogger>);
    }
    void SetUp() override
    {
        SkinFixture::SetUp();
        host = QuellarPtr<FakeSkinHost>(new FakeSkinHost);
        gTally = &tally;
    }
    // The skin and the host are released while the fixture's environment still stands, and gTally
    // is cleared last so that controls destroyed during the base's teardown can still count
    // themselves.
    void TearDown() override
    {
        parserSkin = nullptr;
        host = nullptr;
        SkinFixture::TearDown();
        gTally = nullptr;
    }

    // Scale is in 256ths: the default 256 keeps sizes as written, and 384 makes them one and a
    // half times as large, so a font height of 16 becomes 24.
    Loaded Load(std::string_view xml, BankInterface* defines = nullptr, int32_t scale = 256)
    {
        return LoadDocument(xml, host.get(), defines, scale);
    }

    // A skin whose parser view a test calls directly.
    MobileSkin& Parser()
    {
        // Created on first use and then shared by later calls in the same test, so a scale set by
        // one load stays in force for the reads after it. parserSkin owns the object; parser is
        // only the same object under its concrete type, to reach the reader methods.
        if (!parserSkin) {
            parser = new MobileSkin;
            parserSkin = QuellarPtr<MobileSkinInterface>(parser);
        }
        return *parser;
    }

    QuellarPtr<FakeSkinHost> host;
    MobileSkin* parser = nullptr;
    QuellarPtr<MobileSkinInterface> parserSkin;
    Tally tally;
};

// ---------------------------------------------------------------------------------------------

TEST_F(SkinLoadTest, VersionAndPlatformAreCheckedBeforeAnythingIsBuilt)
{
    // Pairs around each check: one value that must fail with its message and one that must pass,
    // plus a root that states neither requirement and so must load.
    struct Case {
        const char* document;
        ResultCode result;
        std::u16string error;
    } cases[] = {
        {R"S(<skin requiredVersion="2201"><body name="main" store="true"/></skin>)S", -1,
            Translated("InvalidSkinVersion", u"Skin requires newer version of the player")},
        {R"S(<skin requiredVersion="2200"><body name="main" store="true"/></skin>)S", 0, u""},
        {R"S(<skin platform="X"><body name="main" store="true"/></skin>)S", -1,
            Translated("InvalidPlayerPlatform", u"Skin is incompatible with current platform")},
        {R"S(<skin platform="Q2M"><body name="main" store="true"/></skin>)S", 0, u""},
        {R"S(<skin><body name="main" store="true"/></skin>)S", 0, u""},
    };
    for (const Case& c : cases) {
        const Loaded loaded = Load(c.document);
        EXPECT_EQ(loaded.result, c.result) << c.document;
        EXPECT_EQ(loaded.error, c.error) << c.document;
        // The skin is dereferenced for refused documents too, so a failed load still has to hand
        // one back. It must then hold no "main", which shows that the refusal came before any
        // control was stored.
        EXPECT_EQ(Stored(*loaded.skin, u"main") != nullptr, c.result == 0) << c.document;
    }
}

TEST_F(SkinLoadTest, TheLoadLogsItsSteps)
{
    // The cast holds because BeforeInitialize registered CapturingLogger, and the lines appear
    // here only if Create returns the same logger the load writes to.
    const auto logger = Create<LoggerInterface>();
    Load(R"S(<skin name="n" version="v"><body topleft="TL(0,0)" prefSize="1,1"/></skin>)S");
    const std::vector<std::u16string> lines = static_cast<CapturingLogger*>(logger.get())->loggedLines();
    const std::vector<std::u16string> expected
        = {u"Creating Skin Structures...", u"Skin: Parsing Tags...", u"Skin: Cleanup...", u"0"};
    // Each line only has to occur somewhere in the log; the order and any further lines are left
    // open.
    for (const std::u16string& line : expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << std::string(line.begin(), line.end());
}

TEST_F(SkinLoadTest, NameAndVersionOfTheRootAreKept)
{
    const Loaded loaded = Load(R"S(<skin name="Dark" version="1.2"/>)S");
    QuellarPtr<QuellarUString> name, version;
    loaded.skin->GetSkinName(name);
    loaded.skin->GetSkinVersion(version);
    EXPECT_EQ(TextOf(name.get()), u"Dark");
    EXPECT_EQ(TextOf(version.get()), u"1.2");
}

// ---------------------------------------------------------------------------------------------
// The parser view's readers and its error protocol

TEST_F(SkinLoadTest, PositionsFailWithTheirMessageAndAZeroAnchor)
{
    MobileSkin& parser = Parser();
    // Three ways to be malformed: a corner that doesn't exist, missing brackets and a missing
    // second coordinate. The anchor starts as all ones so that the zeroes expected afterwards can
    // only come from the parser.
    for (const char16_t* text : {u"TLL(0,0)", u"TL 0,0", u"TL(0)"}) {
        int32_t error = 0;
        ControlAnchor anchor {1, 1, 1, 1};
        parser.ParsePosition(&anchor, UText(text).get(), &error, 0);
        EXPECT_EQ(error, -1);
        EXPECT_EQ(anchor, (ControlAnchor {0, 0, 0, 0}));
        // Narrows the text one character at a time, which keeps it intact only because the samples
        // are plain ASCII.
        const std::string document = "<skin><body topleft=\"" + std::string(text, text + std::char_traits<char16_t>::length(text)) + "\"/></skin>";
        EXPECT_EQ(Load(document).error,
            Translated("CantParsePosition", u"Can't parse position") + u" <" + text + u">");
    }
    int32_t error = 0;
    ControlAnchor anchor {1, 1, 1, 1};
    // Lower case letters are accepted. A valid TL(0,0) gives the same all-zero anchor as a
    // failure, so only the error value tells the two apart.
    parser.ParsePosition(&anchor, UText(u"tl(0,0)").get(), &error, 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(anchor, (ControlAnchor {0, 0, 0, 0}));
}

TEST_F(SkinLoadTest, ScaledSizesNumbersAndPercents)
{
    MobileSkin& parser = Parser();
    const auto element = ParseDocument(R"S(<e half="3" negative="-3" word="x" percent="50%" good="%50"/>)S");
    // 384 / 256 = 1.5, the factor behind the scaled results below: 20,10 becomes 30,15. An odd
    // number lands on a half and so shows the rounding.
    const int32_t scale = 384;
    // Scale through a load of an empty skin at 384.
    parser.Load(ParseDocument("<skin/>").get(), nullptr, nullptr, nullptr, host.get(), nullptr, 0, nullptr, &scale,
        nullptr, nullptr, nullptr, nullptr);

    // Error is already negative on entry and the text lacks its second number; the size must come
    // back as 0 by 0, not keep its 7 by 7, and the error must stay at -1.
    int32_t error = -1;
    Size size {7, 7};
    parser.ParseSize(&size, UText(u"20").get(), &error);
    EXPECT_EQ(std::pair(size.width, size.height), std::pair(0, 0));
    EXPECT_EQ(error, -1);
    // The readers don't clear an earlier failure, so the caller has to reset error before the next
    // read that is meant to succeed.
    error = 0;
    parser.ParseSize(&size, UText(u"20,10").get(), &error);
    EXPECT_EQ(std::pair(size.width, size.height), std::pair(30, 15));
    EXPECT_EQ(error, 0);

    // Here 0 means scaled and both 1 and 2 mean left as written. With 0, 10 * 1.5 = 15 and -3 *
    // 1.5 = -4.5, which rounds away from zero to -5.
    const struct {
        int32_t scale2;
        ControlAnchor anchor;
    } positions[] = {{0, {15, -5, 0, 0}}, {2, {10, -3, 0, 0}}, {1, {10, -3, 0, 0}}};
    for (const auto& p : positions) {
        ControlAnchor anchor {};
        parser.ParsePosition(&anchor, UText(u"TL(10,-3)").get(), &error, p.scale2);
        EXPECT_EQ(anchor, p.anchor) << p.scale2;
    }
    EXPECT_EQ(parser.ReadScaledInt(element.get(), u"half", 0, &error, 1), 5);      // 4.5
    EXPECT_EQ(parser.ReadScaledInt(element.get(), u"negative", 0, &error, 1), -5); // -4.5
    // The last argument works the other way round than in ParsePosition: 1 applies the scale, as
    // in the two reads above, and 0 returns the number as written.
    EXPECT_EQ(parser.ReadScaledInt(element.get(), u"negative", 0, &error, 0), -3);
    EXPECT_EQ(error, 0);
    // A value that isn't a number gives the default, 9, and sets the error to -1.
    EXPECT_EQ(parser.ReadScaledInt(element.get(), u"word", 9, &error, 1), 9);
    EXPECT_EQ(error, -1);
    error = 0;
    // An absent attribute also gives the default, and the error pointer may be null. With a
    // pointer, as in the next read, absence is reported as -1 as well.
    EXPECT_EQ(parser.ReadScaledInt(element.get(), u"absent", 9, nullptr, 1), 9);
    EXPECT_EQ(parser.ReadScaledInt(element.get(), u"absent", 9, &error, 1), 9);
    EXPECT_EQ(error, -1);
    // Negative on entry: the default, untouched.
    EXPECT_EQ(parser.ReadScaledInt(element.get(), u"half", 9, &error, 1), 9);
}

// The reads share one error variable, which is recorded last, so the recorded 0 shows that none of
// them turned it negative. Returning 0 keeps the control itself from reporting a failure.
ResultCode ReadPercents(XMLTagInterface* element, SkinParserInterface* parser)
{
    int32_t error = 0;
    gRecorded->numbers.push_back(parser->ReadPercent(element, u"good", 7, &error));
    gRecorded->numbers.push_back(parser->ReadPercent(element, u"bad", 7, &error));
    gRecorded->numbers.push_back(parser->ReadPercent(element, u"absent", 7, &error));
    gRecorded->numbers.push_back(error);
    return 0;
}

TEST_F(SkinLoadTest, APercentOutsideTheSyntaxGivesZeroButNoNegativeError)
{
    // The colour bank knows the percentages only during a load; a control reads them then.
    ScopedClassOverride text(ControlInterface::kId, 4, &MakeReader<&ReadPercents>);
    const Loaded loaded = Load(R"S(<skin><text name="p" good="%50" bad="50%"/></skin>)S");
    // Percentages are turned into 256ths: "%50" gives 50 * 256 / 100 = 128. The reversed form
    // "50%" gives 0 and not the default 7, which is kept for the absent attribute. The bad one
    // still leaves its message in the load's error.
    EXPECT_EQ(recorded.numbers, (std::vector<int32_t> {128, 0, 7, 0}));
    EXPECT_EQ(loaded.error, Translated("PercentSyntaxError", u"Percent Syntax Error") + u" <50%>");
}

// Records five conditions and one expanded text, then fails on purpose. The second SetError gets a
// fresh error variable that starts at 0, so it doesn't begin from the failure of the first. The
// returned value is the one the first call set, and it makes the load's result -1.
ResultCode ReadConditionsAndErrors(XMLTagInterface* element, SkinParserInterface* parser)
{
    for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e"})
        gRecorded->numbers.push_back(parser->ReadCondition(element, name, 7, nullptr));
    QuellarPtr<QuellarUString> expanded;
    parser->ExpandParameters(expanded, element->GetAttribute(u"text", -1), 1);
    gRecorded->texts.push_back(TextOf(expanded.get()));
    int32_t error = 0;
    parser->SetError(UText(u"first").get(), &error);
    int32_t again = 0;
    parser->SetError(UText(u"second").get(), &again);
    return error;
}

TEST_F(SkinLoadTest, ConditionsAndParametersUseTheDefinesOfTheLoad)
{
    // Index 4 is where the registry keeps the text control, as the tag list in
    // EveryIndexMakesTheControlOfItsTag shows, so each text element of this load runs the reader
    // function.
    ScopedClassOverride text(ControlInterface::kId, 4, &MakeReader<&ReadConditionsAndErrors>);
    const auto defines = MakeDefines({u"BASE_OSDBROWSER", u"A"});
    const Loaded loaded = Load(
        R"S(<skin><text a="!BASE_MOBILE" b="true" c="false" d="BASE_OSDBROWSER" text="$A$-%A%"/></skin>)S",
        defines.get());
    // "!BASE_MOBILE" holds because that name isn't among the defines, BASE_OSDBROWSER holds
    // because it is, the literals read as 1 and 0, and the absent "e" returns the default 7.
    EXPECT_EQ(recorded.numbers, (std::vector<int32_t> {1, 1, 0, 1, 7}));
    // Both the $A$ and the %A% spelling expand, and the define A stands for its own name.
    EXPECT_EQ(recorded.texts, (std::vector<std::u16string> {u"A-A"}));
    // SetError replaces the kept message.
    EXPECT_EQ(loaded.error, u"second");
    EXPECT_EQ(loaded.result, -1);
}

TEST_F(SkinLoadTest, TwoFailuresInOneControlKeepTheFirstMessage)
{
    // Three bad values in two bodies, yet the message names only the size of the first. Later
    // failures must not overwrite it, unlike explicit SetError calls, where the last one wins.
    const Loaded loaded = Load(R"S(<skin><body prefSize="1" topleft="TLL(0,0)"/><body prefSize="2"/></skin>)S");
    EXPECT_EQ(loaded.result, -1);
    EXPECT_EQ(loaded.error, Translated("SizeSyntaxError", u"Size Syntax Error") + u" <1>");
}

// ---------------------------------------------------------------------------------------------
// Styles, fonts and geometry

TEST_F(SkinLoadTest, StylesPlaceTheObjectThenClonesAndUsePlacesItAgain)
{
    const Loaded loaded = Load(R"S(<skin>
        <body name="item" prefSize="10,10"/>
        <body name="main" store="true" topleft="TL(0,0)" prefSize="100,100">
          <body style="item" topleft="TL(0,0)"/>
          <body style="item" topleft="TL(10,0)"/>
          <body use="item" topleft="TL(20,0)"/>
        </body>
        </skin>)S");
    ASSERT_EQ(loaded.result, 0) << std::string(loaded.error.begin(), loaded.error.end());
    const auto children = ChildrenOf(Stored(*loaded.skin, u"main").get());
    ASSERT_EQ(children->Count(), 3);
    QuellarPtr<> first, second, third;
    children->GetAt(first, 0);
    children->GetAt(second, 1);
    children->GetAt(third, 2);
    // The first style reference places the defined object itself and the second gets a clone. The
    // use reference takes the defined object again, so the list holds three entries but only two
    // objects.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first.get(), third.get());
}

// Counterpart to the test above: with store="true" the definition has to remain available under
// its name, so even the first style reference gets a clone.
TEST_F(SkinLoadTest, AStoredDefinitionIsClonedFromItsFirstPlacement)
{
    const Loaded loaded = Load(R"S(<skin>
        <body name="item" store="true" prefSize="10,10"/>
        <body name="main" store="true" topleft="TL(0,0)" prefSize="100,100">
          <body style="item" topleft="TL(0,0)"/>
        </body>
        </skin>)S");
    ASSERT_EQ(loaded.result, 0);
    const auto children = ChildrenOf(Stored(*loaded.skin, u"main").get());
    ASSERT_EQ(children->Count(), 1);
    QuellarPtr<> placed;
    children->GetAt(placed, 0);
    // The cast brings both sides to the same interface pointer type; the comparison is about which
    // object it is, not about its contents.
    EXPECT_NE(placed.get(), static_cast<InterfaceView*>(Stored(*loaded.skin, u"item").get()));
}

TEST_F(SkinLoadTest, StyleErrors)
{
    // Covers a style used without a definition, a name defined twice, a parameter given twice
    // under one parent, and a body with neither name nor geometry. A named body such as "main"
    // loads without geometry in the version test, so it is the nameless one that needs it.
    struct Case {
        const char* document;
        std::u16string error;
    } cases[] = {
        {R"S(<skin><body style="x" topleft="TL(0,0)"/></skin>)S",
            Translated("StyleNotDefined", u"Style isn't defined") + u"< x>"},
        {R"S(<skin><body name="x"/><body name="x"/></skin>)S",
            Translated("StyleAlreadyDefined", u"Style is already defined") + u"< x>"},
        {R"S(<skin><body topleft="TL(0,0)"><body parameter="p"/><body parameter="p"/></body></skin>)S",
            Translated("ParameterAlreadyDefined", u"parameter is already defined") + u"< p>"},
        {R"S(<skin><body/></skin>)S", Translated("UnknownGeometry", u"Can't determine geometry")},
    };
    for (const Case& c : cases) {
        const Loaded loaded = Load(c.document);
        EXPECT_EQ(loaded.result, -1) << c.document;
        EXPECT_EQ(loaded.error, c.error) << c.document;
    }
}

// Runs for the parent of a parameter. The document gives the text element no "row" attribute, so
// finding one shows that the loader added it while parsing the content, before the parent read its
// own attributes. FindStyle must then find the child under the same name.
ResultCode ReadParameterMarks(XMLTagInterface* element, SkinParserInterface* parser)
{
    gRecorded->texts.push_back(TextOf(element->GetAttribute(u"row", -1)));
    int32_t error = 0;
    QuellarPtr<ControlInterface> row;
    parser->FindStyle(row, UText(u"row").get(), &error, 0);
    QuellarPtr<QuellarUString> name;
    gRecorded->texts.push_back(row ? TextOf(row->GetName(name).get()) : u"none");
    return error;
}

TEST_F(SkinLoadTest, AParameterNamesTheControlAndMarksTheParent)
{
    ScopedClassOverride text(ControlInterface::kId, 4, &MakeReader<&ReadParameterMarks>);
    const Loaded loaded = Load(R"S(<skin><text topleft="TL(0,0)"><body parameter="row"/></text></skin>)S");
    ASSERT_EQ(loaded.result, 0);
    EXPECT_EQ(recorded.texts, (std::vector<std::u16string> {u"row", u"row"}));
}

// An unknown tag neither fails the load nor stops it: the body after it is still built and stored.
TEST_F(SkinLoadTest, AMisspeltTagIsSkipped)
{
    const Loaded loaded = Load(R"S(<skin><bdoy/><body name="main" store="true"/></skin>)S");
    EXPECT_EQ(loaded.result, 0);
    EXPECT_TRUE(Stored(*loaded.skin, u"main"));
}

// Records a height and quality pair for each text element, or -1 and -1 if the font isn't found,
// so a missing font can't shift the later numbers.
ResultCode ReadFonts(XMLTagInterface* element, SkinParserInterface* parser)
{
    int32_t error = 0;
    QuellarPtr<> font;
    parser->FindFont(font, element->GetAttribute(u"font", -1), &error);
    const auto face = QueryAs<FontInterface>(font);
    gRecorded->numbers.push_back(face ? face->GetHeight() : -1);
    gRecorded->numbers.push_back(face ? face->GetQuality() : -1);
    return error;
}

TEST_F(SkinLoadTest, FontsAreScaledAndScopedByContent)
{
    ScopedClassOverride text(ControlInterface::kId, 4, &MakeReader<&ReadFonts>);
    // The name "f" appears in two bodies without a clash, since a font belongs to the content it
    // is defined in. The text "in" must get the font of its own body, with height 16 and not 8.
    const Loaded loaded = Load(R"S(<skin>
        <font name="a" font="Sans" fontHeight="16" fontQuality="bit"/>
        <font name="b" font="Sans" fontHeight="16" fontQuality="cleartype"/>
        <font name="c" font="Sans" fontHeight="16" fontQuality="other"/>
        <text name="ta" font="a"/><text name="tb" font="b"/><text name="tc" font="c"/>
        <body name="one"><font name="f" font="Sans" fontHeight="16"/><text name="in" font="f"/></body>
        <body name="two"><font name="f" font="Sans" fontHeight="8"/></body>
        </skin>)S",
        nullptr, 384);
    ASSERT_EQ(loaded.result, 0) << std::string(loaded.error.begin(), loaded.error.end());
    // The heights the canvas gives fonts of 24 and of 16 pixels.
    const auto canvas = Create<CanvasInterface>();
    ASSERT_EQ(canvas->Create(4, 4, 0, nullptr, 0), 0);
    const auto fontText = QueryAs<CanvasTextInterface>(canvas);
    const auto sans = UText(u"Sans");
    QuellarPtr<> made24, made16;
    // The face name travels as an integer holding the string's address, so sans has to stay alive
    // across both calls.
    fontText->CreateFont(made24, reinterpret_cast<intptr_t>(sans.get()), 24, 1, 0, 0, 0, 1);
    fontText->CreateFont(made16, reinterpret_cast<intptr_t>(sans.get()), 16, 1, 0, 0, 0, 1);
    const int32_t height24 = QueryAs<FontInterface>(made24)->GetHeight();
    // If both pixel sizes gave the same height, the comparison below would pass even without
    // scaling, so the test stops here in that case.
    ASSERT_NE(height24, QueryAs<FontInterface>(made16)->GetHeight());
    // Every height is that of 16 * 384 / 256 = 24 pixels. The qualities are 0 for "bit", 2 for
    // "cleartype" and 1 both for an unknown word and for a missing attribute.
    EXPECT_EQ(recorded.numbers, (std::vector<int32_t> {height24, 0, height24, 2, height24, 1, height24, 1}));

    // Within one scope the same font name is an error, even though the two heights differ.
    const Loaded twice = Load(R"S(<skin><font name="f" font="Sans" fontHeight="8"/>
        <font name="f" font="Sans" fontHeight="9"/></skin>)S");
    EXPECT_EQ(twice.result, -1);
    EXPECT_EQ(twice.error, Translated("FontAlreadyDefined", u"Font is already defined") + u": <f>");
}

TEST_F(SkinLoadTest, OnlyABottomRightCornerIsMovedByThePreferredSize)
{
    const Loaded loaded
        = Load(R"S(<skin><body name="main" store="true" bottomright="BR(0,0)" prefSize="40,20"/>
                  <body use="main" bottomright="BR(0,0)" prefSize="40,20"/></skin>)S");
    ASSERT_EQ(loaded.result, 0);
    const auto main = Stored(*loaded.skin, u"main");
    auto* body = static_cast<MobileGlyphPosition*>(main.get());
    // The top left corner is worked out from the bottom right one by subtracting the preferred
    // size: 0 - 40 = -40 and 0 - 20 = -20. Both corners keep the fractions 256,256, so the body
    // stays attached to the parent's far edges.
    EXPECT_EQ(body->topLeft(), (ControlAnchor {-40, -20, 256, 256}));
    EXPECT_EQ(body->bottomRight(), (ControlAnchor {0, 0, 256, 256}));
}

TEST_F(SkinLoadTest, ABodyLaysOutAllItsChildrenWhenResized)
{
    const Loaded loaded = Load(R"S(<skin>
        <body name="main" store="true" topleft="TL(0,0)" bottomright="BR(0,0)">
          <body topleft="TL(10,10)" prefSize="20,20"/>
          <body topleft="MC(0,0)" bottomright="BR(0,0)"/>
        </body></skin>)S");
    ASSERT_EQ(loaded.result, 0);
    const auto main = Stored(*loaded.skin, u"main");
    const Rect rect {0, 0, 200, 100};
    // In a 200 by 100 rectangle the first child runs from 10,10 to 10 + 20 = 30 on both axes. The
    // second starts at the centre, 200 / 2 = 100 and 100 / 2 = 50, and ends in the far corner at
    // 200,100.
    main->SetRect(&rect, 0);
    const auto children = ChildrenOf(main.get());
    ASSERT_EQ(children->Count(), 2);
    const std::vector<Rect> expected = {{10, 10, 30, 30}, {100, 50, 200, 100}};
    for (int32_t i = 0; i < 2; ++i) {
        QuellarPtr<> child;
        children->GetAt(child, i);
        Rect placed {};
        QueryAs<ControlInterface>(child)->GetRect(&placed);
        EXPECT_EQ(placed, expected[i]) << i;
    }
}

TEST_F(SkinLoadTest, ABodyWhoseAttributesFailKeepsNoChildren)
{
    ScopedClassOverride text(ControlInterface::kId, 4, &MakeCountedText);
    // The body's content is built before the body's own size is rejected, so the text control does
    // exist for a while and has to be freed again. The counts are taken while the skin is still
    // alive, so they show that the skin doesn't hold on to it either.
    const Loaded loaded = Load(R"S(<skin>
        <body name="main" store="true" prefSize="bad"><text topleft="TL(0,0)" prefSize="1,1"/></body></skin>)S");
    EXPECT_EQ(loaded.result, -1);
    EXPECT_FALSE(Stored(*loaded.skin, u"main"));
    // The prototype and the content's control: nothing holds either.
    EXPECT_EQ(tally.made, 2);
    EXPECT_EQ(tally.destroyed, 2);
}

// ---------------------------------------------------------------------------------------------
// Conditions

TEST_F(SkinLoadTest, AnIfWithAnElseIfParsesExactlyOnePart)
{
    // The else tags are markers between siblings, not containers: what follows one, up to the next
    // marker or the end of the if, is its part. The property attribute gives each body the name by
    // which the chosen part is recognised.
    const std::string document = R"S(<skin><body name="main" store="true" topleft="TL(0,0)" prefSize="1,1">
        <if condition="!BASE_MOBILE">
          <body property="then" topleft="TL(0,0)" prefSize="1,1"/>
          <else condition="BASE_OSDBROWSER"/>
          <body property="elseif" topleft="TL(0,0)" prefSize="1,1"/>
          <else/>
          <body property="else" topleft="TL(0,0)" prefSize="1,1"/>
        </if></body></skin>)S";
    struct Case {
        // The arrays behind these lists live as long as cases, because the elements are
        // initialised with braces in place.
        std::initializer_list<std::u16string_view> defines;
        std::u16string part;
    } cases[] = {
        {{}, u"then"},
        {{u"BASE_OSDBROWSER"}, u"then"},
        {{u"BASE_MOBILE", u"BASE_OSDBROWSER"}, u"elseif"},
        {{u"BASE_MOBILE"}, u"else"},
    };
    for (const Case& c : cases) {
        const auto defines = MakeDefines(c.defines);
        const Loaded loaded = Load(document, defines.get());
        ASSERT_EQ(loaded.result, 0);
        const auto children = ChildrenOf(Stored(*loaded.skin, u"main").get());
        // With only BASE_OSDBROWSER defined, both the if and the else-if condition hold, so a
        // count of one proves that a part already taken shuts out the later ones.
        ASSERT_EQ(children->Count(), 1) << std::string(c.part.begin(), c.part.end());
        QuellarPtr<> child;
        children->GetAt(child, 0);
        QuellarPtr<QuellarUString> name;
        QueryAs<ControlInterface>(child)->GetName(name);
        EXPECT_EQ(TextOf(name.get()), c.part);
    }
    // Without defines the conditional is skipped altogether.
    const Loaded loaded = Load(document);
    // No bank at all differs from an empty one: the empty list above still chooses "then", while a
    // null bank leaves the body without children.
    EXPECT_EQ(ChildrenOf(Stored(*loaded.skin, u"main").get())->Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// The end of the load

TEST_F(SkinLoadTest, NestingDeeperThanTheLimitFailsTheLoad)
{
    // Builds depth bodies around one innermost body, so with the skin element the document is
    // depth + 2 elements deep. Passing kMaxNesting - 2 therefore gives exactly kMaxNesting levels,
    // which must still load.
    auto nested = [](int32_t depth) {
        std::string text = "<skin>";
        for (int32_t i = 0; i < depth; ++i)
            text += R"S(<body topleft="TL(0,0)" prefSize="1,1">)S";
        text += R"S(<body topleft="TL(0,0)" prefSize="1,1"/>)S";
        for (int32_t i = 0; i < depth; ++i)
            text += "</body>";
        return text + "</skin>";
    };
    EXPECT_EQ(Load(nested(MobileSkin::kMaxNesting - 2)).result, 0);
    const Loaded deep = Load(nested(200));
    EXPECT_EQ(deep.result, -1);
    EXPECT_EQ(deep.error, u"Skin nesting is too deep");
}

TEST_F(SkinLoadTest, ATagThatCannotBeCreatedFailsItsElement)
{
    // The dictionary's prototype is made; the control of the element is not.
    ScopedClassOverride text(ControlInterface::kId, 4, [] {
        // The first call finds made at 0 and succeeds, which raises it to 1; each later call
        // returns null. The lambda captures nothing, so it can stand in for a plain factory
        // function and has to reach the tally through the global.
        return gTally->made == 0 ? MakeCountedText() : nullptr;
    });
    const Loaded loaded = Load(R"S(<skin><text topleft="TL(0,0)" prefSize="1,1"/></skin>)S");
    EXPECT_EQ(loaded.result, -1);
    EXPECT_EQ(loaded.error, u"Can't create control< text>");
}

TEST_F(SkinLoadTest, StoredMainAndNamedControlsOutsideTheTreeAreFreedAtTheEnd)
{
    ScopedClassOverride text(ControlInterface::kId, 4, &MakeCountedText);
    {
        // The inner block ends the life of the skin before the last check. The counts inside it
        // show what the load itself frees, the one after it what goes with the skin.
        const Loaded loaded = Load(R"S(<skin>
            <text name="unused"/>
            <text name="kept" store="true"/>
            <body name="main" store="true" topleft="TL(0,0)" prefSize="1,1">
              <text topleft="TL(0,0)" prefSize="1,1"/>
              <body topleft="TL(0,0)" prefSize="1,1"><text name="inner"/></body>
            </body></skin>)S");
        ASSERT_EQ(loaded.result, 0) << std::string(loaded.error.begin(), loaded.error.end());
        // The prototype, "unused" and "inner" are gone; "kept" and the placed one stay.
        EXPECT_EQ(tally.made, 5);
        EXPECT_EQ(tally.destroyed, 3);
        EXPECT_TRUE(Stored(*loaded.skin, u"main"));
        EXPECT_TRUE(Stored(*loaded.skin, u"kept"));
        EXPECT_FALSE(Stored(*loaded.skin, u"unused"));
        QuellarPtr<> panel;
        // The main control is a body: no panel view yet.
        EXPECT_FALSE(loaded.skin->GetMainPanel(panel));
    }
    // Equality catches a control that is never freed as well as one destroyed twice.
    EXPECT_EQ(tally.destroyed, tally.made);
}

TEST_F(SkinLoadTest, EveryIndexMakesTheControlOfItsTag)
{
    // The loader walks these indexes to learn the tags: their order is the skin format's.
    const char16_t* const tags[] = {u"bitmap", u"body", u"gradient", u"texture", u"text", u"button", u"slider",
        u"state", u"switch", u"slideshow", u"sealbutton", u"translator", u"osdpanel", u"frame", u"menu", u"browser",
        u"browserpages", u"pages", u"glider", u"focus", u"animator", u"control3d", u"cube", u"dialog",
        u"controlvideo"};
    const int32_t count = static_cast<int32_t>(std::size(tags));
    for (int32_t index = 0; index < count; ++index) {
        const auto control = Create<ControlInterface>(ControlInterface::kId, index);
        ASSERT_TRUE(control) << index;
        EXPECT_EQ(std::u16string(control->GetTag()), tags[index]) << index;
    }
    // The index just past the list must create nothing, because a walk over the indexes can only
    // find its end that way. A new tag therefore goes at the end, with no gap before it.
    EXPECT_FALSE(Create<ControlInterface>(ControlInterface::kId, count));
}

TEST_F(SkinLoadTest, OperationsSitInTheirSlots)
{
    // Pins methods to positions in the virtual table of their interface, each interface counting
    // on its own, so Load and ReadParameter can both be 2. Adding or moving a virtual method ahead
    // of one of these shifts its slot and fails the test.
    ExpectSlots({
        Slot("Load", &MobileSkinInterface::Load, 2),
        Slot("GetStoredImage", &MobileSkinInterface::GetStoredImage, 3),
        Slot("GetStoredControls", &MobileSkinInterface::GetStoredControls, 4),
        Slot("GetMainPanel", &MobileSkinInterface::GetMainPanel, 6),
        Slot("GetStoredControl", &MobileSkinInterface::GetStoredControl, 7),
        Slot("GetSkinVersion", &MobileSkinInterface::GetSkinVersion, 14),
        Slot("ReadParameter", &SkinParserInterface::ReadParameter, 2),
        Slot("GetChildList", &SkinParserInterface::GetChildList, 16),
    });
}

} // namespace
} // namespace quellar::testing
