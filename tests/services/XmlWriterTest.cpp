/*
 * Pins down the text an element tree turns into when it is written or saved, and that parsing this
 * text gives the tree back. The tests build trees with NewTag and setters or with Parse, then use
 * one of three outlets: Written for the text as a string, SaveBytes for encoded bytes, or a
 * RecordingSink handed to Write where the calls and pieces matter. Expected strings are spelled
 * out to the last space and line break, so a change to escaping, indentation or line breaking has
 * to be made here too.
 */
#include "tests/services/XmlFixture.h"

#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

using XmlWriterTest = XmlFixture;

TEST_F(XmlWriterTest, SpacesAlternateWithNonBreakingOnesAndReadBack)
{
    const auto tag = NewTag(u"a");
    // The first space of a leading run is written as &#160; and the run then alternates, so three
    // spaces become &#160;, a plain one and &#160;. After the letter the plain space comes first.
    // All of them read back as ordinary spaces.
    tag->SetText(StringOf(u"  a  ").get());
    tag->SetAttribute(u"v", StringOf(u"   x").get());
    EXPECT_EQ(Written(*tag), u"<a v=\"&#160; &#160;x\">&#160; a &#160;</a>\r\n");

    const auto back = Parse(SaveBytes(*tag));
    ASSERT_TRUE(back);
    UStringPtr text;
    EXPECT_EQ(TextOf(back->GetText(text)), u"  a  ");
    EXPECT_EQ(AttributeOf(*back, u"v"), u"   x");
}

TEST_F(XmlWriterTest, EscapedCharactersRoundTrip)
{
    // The lone spaces around "end" follow other characters and stay plain, even the last one
    // before the closing quote. The line end has to be escaped: XML turns a bare CR LF into LF on
    // parsing, and the value would not come back equal.
    const std::u16string value = u"<>\"'&\r\n\t end ";
    const auto tag = NewTag(u"a");
    tag->SetAttribute(u"v", StringOf(value).get());
    tag->SetText(StringOf(value).get());
    EXPECT_EQ(Written(*tag), u"<a v=\"&lt;&gt;&quot;&apos;&amp;&#13;&#10;&#9; end \">"
                             u"&lt;&gt;&quot;&apos;&amp;&#13;&#10;&#9; end </a>\r\n");
    const auto back = Parse(SaveBytes(*tag));
    ASSERT_TRUE(back);
    EXPECT_EQ(AttributeOf(*back, u"v"), value);
    UStringPtr text;
    EXPECT_EQ(TextOf(back->GetText(text)), value);
}

TEST_F(XmlWriterTest, NestedElementsAreTabIndentedLines)
{
    const auto root = Parse("<r><a x='1'><b/>t<c>u</c></a><d/></r>");
    ASSERT_TRUE(root);
    // An element with text of its own ("a") keeps its content on its line.
    EXPECT_EQ(Written(*root), u"<r>\r\n"
                              u"\t<a x=\"1\"><b/>t<c>u</c></a>\r\n"
                              u"\t<d/>\r\n"
                              u"</r>\r\n");
    // The last argument is the nesting level to start from: level 2 puts two tabs before the root.
    // Seven units are those tabs, "<r>" and the line end.
    EXPECT_EQ(Written(*root, 0, 2).substr(0, 7), u"\t\t<r>\r\n");
}

// The tree as one text: names, attributes and children, texts quoted.
std::u16string Outline(XMLTagInterface& tag)
{
    // Recurses into child elements and closes each one's children in parentheses, so nesting and
    // order both count. For <a x='1'><b/>t</a> the result is a x=1(b()"t"). Two adjacent text runs
    // give two quoted strings, which tells them from one merged run.
    UStringPtr name;
    std::u16string outline = TextOf(tag.GetName(name));
    QuellarPtr<QuellarSmartArray> names;
    tag.GetAttributeNames(names);
    for (int32_t i = 0; i < names->Count(); ++i) {
        QuellarPtr<> attribute;
        names->GetAt(attribute, i);
        const std::u16string key = TextOf(static_cast<QuellarUString*>(attribute.get()));
        outline += u" " + key + u"=" + TextOf(tag.GetAttribute(key.c_str(), -1));
    }
    outline += u"(";
    QuellarPtr<EnumeratorInterface> walker;
    tag.GetEnumerator(walker, 0);
    while (walker && walker->MoveNext()) {
        InterfaceView* child = nullptr;
        walker->Current(child);
        UStringPtr text;
        if (const auto element = QueryAs<XMLTagInterface>(child))
            outline += Outline(*element);
        else if (const auto run = QueryAs<XMLTextInterface>(child))
            outline += u"\"" + TextOf(run->GetText(text)) + u"\"";
    }
    return outline + u")";
}

