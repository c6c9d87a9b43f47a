/*
 * Checks the way between bytes and UTF-16 text: a reader that learns its code page from a byte
 * order mark or from the caller, a writer that puts the mark in front, and a table of code page
 * names. The main reader tests run against two kinds of source, so stepping back after the search
 * for a mark is tried with and without help from the stream. Reader and writer have to be attached
 * to a stream before use, and their answers before that and after detaching are tested too. One
 * test joins both halves by reading back what was written.
 */
#include "kernel/text/CodePage.h"
#include "services/stream/StreamAdapterInterfaces.h"
#include "services/text/TextStreamInterfaces.h"
#include "tests/services/FakeStreams.h"
#include "tests/services/ServicesLibraryFixture.h"

#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

// A null pointer reads as "<null>", which keeps the end of a stream apart from an empty text in
// the comparisons below.
std::u16string TextOf(const UStringPtr& text)
{
    return text ? std::u16string(text->text(), static_cast<size_t>(text->length())) : std::u16string(u"<null>");
}

// The two kinds of source a reader meets: one that steps back by itself (a data buffer), and a
// forward-only one that delivers a byte per read, which the reader wraps in a back buffer.
enum class SourceKind { Rewindable, ForwardOneByte };

// The tests run once for each SourceKind. A test that attaches more than once creates a new reader
// first, because Attach replaces source while the earlier reader would still be attached to the
// old one.
class TextReaderTest
    : public ServicesLibraryFixture
    , public ::testing::WithParamInterface<SourceKind> {
protected:
    void SetUp() override
    {
        ServicesLibraryFixture::SetUp();
        reader = Create<StreamToStringInterface>();
        ASSERT_TRUE(reader);
    }
    void TearDown() override
    {
        // The reader goes first, since it may still refer to the stream that source owns.
        reader = nullptr;
        source.reset();
        ServicesLibraryFixture::TearDown();
    }

    void Attach(const Bytes& bytes)
    {
        QuellarPtr<> stream;
        if (GetParam() == SourceKind::Rewindable) {
            stream = MakeBuffer(bytes);
        } else {
            // Kept in a member because the stream has to outlive this call.
            source = std::make_unique<SourceHandle>(bytes);
            (*source)->piece = 1;
            stream = QuellarPtr<>(source->view());
        }
        // A failing ASSERT leaves just this helper, and the calling test goes on.
        ASSERT_EQ(QueryAs<StreamSourceInterface>(reader)->SetSource(stream.get()), 0);
    }

    std::u16string ReadText(int32_t minimum, int32_t maximum)
    {
        UStringPtr text;
        return TextOf(reader->ReadText(text, minimum, maximum));
    }

    QuellarPtr<StreamToStringInterface> reader;
    std::unique_ptr<SourceHandle> source;
};

// The mark EF BB BF outranks the 1252 asked for, although SetCodePage reports success. The mark
// itself does not appear as text: the first character is a, and the 0 after it signals the end.
TEST_P(TextReaderTest, AMarkSetsTheCodePageAndIsSkipped)
{
    Attach({ 0xEF, 0xBB, 0xBF, 0x61 });
    ASSERT_EQ(reader->SetCodePage(1252), 0);
    EXPECT_EQ(reader->GetCodePage(), 65001);
    EXPECT_EQ(reader->ReadChar(), u'a');
    EXPECT_EQ(reader->ReadChar(), 0);
}

// FF FE begins two marks, so FF FE 00 00 must be tried as 12000 before 1200, which would take the
// zeros for a character. In the fifth case the lone 42 is half a UTF-16 unit and is dropped. With
// neither a mark nor a chosen code page, GetCodePage answers -1 and ReadText gives null.
TEST_P(TextReaderTest, MarksAreTriedLongestFirst)
{
    struct Case {
        Bytes bytes;
        int32_t codePage;
        std::u16string text;
    };
    const Case cases[] = {
        { { 0xFF, 0xFE, 0x00, 0x00 }, 12000, u"<null>" },
        { { 0x00, 0x00, 0xFE, 0xFF, 0x00 }, 12001, u"<null>" },
        { { 0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00 }, 1200, u"AB" },
        { { 0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42 }, 1201, u"AB" },
        { { 0xFF, 0xFE, 0x41, 0x00, 0x42 }, 1200, u"A" },
        { { 0x61 }, -1, u"<null>" },
    };
    for (const Case& c : cases) {
        reader = Create<StreamToStringInterface>();
        Attach(c.bytes);
        EXPECT_EQ(reader->GetCodePage(), c.codePage) << c.bytes.size();
        EXPECT_EQ(ReadText(-1, -1), c.text) << c.bytes.size();
    }
}

