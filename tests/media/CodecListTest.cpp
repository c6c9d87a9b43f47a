/*
 * Checks how a codec list built from XML is filled and searched. A test passes entry elements as
 * text, which are wrapped in a root element, loaded and parsed into the fixture's single list.
 * Lookups then go through the same Find with either a bare GUID or a media type as key, and the
 * returned entry is compared by name, code, version or identity. Parsing has to come first,
 * because a list that has parsed nothing finds nothing, while afterwards an unknown key still
 * yields a placeholder entry.
 */
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/value/BoxedValues.h"
#include "media/codeclist/QuellarMediaCodecListXML.h"
#include "platform/linux/PlatformClasses.h"
#include "services/xml/XMLInterfaces.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

class CodecListTest : public MediaFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaFixture::BeforeInitialize(registry);
        RegisterPlatformClasses(registry);
    }

    void SetUp() override
    {
        MediaFixture::SetUp();
        // The base fixture must be set up first, since Create depends on the classes registered
        // there. 516 is the list's primary interface id, which ViewsAndSlots checks.
        list = Create<CodecListInterface>(516);
        ASSERT_TRUE(list);
    }
    void TearDown() override
    {
        // Released before the base fixture goes down, the reverse of SetUp.
        list = nullptr;
        MediaFixture::TearDown();
    }

    // The root element of a UTF-8 document.
    QuellarPtr<XMLTagInterface> Document(const std::string& text)
    {
        auto source = Create<DataBufferInterface>();
        auto root = Create<XMLTagInterface>();
        // EXPECT is used because the fatal ASSERT macros work only in functions returning void.
        EXPECT_TRUE(source && root);
        source->CopyIn(text.data(), static_cast<int32_t>(text.size()));
        QuellarPtr<QuellarUString> error;
        EXPECT_GE(root->Load(source.get(), &error), 0) << text;
        return root;
    }

    // Passes the list's result on unchecked, since several tests expect -1.
    ResultCode Parse(const std::string& entries)
    {
        auto root = Document("<CODECS name=\"test\">" + entries + "</CODECS>");
        return list->Parse(root.get());
    }

    QuellarPtr<CodecListEntryInterface> FindGuid(const Guid& guid)
    {
        auto key = Create<QuellarGUID>();
        key->Set(guid.bytes);
        QuellarPtr<CodecListEntryInterface> entry;
        // The result is ignored; a failed lookup shows up as a null entry.
        list->Find(entry, key.get());
        return entry;
    }

    QuellarPtr<CodecListEntryInterface> FindSubtype(const Guid& subtype)
    {
        // The major type is video even for audio subtypes. The tests that find the PCM and MP4A
        // audio filters this way show that the lookup does not depend on it.
        auto type = TypeOf(MediaGuids::MajorVideo, subtype);
        QuellarPtr<CodecListEntryInterface> entry;
        list->Find(entry, type.get());
        return entry;
    }

    static std::u16string Name(CodecListEntryInterface& entry)
    {
        QuellarPtr<QuellarUString> name;
        entry.GetName(name);
        // The marker keeps a missing name apart from an empty one in comparisons.
        return name ? std::u16string(name->text(), name->length()) : u"(null)";
    }

    static Guid GuidOf(CodecListEntryInterface& entry)
    {
        // Starts zeroed, so a GetGuid that writes nothing cannot leave random bytes to compare.
        Guid guid {};
        entry.GetGuid(guid.bytes);
        return guid;
    }

    QuellarPtr<CodecListInterface> list;
};

// The code is stored with its first character in the lowest byte: A, V, C, 1 are 41, 56, 43, 31 in
// hex, hence 0x31435641. Both spellings give the same key, so the second document's entry takes
// the place of the first.
TEST_F(CodecListTest, CodesByCharactersAndByNumberMeetInOneKey)
{
    ASSERT_EQ(Parse(R"(<VIDEOFILTER name="by number" fourccint="0x31435641" version="7"/>)"), 0);
    auto entry = FindSubtype(MediaGuids::SubtypeAVC1);
    ASSERT_TRUE(entry);
    EXPECT_EQ(Name(*entry), u"by number");
    EXPECT_EQ(entry->GetFourCC(), FourCC("AVC1"));
    EXPECT_EQ(entry->GetVersion(), 7);

    ASSERT_EQ(Parse(R"(<VIDEOFILTER name="by characters" fourccid="AVC1"/>)"), 0);
    entry = FindSubtype(MediaGuids::SubtypeAVC1);
    EXPECT_EQ(Name(*entry), u"by characters");
    // An absent version attribute reads as -1, not as the 7 of the replaced entry.
    EXPECT_EQ(entry->GetVersion(), -1);
    EXPECT_TRUE(GuidOf(*entry) == MediaGuids::SubtypeAVC1);
}

