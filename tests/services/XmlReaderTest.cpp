/*
 * Loads documents given as byte strings and checks the tree, the result code or the error text
 * that comes out. Parse is the short way, giving a tag that tests false when the load fails;
 * LoadBytes works on a tag the caller made, so the code, the error and whatever was read before a
 * failure can be looked at. The cases go from the choice of encoding, through white space,
 * entities, comments and instructions, to broken input, depth and size. Several of them pin down
 * where the reader departs from standard XML, so a change that makes it stricter or more lenient
 * will show here.
 */
#include "tests/services/XmlFixture.h"

#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

using XmlReaderTest = XmlFixture;

TEST_F(XmlReaderTest, EmptyElementSavesWithMarkAndDeclarationInEachUnicodeForm)
{
    const auto tag = Parse("<a/>");
    ASSERT_TRUE(tag);
    EXPECT_EQ(NameOf(*tag), u"a");
    EXPECT_EQ(tag->Count(), 0);
    QuellarPtr<QuellarSmartArray> names;
    EXPECT_EQ(tag->GetAttributeNames(names)->Count(), 0);

    // The code page picks the mark, the byte order and the encoding name together: 65001 writes
    // UTF-8, -1 little-endian UTF-16 and 1201 big-endian UTF-16. Lines end in CR LF in each form.
    EXPECT_EQ(SaveBytes(*tag, 65001), "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a/>\r\n");

    const std::string little = SaveBytes(*tag, -1);
    // Without this check a result shorter than the mark would make substr(2) throw instead of
    // failing the comparison.
    ASSERT_GE(little.size(), 4u);
    EXPECT_EQ(little.substr(0, 2), "\xFF\xFE");
    std::u16string expected = u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<a/>\r\n";
    std::string bytes;
    for (const char16_t unit : expected) {
        // Low byte first: "<" is 0x003C and becomes 3C 00. The big-endian half below swaps the two
        // pushes.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    EXPECT_EQ(little.substr(2), bytes);

    const std::string big = SaveBytes(*tag, 1201);
    expected = u"<?xml version=\"1.0\" encoding=\"utf-16BE\"?>\r\n<a/>\r\n";
    bytes.clear();
    for (const char16_t unit : expected) {
        bytes.push_back(static_cast<char>(unit >> 8));
        bytes.push_back(static_cast<char>(unit & 0xFF));
    }
    EXPECT_EQ(big, "\xFE\xFF" + bytes);
}

TEST_F(XmlReaderTest, ContentFoldsWhiteSpaceRunsAndKeepsOneTrailingSpace)
{
    const auto tag = Parse("<a>\r\n\tHello\r\n\tworld\r\n</a>");
    ASSERT_TRUE(tag);
    const auto children = ChildrenOf(*tag);
    ASSERT_EQ(children.size(), 1u);
    // The run before "Hello" goes entirely, the CR LF TAB between the words becomes one space, and
    // the final CR LF leaves the one space at the end.
    EXPECT_EQ(TextOfChild(children[0]), u"Hello world ");
}

TEST_F(XmlReaderTest, EntitiesOfTheTableOnly)
{
    struct Case {
        const char* value;
        std::u16string expected;
    };
    const Case cases[] = {
        { "x &amp; y", u"x & y" },
        { "&#39;", u"&#39;" },
        { "&#160;", u" " },
        { "&nbsp;", u" " },
        { "&lt;&gt;&quot;&apos;", u"<>\"'" },
        { "a&#13;&#10;&#9;b", u"a\r\n\tb" },
        { "&unknown; &", u"&unknown; &" },
        { "caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC" },
    };
    // The same value goes in as an attribute and as content, so both paths must decode alike. What
    // the table does not hold stays as written, as "&#39;" and a lone "&" show, and the CR, LF and
    // TAB made from "&#13;&#10;&#9;" are not folded like typed white space.
    for (const Case& c : cases) {
        const auto tag = Parse(std::string("<a v=\"") + c.value + "\">" + c.value + "</a>");
        ASSERT_TRUE(tag) << c.value;
        EXPECT_EQ(AttributeOf(*tag, u"v"), c.expected) << c.value;
        UStringPtr text;
        EXPECT_EQ(TextOf(tag->GetText(text)), c.expected) << c.value;
    }
}

TEST_F(XmlReaderTest, LaterAttributeOfTheSameNameReplacesTheValue)
{
    // Standard XML refuses a repeated attribute; here the load succeeds, one name remains and the
    // last value wins.
    const auto tag = Parse("<a x='1' x='2'/>");
    ASSERT_TRUE(tag);
    QuellarPtr<QuellarSmartArray> names;
    EXPECT_EQ(tag->GetAttributeNames(names)->Count(), 1);
    EXPECT_EQ(AttributeOf(*tag, u"x"), u"2");
}

TEST_F(XmlReaderTest, BrokenDocumentsFailWithTheOneErrorText)
{
    std::string deep;
    for (int i = 0; i < kXmlMaxDepth + 1; ++i)
        deep += "<e>";
    std::string random(4096, '\0');
    // A fixed seed gives the same 4096 bytes in every run, so a failure can be repeated. The
    // unsigned arithmetic wraps by definition, and each byte is taken from bits 16 to 23 of the
    // state.
    uint32_t state = 12345;
    for (char& byte : random) {
        state = state * 1103515245 + 12345;
        byte = static_cast<char>(state >> 16);
    }
    // Some of these differ little from input that loads. A windows-1251 declaration is refused
    // after a UTF-8 mark but accepted without one, and a declaration needs its version though it
    // can do without an encoding. The comment before the root ends at its first ">", which leaves
    // " b -->" in front of the element.
    const std::string cases[] = {
        "<a>1</b>",
        "<a b=c/>",
        "<a b>",
        "<? xml version='1.0'?><a/>",
        "<a x='<'/>",
        "",
        " \r\n\t ",
        "<?xml encoding='utf-8'?><a/>",
        "\xEF\xBB\xBF<?xml version='1.0' encoding='windows-1251'?><a/>",
        "<?xml version='1.0' encoding='iso-8859-1'?><a/>",
        "<?xml version='1.0' encoding='no-such-code-page'?><a/>",
        deep,
        "<a><b x='1'>text",
        "<a><b",
        "<a x='1",
        "<a><!-- unclosed",
        "<!DOCTYPE a",
        random,
        "<a><![CDATA[t]]></a>",
        "<a><?pi x?></a>",
        "<!-- a > b --><a/>",
        "\xFF\xFE<\0a\0",
    };
    for (const std::string& document : cases) {
        // A fresh tag for each document is needed because a failed load leaves behind what it had
        // read.
        const auto tag = NewTag();
        std::u16string error;
        EXPECT_EQ(LoadBytes(*tag, document, &error), -1) << document.substr(0, 60);
        EXPECT_EQ(error, u"Unknown XML parse error") << document.substr(0, 60);
    }
}

TEST_F(XmlReaderTest, NullSourceAndNoErrorOut)
{
    const auto tag = NewTag();
    UStringPtr error;
    // A null source has its own code and text, apart from the -1 of a broken document. The error
    // pointer may be null in both cases, and the code is still returned.
    EXPECT_EQ(tag->Load(nullptr, &error), -13);
    EXPECT_EQ(TextOf(error), u"Source is NULL");
    EXPECT_EQ(tag->Load(nullptr, nullptr), -13);
    const auto source = MakeBuffer(BytesOf("<a"));
    EXPECT_EQ(tag->Load(source.get(), nullptr), -1);
}

TEST_F(XmlReaderTest, NestingUpToTheLimitLoads)
{
    std::string document;
    for (int i = 0; i < kXmlMaxDepth; ++i)
        document += "<e>";
    for (int i = 0; i < kXmlMaxDepth; ++i)
        document += "</e>";
    auto tag = Parse(document);
    ASSERT_TRUE(tag);
    int levels = 1;
    // Walks down while there is exactly one child. The count starts at 1 for the root, and the
    // innermost element has no children, so the loop ends with the number of nested elements.
    while (tag->Count() == 1) {
        QuellarPtr<> child;
        tag = QueryAs<XMLTagInterface>(tag->GetFirst(child));
        ASSERT_TRUE(tag);
        ++levels;
    }
    EXPECT_EQ(levels, kXmlMaxDepth);
}

TEST_F(XmlReaderTest, DeclarationsThatAreAccepted)
{
    // An instruction other than "xml" may come first, and a second instruction may follow the
    // declaration.
    const std::string cases[] = {
        "<?xml version='1.0' encoding='UTF-8'?><a/>",
        "<?xml version=\"1.0\"?>\r\n<a/>",
        "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?><a/>",
        "<?xml version='1.0' encoding='windows-1251'?><a/>",
        "<?other thing='x'?><a/>",
        "<?xml version='1.0'?><?xml-stylesheet href='s.css'?><a/>",
    };
    for (const std::string& document : cases)
        EXPECT_TRUE(Parse(document)) << document;
}

TEST_F(XmlReaderTest, DeclaredEncodingGovernsTheRest)
{
    // "Привет" in windows-1251.
    const auto tag = Parse("<?xml version='1.0' encoding='windows-1251'?><a>\xCF\xF0\xE8\xE2\xE5\xF2</a>");
    ASSERT_TRUE(tag);
    UStringPtr text;
    EXPECT_EQ(TextOf(tag->GetText(text)), u"\u041F\u0440\u0438\u0432\u0435\u0442");
}

TEST_F(XmlReaderTest, UndeclaredDocumentIsUtf8FromItsFirstName)
{
    // Element name, attribute name and value all hold two-byte characters: C3 A9 must arrive as
    // the single unit U+00E9 in each place.
    const auto tag = Parse("<\xC3\xA9l\xC3\xA9ment \xC3\xA0='\xC3\xA9'/>");
    ASSERT_TRUE(tag);
    EXPECT_EQ(NameOf(*tag), u"\u00E9l\u00E9ment");
    EXPECT_EQ(AttributeOf(*tag, u"\u00E0"), u"\u00E9");
}

TEST_F(XmlReaderTest, StyleSheetInstructionFirstLeavesTheDocumentUtf8)
{
    // The name only begins with "xml", so the instruction must not be taken for a declaration that
    // names an encoding.
    const auto tag = Parse("<?xml-stylesheet href='s.css'?><a>caf\xC3\xA9</a>");
    ASSERT_TRUE(tag);
    UStringPtr text;
    EXPECT_EQ(TextOf(tag->GetText(text)), u"caf\u00E9");
}

TEST_F(XmlReaderTest, Utf16DocumentsWithTheirMark)
{
    for (const bool little : { true, false }) {
        // Both rounds declare plain "utf-16", which says nothing of byte order; the mark in front
        // is what tells FF FE from FE FF.
        const std::u16string text = u"<?xml version='1.0' encoding='utf-16'?><a x='\u20AC'>\u041F</a>";
        std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
        for (const char16_t unit : text) {
            const char low = static_cast<char>(unit & 0xFF);
            const char high = static_cast<char>(unit >> 8);
            bytes.push_back(little ? low : high);
            bytes.push_back(little ? high : low);
        }
        const auto tag = Parse(bytes);
        ASSERT_TRUE(tag) << little;
        EXPECT_EQ(AttributeOf(*tag, u"x"), u"\u20AC");
        UStringPtr content;
        EXPECT_EQ(TextOf(tag->GetText(content)), u"\u041F");
    }
}

TEST_F(XmlReaderTest, ConstructsOpenedByExclamationAndQuestionMarks)
{
    auto tag = Parse("<!DOCTYPE x><x/>");
    ASSERT_TRUE(tag);
    EXPECT_EQ(NameOf(*tag), u"x");

    // The section leaves no child of its own, so b is the only one. With "</a>" directly after it,
    // the same section makes the load fail, as the broken documents show.
    tag = Parse("<a><![CDATA[t]]><b/></a>");
    ASSERT_TRUE(tag);
    auto children = ChildrenOf(*tag);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(NameOf(*QueryAs<XMLTagInterface>(children[0])), u"b");

    // A slash parted from its ">" does not make an empty element: no b appears, and the rest, "/
    // >", becomes text of a.
    tag = Parse("<a><b/ ></a>");
    ASSERT_TRUE(tag);
    children = ChildrenOf(*tag);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(TextOfChild(children[0]), u"/ >");

    // An instruction inside an element adds no child.
    tag = Parse("<a><?pi x='1'?><b/></a>");
    ASSERT_TRUE(tag);
    children = ChildrenOf(*tag);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_TRUE(QueryAs<XMLTagInterface>(children[0]));

    // A comment leading the document ends at its first ">".
    EXPECT_TRUE(Parse("<!-- leading --><a/>"));
}

TEST_F(XmlReaderTest, CommentsReadAsOneSpaceAnywhereElse)
{
    // Inside content a ">" does not end the comment. The space a comment leaves folds with its
    // neighbours, so "z <!----> w" gives "z w", and the two comments side by side before v give
    // one space together.
    const auto tag = Parse("<a>x<!-- > y -->z <!----> w<!--a--><!--b-->v</a>");
    ASSERT_TRUE(tag);
    UStringPtr text;
    EXPECT_EQ(TextOf(tag->GetText(text)), u"x z w v");
}

TEST_F(XmlReaderTest, FailedLoadKeepsWhatWasReadAndSecondLoadAppends)
{
    auto tag = NewTag();
    // The input ends inside d, so only b and c are there. The second load then replaces the name
    // and the value of x but adds e to the old children, giving three; a caller who wants only the
    // new document must start from a new tag.
    EXPECT_EQ(LoadBytes(*tag, "<a x='1'><b/><c/><d"), -1);
    EXPECT_EQ(NameOf(*tag), u"a");
    EXPECT_EQ(AttributeOf(*tag, u"x"), u"1");
    EXPECT_EQ(tag->Count(), 2);
    EXPECT_EQ(LoadBytes(*tag, "<z x='2'><e/></z>"), 0);
    EXPECT_EQ(NameOf(*tag), u"z");
    EXPECT_EQ(AttributeOf(*tag, u"x"), u"2");
    EXPECT_EQ(tag->Count(), 3);
}

TEST_F(XmlReaderTest, LongDocumentCrossesManyLookAheadRefills)
{
    // The last text is larger than any block of memory the document takes at a time.
    const std::string longText(300'000, 'x');
    std::string document = "<?xml version='1.0' encoding='utf-8'?>\n<list>";
    for (int i = 0; i < 3000; ++i)
        document += "<item n=\"" + std::to_string(i) + "\">caf\xC3\xA9 &amp; " + std::to_string(i) + "</item>\n";
    document += "<long>" + longText + "</long></list>";
    const auto tag = Parse(document);
    ASSERT_TRUE(tag);
    const auto children = ChildrenOf(*tag);
    // 3000 items and the long element: the line break after each item is white space alone and
    // makes no text child.
    ASSERT_EQ(children.size(), 3001u);
    UStringPtr text;
    QueryAs<XMLTagInterface>(children[3000])->GetText(text);
    EXPECT_EQ(TextOf(text), std::u16string(longText.begin(), longText.end()));
    for (int i : { 0, 1, 511, 1013, 2999 }) {
        const auto item = QueryAs<XMLTagInterface>(children[i]);
        EXPECT_EQ(item->GetAttributeInt(u"n"), i);
        UStringPtr text;
        const std::string number = std::to_string(i);
        EXPECT_EQ(TextOf(item->GetText(text)), u"caf\u00E9 & " + std::u16string(number.begin(), number.end()));
    }
}

// A character beyond U+FFFF takes two units: wherever one falls against the end of a block the
// reader decodes, in text or in an attribute, both units arrive, with and without a declaration.
TEST_F(XmlReaderTest, PairsOfSurrogatesSurviveEveryBlockEnd)
{
    for (const std::string declaration : { "", "<?xml version='1.0' encoding='utf-8'?>" }) {
        // The emoji starts at byte offset "at" whatever the head, because the filler makes up the
        // difference: with no declaration the head is 3 bytes, so offset 940 takes 937 fillers.
        // The range must stay above the longest head, or the unsigned subtraction would wrap.
        for (size_t at = 940; at < 1100; ++at) {
            const std::string head = declaration + "<a>";
            const std::string filler(at - head.size(), 'x');
            // U+1F600 is four bytes in UTF-8 and two units in UTF-16. The z behind it shows that
            // the next character is neither lost nor doubled.
            const std::u16string expected = std::u16string(filler.begin(), filler.end()) + u"\U0001F600z";
            const std::string value = filler + "\xF0\x9F\x98\x80z";
            const auto tag = Parse(head + value + "<b v='" + value + "'/></a>");
            ASSERT_TRUE(tag) << at;
            UStringPtr text;
            EXPECT_EQ(TextOf(tag->GetText(text)), expected) << declaration << " " << at;
            QuellarPtr<XMLTagInterface> b;
            tag->FindChild(b, StringOf(u"b").get());
            ASSERT_TRUE(b) << at;
            EXPECT_EQ(AttributeOf(*b, u"v"), expected) << declaration << " " << at;
        }
    }
}

// A 0 byte ends the input wherever it stands: an element open there fails, and no later part of
// the document is read as if the bytes between had not been there.
TEST_F(XmlReaderTest, ZeroByteEndsTheInput)
{
    for (const size_t at : { size_t { 10 }, size_t { 500 }, size_t { 1500 } }) {
        // The zero is added by count, since a literal handed over as a plain pointer would end
        // there.
        const std::string document = "<a>" + std::string(at, 'x') + std::string(1, '\0') + std::string(3000, 'y') + "</a>";
        const auto tag = NewTag();
        EXPECT_EQ(LoadBytes(*tag, document), -1) << at;
    }
    // Here the root is closed before the zero, so the load succeeds and b is not seen. The length
    // 13 covers 8 bytes, the zero and 4 more; without it the string would stop at the zero.
    EXPECT_TRUE(Parse(std::string("<a>x</a>\0<b/>", 13)));
}

} // namespace