TEST_F(XmlWriterTest, MixedContentReadsBackExactly)
{
    for (const char* document : { "<d><p>The <em>x</em> tail</p></d>", "<d><p>a<em>x</em>b</p><e/></d>",
             "<d><p>a<q k='v'><r/><s>t</s></q>b</p></d>", "<d><p>lead<b/></p><p><b/>trail</p></d>",
             "<p>one <b>two <i>three</i> two</b> one</p>" }) {
        SCOPED_TRACE(document);
        const auto first = Parse(document);
        ASSERT_TRUE(first);
        const std::string saved = SaveBytes(*first);
        const auto back = Parse(saved);
        ASSERT_TRUE(back) << saved;
        // The writer indents children of text-free elements, so the saved text holds line breaks
        // the source lacked. Equal outlines show that these add no text runs on reading, and that
        // none were put into mixed content.
        EXPECT_EQ(Utf8(Outline(*back)), Utf8(Outline(*first))) << saved;
        // Saving the tree that was read back must give the same bytes, or a file would change with
        // each load and save.
        EXPECT_EQ(SaveBytes(*back), saved);
    }
}

TEST_F(XmlWriterTest, LongAttributeListsBreakBeforeColumn77ExceptInModeTwo)
{
    const auto tag = NewTag(u"element");
    const std::u16string long30(30, u'v');
    tag->SetAttribute(u"first", StringOf(long30 + long30 + long30).get());
    tag->SetAttribute(u"second", StringOf(long30).get());
    tag->SetAttribute(u"third", StringOf(u"3").get());
    tag->SetAttribute(u"fourth", StringOf(long30).get());
    // The first attribute stays on the element's line even though its 90 characters pass the
    // limit. On the next line the tab counts 4, second takes 40 and third 10, which makes 54;
    // fourth would end at 94, so it gets a new line.
    const std::u16string first = u" first=\"" + long30 + long30 + long30 + u"\"";
    EXPECT_EQ(Written(*tag, 0), u"<element" + first + u"\r\n\t second=\"" + long30 + u"\" third=\"3\"\r\n\t fourth=\""
            + long30 + u"\"/>\r\n");
    EXPECT_EQ(Written(*tag, 2), u"<element" + first + u" second=\"" + long30 + u"\" third=\"3\" fourth=\"" + long30
            + u"\"/>\r\n");
    // The column counts from the indentation, four per level.
    const auto small = NewTag(u"e");
    // "<e" and the two attributes take 2 + 35 + 35 = 72 columns, which fits at level 0. At level 2
    // the indentation adds 8 and the 80 columns force a break. The new line is indented one level
    // deeper than the element, hence three tabs.
    small->SetAttribute(u"a", StringOf(std::u16string(30, u'x')).get());
    small->SetAttribute(u"b", StringOf(std::u16string(30, u'y')).get());
    EXPECT_EQ(Written(*small, 0, 0).find(u"\r\n\t"), std::u16string::npos);
    EXPECT_NE(Written(*small, 0, 2).find(u"\r\n\t\t\t b="), std::u16string::npos);
}

TEST_F(XmlWriterTest, ModeOneWritesTextUnescaped)
{
    const auto tag = NewTag(u"a");
    // Mode 1 also leaves the two spaces alone instead of alternating them. The attribute value is
    // still escaped, since a bare "<" there would end the well-formed part of the document.
    tag->SetText(StringOf(u"<b>  &amp;</b>").get());
    tag->SetAttribute(u"v", StringOf(u"<").get());
    EXPECT_EQ(Written(*tag, 1), u"<a v=\"&lt;\"><b>  &amp;</b></a>\r\n");
}