// The entry "h264" is stored in lower case, while both lookups search for "H264" and miss it.
// "MP4A" is stored in upper case, so a stream with "mp4a" finds it.
TEST_F(CodecListTest, LookupsUpperCaseTheStreamsCode)
{
    ASSERT_EQ(Parse(R"(<VIDEOFILTER name="lower" fourccid="h264"/><AUDIOFILTER name="upper" fourccid="MP4A"/>)"), 0);
    auto entry = FindSubtype(FourCCGuid(FourCC("H264")));
    EXPECT_EQ(Name(*entry), u"Unknown Decoder");
    entry = FindSubtype(FourCCGuid(FourCC("h264")));
    EXPECT_EQ(Name(*entry), u"Unknown Decoder") << "the lookup upper-cases the code, the document does not";
    EXPECT_EQ(entry->GetFourCC(), FourCC("h264")) << "the unknown entry keeps the code as found";
    EXPECT_EQ(Name(*FindSubtype(FourCCGuid(FourCC("mp4a")))), u"upper");
}

TEST_F(CodecListTest, FormatTagsAreLookedUpByTheirGuid)
{
    ASSERT_EQ(Parse(R"(<AUDIOFILTER name="pcm" guid="{00000001-0000-0010-8000-00AA00389B71}" sitelink="http://example.invalid/" filterlink="x.dll"/>)"),
        0);
    auto entry = FindSubtype(MediaGuids::SubtypePCM);
    ASSERT_TRUE(entry);
    EXPECT_EQ(Name(*entry), u"pcm");
    QuellarPtr<QuellarUString> link;
    entry->GetSiteLink(link);
    ASSERT_TRUE(link);
    EXPECT_EQ(std::u16string(link->text(), link->length()), u"http://example.invalid/");
    entry->GetFilterLink(link);
    EXPECT_EQ(std::u16string(link->text(), link->length()), u"x.dll");
    // Equal pointers: a known entry is shared between lookups, unlike the placeholders for unknown
    // ones.
    EXPECT_EQ(FindGuid(MediaGuids::SubtypePCM).get(), entry.get());
}

TEST_F(CodecListTest, UnknownSubtypesGiveFreshEntries)
{
    QuellarPtr<CodecListEntryInterface> before;
    auto key = Create<QuellarGUID>();
    EXPECT_FALSE(list->Find(before, key.get())) << "nothing before a document was parsed";
    // An empty document is enough to switch unknown keys from no entry to a placeholder.
    ASSERT_EQ(Parse(""), 0);
    const Guid odd = Guid::Make(0x12345678, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
    auto first = FindGuid(odd);
    auto second = FindGuid(odd);
    ASSERT_TRUE(first && second);
    // Each miss makes its own placeholder, which carries the requested GUID.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(Name(*first), u"Unknown Decoder");
    EXPECT_TRUE(GuidOf(*first) == odd);
    EXPECT_EQ(first->GetVersion(), -1);
    EXPECT_EQ(first->GetFourCC(), 0u);
    QuellarPtr<QuellarUString> link;
    EXPECT_FALSE(first->GetSiteLink(link));
}

// Entries take effect as they are read. XVID, ahead of the keyless element, stays available, and
// DIVX behind it is never reached.
TEST_F(CodecListTest, EntryWithoutKeyStopsParsing)
{
    EXPECT_EQ(Parse(R"(<VIDEOFILTER name="first" fourccid="XVID"/><VIDEOFILTER name="keyless"/><VIDEOFILTER name="after" fourccid="DIVX"/>)"),
        -1);
    EXPECT_EQ(Name(*FindSubtype(FourCCGuid(FourCC("XVID")))), u"first");
    EXPECT_EQ(Name(*FindSubtype(FourCCGuid(FourCC("DIVX")))), u"Unknown Decoder");
    EXPECT_EQ(list->Parse(nullptr), -1);
    EXPECT_EQ(Name(*FindSubtype(FourCCGuid(FourCC("XVID")))), u"first") << "a null root keeps the table";
}

// Covers the number and character parsers. Without a lower-case "0x" there is no code. Of
// 0xFF31435641 the low 32 bits remain, 0x31435641. The digit G counts as 16. "AB" gives 0x41 +
// (0x42 << 8) = 0x4241, and in the last case Ä is the single unit C4 and the fifth character is
// dropped.
TEST_F(CodecListTest, AttributeTextsAtTheirEdges)
{
    struct Case {
        const char* attributes;
        uint32_t fourcc;
        int32_t version;
    };
    const Case cases[] = {
        {R"(fourccint="31435641")", 0, -1},
        {R"(fourccint="0X31435641")", 0, -1},
        {R"(fourccint="0xFF31435641" version="")", 0x31435641, -1},
        {R"(fourccint="0xG" version="12")", 16, 12},
        {R"(fourccid="AB" version="-3")", 0x4241, -3},
        {R"(fourccid="ÄVC1X")", 0x314356C4, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        const ResultCode result = Parse(std::string("<VIDEOFILTER name=\"n\" ") + c.attributes + "/>");
        // A zero code in the table marks a case whose parse must fail, so there is no entry to
        // look up.
        if (c.fourcc == 0) {
            EXPECT_EQ(result, -1) << "no code and no GUID";
            continue;
        }
        ASSERT_EQ(result, 0);
        auto entry = FindGuid(FourCCGuid(c.fourcc));
        EXPECT_EQ(Name(*entry), u"n");
        EXPECT_EQ(entry->GetFourCC(), c.fourcc);
        EXPECT_EQ(entry->GetVersion(), c.version);
    }
    // A GUID text that does not parse drops the entry without an error.
    EXPECT_EQ(Parse(R"(<VIDEOFILTER name="bad" guid="{not a guid}" fourccid="WMV3"/>)"), 0);
    // The valid fourccid beside the bad GUID is not used as a fallback, so the lookup gives the
    // placeholder.
    EXPECT_EQ(Name(*FindSubtype(FourCCGuid(FourCC("WMV3")))), u"Unknown Decoder");
    // Other elements are ignored, and a later entry with the same GUID replaces the earlier one.
    EXPECT_EQ(Parse(R"(<OTHER fourccid="MJPG"/><VIDEOFILTER name="one" fourccid="MJPG"/><VIDEOFILTER name="two" fourccid="MJPG"/>)"),
        0);
    EXPECT_EQ(Name(*FindSubtype(FourCCGuid(FourCC("MJPG")))), u"two");
}

TEST_F(CodecListTest, MediaTypeAndGuidKeysFindTheSameEntry)
{
    ASSERT_EQ(Parse(R"(<VIDEOFILTER name="yv12" fourccid="YV12"/>)"), 0);
    auto byType = FindSubtype(MediaGuids::SubtypeYV12);
    auto byGuid = FindGuid(MediaGuids::SubtypeYV12);
    EXPECT_EQ(byType.get(), byGuid.get());
    EXPECT_EQ(Name(*byType), u"yv12");
}

TEST_F(CodecListTest, ViewsAndSlots)
{
    // The three ids must lead to one and the same pointer, and an unsupported id to null.
    for (InterfaceId id : {516, 514, 1})
        EXPECT_EQ(list->QueryInterface(id), static_cast<InterfaceView*>(list.get())) << id;
    EXPECT_EQ(list->QueryInterface(21), nullptr);
    auto info = QueryAs<ClassInfoInterface>(list);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "QuellarMediaCodecListXML");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 516);
    // Pins each method's position in the virtual table; inserting or reordering virtual methods in
    // these interfaces fails here.
    ExpectSlots({Slot("Find", &CodecListInterface::Find, 2), Slot("Parse", &CodecListInterface::Parse, 3)});
    using E = CodecListEntryInterface;
    ExpectSlots({Slot("GetGuid", &E::GetGuid, 2), Slot("GetName", &E::GetName, 3), Slot("GetFourCC", &E::GetFourCC, 4),
        Slot("GetFilterLink", &E::GetFilterLink, 5), Slot("GetSiteLink", &E::GetSiteLink, 6),
        Slot("GetVersion", &E::GetVersion, 7)});
}

} // namespace