// One byte is less than the shortest mark, which has two. The byte taken while looking for a mark
// must be given back, or the first ReadChar would miss it.
TEST_P(TextReaderTest, ShortStreamsHaveNoMarkAndStayAtTheirStart)
{
    Attach({ 0x61 });
    reader->SetCodePage(65001);
    EXPECT_EQ(reader->GetCodePage(), 65001);
    EXPECT_EQ(reader->ReadChar(), u'a');
}

// The limit counts characters, not bytes: the three characters here are the four bytes 61 C3 A9
// 62. Stopping after three bytes would lose the b, and reading ahead without stepping back would
// lose the c.
TEST_P(TextReaderTest, BoundedReadsNeverSplitAUtf8Character)
{
    Attach({ 0x61, 0xC3, 0xA9, 0x62, 0x63 });
    reader->SetCodePage(65001);
    EXPECT_EQ(ReadText(3, 3), u"a\u00E9b");
    EXPECT_EQ(reader->ReadChar(), u'c') << "the reader stands after the 62";

    reader = Create<StreamToStringInterface>();
    Attach({ 0x61, 0xC3, 0xA9 });
    reader->SetCodePage(65001);
    EXPECT_EQ(ReadText(2, 2), u"a\u00E9");
}

TEST_P(TextReaderTest, ReadsSingleCharactersInEachCodePage)
{
    struct Case {
        int32_t codePage;
        Bytes bytes;
        std::u16string characters;
    };
    // With -1 the byte E9 becomes U+00E9. Under 65001 a bad byte turns into U+FFFD. Under 0 it is
    // kept as 0xDC00 plus the byte, so FF gives DCFF, while valid UTF-8 is decoded as usual.
    const Case cases[] = {
        { -1, { 0xE9 }, u"\u00E9" },
        { 65001, { 0x61, 0xFF, 0x62 }, u"a\uFFFDb" },
        { 65001, { 0xE2, 0x82, 0xAC, 0x41 }, u"\u20ACA" },
        { 1252, { 0xE9, 0x80 }, u"\u00E9\u20AC" },
        { 0, { 0x61, 0xFF }, std::u16string { u'a', char16_t(0xDCFF) } },
        { 0, { 0xC3, 0xA9, 0x61 }, u"\u00E9a" },
    };
    for (const Case& c : cases) {
        reader = Create<StreamToStringInterface>();
        Attach(c.bytes);
        ASSERT_EQ(reader->SetCodePage(c.codePage), 0);
        std::u16string read;
        // ReadChar answers 0 at the end, so the cases must not contain a zero character.
        for (char16_t unit = reader->ReadChar(); unit != 0; unit = reader->ReadChar())
            read.push_back(unit);
        EXPECT_EQ(read, c.characters) << c.codePage;
    }
}