TEST_F(XmlWriterTest, NullSinkUnnamedElementAndFailingSink)
{
    const auto tag = NewTag();
    EXPECT_EQ(tag->Write(nullptr, 0, 0), -13);
    EXPECT_EQ(Written(*tag), u"");
    // The smart pointer owns the sink; the casts below only reach the recorder's counters and its
    // failWith switch.
    QuellarPtr<TextSinkInterface> sink(new RecordingSink);
    EXPECT_EQ(tag->Write(sink.get(), 0, 0), 0);
    // An element without a name writes nothing and still succeeds, and the sink does not even get
    // an empty piece.
    EXPECT_EQ(static_cast<RecordingSink*>(sink.get())->calls, 0);

    // A sink that fails ends the write with its result: a settings file half written is no success.
    const auto root = Parse("<r><a/><b/></r>");
    static_cast<RecordingSink*>(sink.get())->failWith = -6;
    EXPECT_EQ(root->Write(sink.get(), 0, 0), -6);
    // The count was 0 before this write, so 1 means that nothing more is handed on after the first
    // failure.
    EXPECT_EQ(static_cast<RecordingSink*>(sink.get())->calls, 1);
}

TEST_F(XmlWriterTest, SaveReportsFailingStreams)
{
    const auto tag = NewTag(u"a");
    EXPECT_EQ(tag->Save(nullptr, 65001, 0), -13);
    ResultCode result = 0;
    // SaveBytes returns the bytes, so the result code comes through the last argument. Code page
    // 12345 is refused with -1, and the following 0 for 1252 replaces that value.
    SaveBytes(*tag, 12345, 0, &result);
    EXPECT_EQ(result, -1);
    SaveBytes(*tag, 1252, 0, &result);
    EXPECT_EQ(result, 0);
}

TEST_F(XmlWriterTest, HandsTextOnInPiecesOfAtLeast513Units)
{
    const auto root = NewTag(u"r");
    for (int i = 0; i < 40; ++i) {
        // Each child makes a line of 119 units, so a piece of 513 or more spans several elements.
        // The whole text is below 7,000 units and needs far fewer than 50 pieces.
        const auto child = NewTag(u"child");
        child->SetAttribute(u"text", StringOf(std::u16string(100, u'x')).get());
        root->Add(child.get());
    }
    root->SetAttribute(u"long", StringOf(std::u16string(2000, u'y')).get());
    QuellarPtr<TextSinkInterface> sink(new RecordingSink);
    ASSERT_EQ(root->Write(sink.get(), 0, 0), 0);
    const auto* recorded = static_cast<RecordingSink*>(sink.get());
    EXPECT_GE(recorded->pieces.front(), 513);
    // One piece per element at least, never one per character.
    EXPECT_LT(recorded->pieces.size(), 50u);
    // Joined together, the pieces must give the full text, so none is lost between hand-overs or
    // at the end.
    EXPECT_EQ(recorded->text.size(), Written(*root).size());
}

TEST_F(XmlWriterTest, NamesThatWouldBreakTheDocumentAreSkippedAndLogged)
{
    const auto root = NewTag(u"r");
    root->SetAttribute(u"good", StringOf(u"1").get());
    root->SetAttribute(u"a b", StringOf(u"2").get());
    root->SetAttribute(u"x\"y", StringOf(u"3").get());
    root->SetAttribute(u"", StringOf(u"4").get());
    // Only "ok" may survive. The other names hold a character with a meaning in markup or are
    // empty, and their elements are left out whole while their siblings are still written.
    for (const char16_t* name : { u"ok", u"bad/name", u"i<j", u"p?", u"e=f", u"amp&", u"" }) {
        const auto child = NewTag();
        child->SetName(StringOf(name).get());
        root->Add(child.get());
    }
    const std::u16string written = Written(*root);
    EXPECT_EQ(written, u"<r good=\"1\">\r\n\t<ok/>\r\n</r>\r\n");
    bool loggedAttribute = false;
    bool loggedElement = false;
    // Other lines may be logged as well, so the flags collect over all lines instead of expecting
    // a fixed position.
    for (const std::u16string& line : logger()->loggedLines()) {
        loggedAttribute = loggedAttribute || line.find(u"a b") != std::u16string::npos;
        loggedElement = loggedElement || line.find(u"bad/name") != std::u16string::npos;
    }
    EXPECT_TRUE(loggedAttribute);
    EXPECT_TRUE(loggedElement);
    EXPECT_TRUE(Parse(SaveBytes(*root)));
}

} // namespace