TEST_P(TextReaderTest, PiecesOfBoundedReadsMakeTheWholeText)
{
    std::string utf8;
    // Mixes characters of one, two and three bytes, 4800 bytes for 3000 characters, so byte counts
    // and character counts drift apart. Each character is a single UTF-16 unit.
    for (int i = 0; i < 3000; ++i)
        utf8 += (i % 3 == 0) ? "\xC3\xA9" : (i % 5 == 0 ? "\xE2\x82\xAC" : "x");
    // Code page 0 is UTF-8 here too: no character may be cut into escapes.
    for (int32_t codePage : { 65001, 0 }) {
        reader = Create<StreamToStringInterface>();
        Attach(BytesOf(utf8));
        reader->SetCodePage(codePage);
        std::u16string whole;
        for (;;) {
            // 3000 characters make 428 pieces of 7 and a rest of 4, so at the end a piece shorter
            // than the minimum must still be delivered.
            const std::u16string piece = ReadText(7, 7);
            if (piece == u"<null>")
                break;
            ASSERT_LE(piece.size(), 7u);
            whole += piece;
        }
        EXPECT_EQ(whole, DecodeUtf8(utf8)) << codePage;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, TextReaderTest,
    ::testing::Values(SourceKind::Rewindable, SourceKind::ForwardOneByte));

using TextReaderEdgeTest = ServicesLibraryFixture;

TEST_F(TextReaderEdgeTest, CarriesAnOddUtf16ByteIntoTheNextRead)
{
    // Pieces of odd sizes make reads deliver odd byte counts (3: FF FE 41, then 00, then 42 00 43).
    const Bytes bytes = { 0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00, 0x43, 0x00, 0x44, 0x00 };
    // Sizes 1 to 7 put the cuts at different places in the mark and the characters. The source is
    // declared before the reader, so the reader is destroyed first.
    for (int32_t piece = 1; piece <= 7; ++piece) {
        SourceHandle source(bytes);
        source->piece = piece;
        auto reader = Create<StreamToStringInterface>();
        ASSERT_EQ(QueryAs<StreamSourceInterface>(reader)->SetSource(source.view()), 0);
        UStringPtr text;
        EXPECT_EQ(TextOf(reader->ReadText(text, -1, -1)), u"ABCD") << piece;
    }
    SourceHandle source({ 0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00 });
    source->piece = 5; // FF FE 41 00 42 in one read, 00 in the next
    auto reader = Create<StreamToStringInterface>();
    ASSERT_EQ(QueryAs<StreamSourceInterface>(reader)->SetSource(source.view()), 0);
    UStringPtr text;
    EXPECT_EQ(TextOf(reader->ReadText(text, -1, -1)), u"AB");
}

// Each round adds 8 bytes that decode to 5 UTF-16 units, since the last character needs a
// surrogate pair. That makes 160,000 bytes and 100,000 units in total.
TEST_F(TextReaderEdgeTest, ReadsLargeDocumentsWholeFromBothKindsOfSource)
{
    std::string utf8;
    for (int i = 0; i < 20000; ++i)
        utf8 += "ab\xC3\xA9\xF0\x9F\x98\x80";
    const std::u16string expected = DecodeUtf8(utf8);
    SourceHandle forward(BytesOf(utf8));
    forward->piece = 1000;
    auto buffer = MakeBuffer(BytesOf(utf8));
    // The cast gives both entries the same type, which the braced list needs.
    for (InterfaceView* stream : { static_cast<InterfaceView*>(buffer.get()), forward.view() }) {
        auto reader = Create<StreamToStringInterface>();
        QueryAs<StreamSourceInterface>(reader)->SetSource(stream);
        reader->SetCodePage(65001);
        UStringPtr text;
        EXPECT_EQ(TextOf(reader->ReadText(text, -1, -1)), expected);
    }
}

// Walks one reader through its states: never attached, attached, and detached again.
TEST_F(TextReaderEdgeTest, AnswersNothingWithoutASource)
{
    auto reader = Create<StreamToStringInterface>();
    UStringPtr text;
    EXPECT_EQ(reader->ReadChar(), 0);
    EXPECT_FALSE(reader->ReadText(text, -1, -1));
    EXPECT_EQ(reader->GetCodePage(), -1);
    // There is nothing to detach yet, hence -11. The same call gives 0 below, once a source is
    // attached.
    EXPECT_EQ(QueryAs<StreamSourceInterface>(reader)->SetSource(nullptr), -11);
    EXPECT_EQ(reader->Reserved(), -2);

    auto buffer = MakeBuffer(BytesOf("abc"));
    QueryAs<StreamSourceInterface>(reader)->SetSource(buffer.get());
    EXPECT_EQ(reader->SetCodePage(65001), 0);
    // Setting the same code page again is allowed. A different one is refused with -1, and the
    // first stays in force.
    EXPECT_EQ(reader->SetCodePage(65001), 0);
    EXPECT_EQ(reader->SetCodePage(1252), -1);
    EXPECT_EQ(reader->GetCodePage(), 65001);
    // The refused read must not use up input: the next one still gets all of abc.
    EXPECT_FALSE(reader->ReadText(text, 5, 2)) << "a minimum above the maximum";
    EXPECT_EQ(TextOf(reader->ReadText(text, 1, -1)), u"abc");
    EXPECT_EQ(QueryAs<StreamSourceInterface>(reader)->SetSource(nullptr), 0);
    // Detaching also forgets the chosen code page.
    EXPECT_EQ(reader->GetCodePage(), -1);
}

TEST_F(TextReaderEdgeTest, AnswersTheSourcesOrigin)
{
    auto buffer = MakeBuffer(BytesOf("abc"));
    auto url = MakeBuffer(BytesOf("origin"));
    QueryAs<StreamOriginSetterInterface>(buffer)->SetOrigin(url.get());
    auto reader = Create<StreamToStringInterface>();
    QueryAs<StreamSourceInterface>(reader)->SetSource(buffer.get());
    QuellarPtr<> origin;
    QueryAs<StreamOriginInterface>(reader)->GetOrigin(origin);
    // Compares pointers, as the reader must pass on the very object its source holds and not a
    // copy.
    EXPECT_EQ(origin.get(), static_cast<InterfaceView*>(url.get()));
}

// StringToStream

class TextWriterTest : public ServicesLibraryFixture {
protected:
    void SetUp() override
    {
        ServicesLibraryFixture::SetUp();
        writer = Create<StringToStreamInterface>();
        target = MakeBuffer();
        ASSERT_TRUE(writer && target);
    }
    void TearDown() override
    {
        writer = nullptr;
        target = nullptr;
        ServicesLibraryFixture::TearDown();
    }

    // Not part of SetUp, because some tests need a writer that has no target yet.
    ResultCode Attach() { return QueryAs<StreamTargetInterface>(writer)->SetTarget(target.get()); }

    QuellarPtr<StringToStreamInterface> writer;
    QuellarPtr<DataBufferInterface> target;
};

// 1252 has no mark and writes E9 as one byte. After a refused code page, answered with -2,
// WriteText leaves the target empty.
TEST_F(TextWriterTest, WritesTheMarkOfItsCodePageThenTheText)
{
    struct Case {
        int32_t codePage;
        ResultCode result;
        Bytes expected;
    };
    const Case cases[] = {
        { 1200, 0, { 0xFF, 0xFE, 0x41, 0x00, 0xE9, 0x00 } },
        { 1201, 0, { 0xFE, 0xFF, 0x00, 0x41, 0x00, 0xE9 } },
        { 65001, 0, { 0xEF, 0xBB, 0xBF, 0x41, 0xC3, 0xA9 } },
        { 1252, 0, { 0x41, 0xE9 } },
        { 12000, -2, {} },
        { 65501, -2, {} },
    };
    for (const Case& c : cases) {
        // A new pair for each case keeps the code page and bytes of the case before out of the
        // comparison.
        writer = Create<StringToStreamInterface>();
        target = MakeBuffer();
        ASSERT_EQ(Attach(), 0);
        EXPECT_EQ(writer->SetCodePage(c.codePage), c.result) << c.codePage;
        writer->WriteText(u"A\u00E9", -1);
        EXPECT_EQ(ContentsOf(*target), c.expected) << c.codePage;
    }
}

// A writer that never had a target answers -11, while one detached from its target answers 0 and
// discards the text. The result alone therefore does not tell a caller that the text was written.
TEST_F(TextWriterTest, RefusesWritesWithoutATarget)
{
    EXPECT_EQ(writer->WriteText(u"AB", -1), -11);
    EXPECT_EQ(writer->SetCodePage(1200), -11);
    EXPECT_EQ(QueryAs<StreamTargetInterface>(writer)->SetTarget(nullptr), -13);
    ASSERT_EQ(Attach(), 0);
    EXPECT_EQ(writer->WriteText(u"AB", -1), 0);
    EXPECT_EQ(ContentsOf(*target), BytesOf("AB")) << "UTF-8 without a mark after SetTarget";
    EXPECT_EQ(writer->WriteText(u"", -1), 0);
    EXPECT_EQ(writer->WriteText(nullptr, 3), -13);
    ASSERT_EQ(QueryAs<StreamTargetInterface>(writer)->SetTarget(nullptr), 0);
    EXPECT_EQ(writer->WriteText(u"CD", -1), 0) << "a detached writer writes nothing";
    EXPECT_EQ(ContentsOf(*target), BytesOf("AB"));
}

TEST_F(TextWriterTest, WritesNumbersAndFormattedText)
{
    ASSERT_EQ(Attach(), 0);
    EXPECT_EQ(writer->WriteFormat(u"%d-%ls", 7, u"x"), 0);
    EXPECT_EQ(writer->WriteChar(u' '), 0);
    EXPECT_EQ(writer->WriteInt(-42), 0);
    EXPECT_EQ(writer->WriteChar(u' '), 0);
    EXPECT_EQ(writer->WriteUInt(255, 16), 0);
    // Radix 1 is refused, and the comparison below shows that nothing was written for it.
    EXPECT_EQ(writer->WriteUInt(255, 1), -13);
    EXPECT_EQ(ContentsOf(*target), BytesOf("7-x -42 FF"));
}

// A target that answers 213 and 71 and counts its flushes.
class FlushingTarget final
    : public ObjectBase
    , public OutputStreamInterface
    , public FlushInterface {
public:
    FlushingTarget()
        : OutputStreamInterface(ownRefBlock())
        , FlushInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Both stream ids lead to the same view. The flush interface is a separate base and needs
        // its own cast.
        if (id == WriteStreamInterface::kId || id == OutputStreamInterface::kId)
            return static_cast<OutputStreamInterface*>(this);
        if (id == FlushInterface::kId)
            return static_cast<FlushInterface*>(this);
        return nullptr;
    }
    ResultCode Write(const void*, int32_t) override { return 0; }
    // Answers the running count, so the test can see that the writer hands this result through
    // unchanged.
    ResultCode Flush() override { return ++flushes; }

    int32_t flushes = 0;
};

// Flush answers -1 without a target and also with one that lacks the output interface. The new
// target then replaces the buffer directly, without detaching first.
TEST_F(TextWriterTest, FlushesOnlyATargetThatIsAnOutput)
{
    auto flush = QueryAs<FlushInterface>(writer);
    EXPECT_EQ(flush->Flush(), -1);
    ASSERT_EQ(Attach(), 0);
    EXPECT_EQ(flush->Flush(), -1) << "a data buffer answers no 213";
    auto* output = new FlushingTarget;
    // Holds the object for the whole test, so that output->flushes can be read whatever the writer
    // does with its own reference.
    QuellarPtr<OutputStreamInterface> keep(output);
    ASSERT_EQ(QueryAs<StreamTargetInterface>(writer)->SetTarget(keep.get()), 0);
    EXPECT_EQ(flush->Flush(), 1);
    EXPECT_EQ(output->flushes, 1);
}

TEST_F(TextWriterTest, WhatTheWriterWritesTheReaderReadsBack)
{
    // Holds characters of one, two, three and four UTF-8 bytes; the longest is a surrogate pair in
    // UTF-16.
    const std::u16string text = u"Gr\u00FC\u00DFe \u20AC \U0001F600 end";
    for (int32_t codePage : { 1200, 1201, 65001 }) {
        writer = Create<StringToStreamInterface>();
        target = MakeBuffer();
        ASSERT_EQ(Attach(), 0);
        writer->SetCodePage(codePage);
        ASSERT_EQ(writer->WriteText(text.data(), static_cast<int32_t>(text.size())), 0);
        // Goes back to the start, so that the reader meets the mark and finds the code page
        // without being told.
        QueryAs<SeekableStreamInterface>(target)->Seek(0);
        auto reader = Create<StreamToStringInterface>();
        QueryAs<StreamSourceInterface>(reader)->SetSource(target.get());
        EXPECT_EQ(reader->GetCodePage(), codePage);
        UStringPtr read;
        EXPECT_EQ(TextOf(reader->ReadText(read, -1, -1)), text) << codePage;
    }
}

// QuellarCodePageInfo

TEST_F(TextReaderEdgeTest, CodePageTableMapsNamesAndNumbers)
{
    auto info = Create<CodePageInfoInterface>();
    ASSERT_TRUE(info);
    struct Name {
        const char16_t* name;
        int32_t codePage;
    };
    // Case does not matter, but the whole name must match: the prefix utf and a name with a
    // trailing space are not found. Null is answered like an unknown name.
    for (const Name& n : { Name { u"UTF-8", 65001 }, Name { u"utf-16be", 1201 }, Name { u"UTF-16BE", 1201 },
             Name { u"ISO_8859-1:1987", 1252 }, Name { u"koi-8R", 20866 }, Name { u"latin1", -1 },
             Name { u"utf8", -1 }, Name { u"utf-8 ", -1 }, Name { u"utf", -1 }, Name { u"", -1 },
             Name { nullptr, -1 } }) {
        EXPECT_EQ(info->CodePageByName(n.name), n.codePage) << n.codePage;
    }
    struct Number {
        int32_t codePage;
        std::u16string name;
        int32_t kind;
    };
    // The two directions are not inverse: ISO_8859-1:1987 leads to 1252, which is itself named
    // iso8859-1. The unknown number 437 has a null name and kind -1. In this list the kind is 0
    // for UTF-8 and UTF-7 and 1 for the other known entries.
    for (const Number& n : { Number { 1252, u"iso8859-1", 1 }, Number { 0, u"ansii", 1 },
             Number { 437, u"<null>", -1 }, Number { 65001, u"utf-8", 0 }, Number { 65000, u"utf-7", 0 },
             Number { 1200, u"utf-16", 1 }, Number { 1251, u"windows-1251", 1 },
             Number { 28592, u"iso8859-2", 1 }, Number { 1255, u"iso_8859-8", 1 } }) {
        UStringPtr name;
        EXPECT_EQ(TextOf(info->NameOfCodePage(name, n.codePage)), n.name) << n.codePage;
        EXPECT_EQ(info->CodePageKind(n.codePage), n.kind) << n.codePage;
    }
}

} // namespace
