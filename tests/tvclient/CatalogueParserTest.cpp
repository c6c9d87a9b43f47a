/*
 * Runs small catalogue texts through the playlist service's ParseCatalog and checks what comes
 * out: the child nodes, the service's own name, the values handed to the host and the logged
 * summary. Parse makes a new service and a new bank of defines for each text and returns the
 * children; Record then takes a snapshot of a node for comparison. The service stays in a member,
 * so a test can question it after parsing, while the host is shared by the parses of one test.
 */
#include "tests/tvclient/CatalogueFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace quellar;
using namespace quellar::testing;

namespace {

class CatalogueParserTest : public CatalogueFixture {
protected:
    void TearDown() override
    {
        // Both references have to go before the base ends the services they came from.
        service = nullptr;
        defines = nullptr;
        CatalogueFixture::TearDown();
    }

    // The child locations of a catalogue parsed by the playlist service.
    std::vector<QuellarPtr<ContentLocationInterface>> Parse(std::string_view text)
    {
        // A second Parse in the same test replaces the service, so nothing the first one kept can
        // influence the result; only the host's values remain.
        service = Service(0);
        const auto root = Document(text);
        EXPECT_TRUE(root) << text;
        defines = Create<BankInterface>();
        // The comparator is set while the bank is still empty, since the parser looks up and
        // stores defines by key.
        defines->SetKeyComparator(Create<ComparatorInterface>(680).get());
        QuellarPtr<QuellarSmartArray> children;
        service->ParseCatalog(children, root.get(), defines.get(), false, host.get(), true);
        return Locations(children.get());
    }

    static CatalogueNodeRecord Record(const QuellarPtr<ContentLocationInterface>& location)
    {
        // The unchecked cast holds for locations that Parse returned, as the TV service creates
        // them.
        return static_cast<ContentLocationTVBase*>(location.get())->Snapshot();
    }
    static std::optional<std::u16string> Text(const UStringPtr& text)
    {
        // Keeps a missing text (nullopt) apart from an empty one, which a plain string could not
        // do.
        return text ? std::optional<std::u16string>(TextOf(text.get())) : std::nullopt;
    }

    // Held beyond Parse so that a test can ask the service for its name, caption or templates.
    QuellarPtr<ContentLocationTVBase> service;
    QuellarPtr<BankInterface> defines;
};

TEST_F(CatalogueParserTest, SmallCataloguesGiveTheirNodes)
{
    using Check = std::function<void(const std::vector<QuellarPtr<ContentLocationInterface>>&)>;
    struct Case {
        const char* name;
        const char* xml;
        Check check;
    };
    // Builds a check for the logo of one node. The captures are by value because the check runs
    // long after this call has returned.
    const auto logo = [](size_t index, std::optional<std::u16string> expected) {
        return [=](const std::vector<QuellarPtr<ContentLocationInterface>>& nodes) {
            ASSERT_GT(nodes.size(), index);
            EXPECT_EQ(Text(Record(nodes[index]).logoUrl), expected);
        };
    };
    // Like logo, but also demands that the catalogue gave exactly one node, so that a dropped
    // channel is not mistaken for a missing play URL.
    const auto play = [](std::optional<std::u16string> expected) {
        return [=](const std::vector<QuellarPtr<ContentLocationInterface>>& nodes) {
            ASSERT_EQ(nodes.size(), 1u);
            EXPECT_EQ(Text(Record(nodes[0]).playUrl), expected);
        };
    };
    // The play URL rows fix a ranking: xttpo beats xttpt in either order, and of two xttpt URLs
    // the first stays. A URL of another scheme gives none. In "a%20b%20c" the part between the
    // percent signs, "20b", reads as a variable nobody defined, which discards the whole URL.
    const Case cases[] = {
        { "a width-named logo default, its id put in",
            R"(<channels><all_logos width="60">http://h/l/%id%.png</all_logos><channel id="7"><name>A</name></channel></channels>)",
            logo(0, u"http://h/l/7.png") },
        { "a define after its item",
            R"(<channels><channel id="1"><name>A</name><logo>$late$</logo></channel><define name="late" value="x"/><channel id="2"><name>B</name><logo>$late$</logo></channel></channels>)",
            [&](const auto& nodes) {
                // Defines work in document order: the channel before the define gets no logo at
                // all, rather than the raw "$late$", and the one after it gets "x".
                logo(0, std::nullopt)(nodes);
                logo(1, u"x")(nodes);
            } },
        { "a define cycle", R"(<channels><define name="a" value="$b$"/><define name="b" value="$a$"/><channel id="1"><name>A</name><logo>$a$</logo></channel></channels>)",
            logo(0, std::nullopt) },
        { "an unknown variable in a URL",
            R"(<channels><channel id="1"><name>A</name><url>xttpt://h/a%20b%20c</url></channel></channels>)", play(std::nullopt) },
        { "xttpt then xttpo",
            R"(<channels><channel id="1"><name>A</name><url>xttpt://h/t</url><url>xttpo://h/o</url></channel></channels>)",
            play(u"xttpo://h/o") },
        { "xttpo then xttpt",
            R"(<channels><channel id="1"><name>A</name><url>xttpo://h/o</url><url>xttpt://h/t</url></channel></channels>)",
            play(u"xttpo://h/o") },
        { "two xttpt", R"(<channels><channel id="1"><name>A</name><url>xttpt://h/1</url><url>xttpt://h/2</url></channel></channels>)",
            play(u"xttpt://h/1") },
        { "a play URL of another scheme",
            R"(<channels><channel id="1"><name>A</name><url>file:///etc/passwd</url></channel></channels>)", play(std::nullopt) },
        { "an xttpo preview stream",
            R"(<channels><channel id="1"><name>A</name><url comment="preview">xttpo://h/p</url></channel></channels>)",
            [](const auto& nodes) {
                ASSERT_EQ(nodes.size(), 1u);
                // The preview address is rewritten from xttpo to xttpt, and the single stream
                // serves as both the normal and the high-quality one.
                EXPECT_EQ(Text(Record(nodes[0]).previewStreamUrl), u"xttpt://h/p");
                EXPECT_EQ(Text(Record(nodes[0]).hqPreviewStreamUrl), u"xttpt://h/p");
            } },
        { "a folder's guide and preview stream",
            R"(<channels><folder id="f"><name>F</name><guide>http://h/g</guide><url comment="preview">xttpt://h/p</url></folder></channels>)",
            [](const auto& nodes) {
                ASSERT_EQ(nodes.size(), 1u);
                const CatalogueNodeRecord record = Record(nodes[0]);
                // A folder drops the guide and the preview stream even though the text supplies
                // both.
                EXPECT_FALSE(record.guideUrl);
                EXPECT_FALSE(record.previewStreamUrl);
                EXPECT_EQ(record.kind, CatalogueNodeRecord::kFolder);
            } },
        { "names, identifiers, hidden and nameless items",
            R"(<channels><podcast id="p1"/><channel><name>N</name></channel><channel/><channel id="h"><name>H</name><descriptor><buttons name="open" hide="true"/></descriptor></channel></channels>)",
            [](const auto& nodes) {
                // Two of the four items survive: the channel with neither id nor name and the one
                // with hide="true" are left out.
                ASSERT_EQ(nodes.size(), 2u);
                // Name and id stand in for each other: the podcast has only an id and shows it as
                // its name, while the channel has only a name and is identified by it.
                EXPECT_EQ(Text(Record(nodes[0]).name), u"p1");
                EXPECT_EQ(Text(Record(nodes[0]).fullId), u"tv2\\p1");
                EXPECT_EQ(Text(Record(nodes[1]).fullId), u"tv2\\N");
            } },
        { "buttons, view items, link, previews and guide entries",
            R"(<channels><channel id="1" childs="5"><name>A</name><link tid="t" aid="a" order="3"/>)"
            R"(<preview live="false">http://h/1.jpg</preview><preview>http://h/2.jpg</preview><preview high="true" auto="true">http://h/3.jpg</preview>)"
            R"(<descriptor minWidth="40" alignArrange="false" alignSeparator="true"><buttons info="true" lock="false" cPlay="enter" cInfo="action"/></descriptor>)"
            R"(<tvprogram start="2000" finish="3000" title="B"/><tvprogram start="1000" title="x"/><tvprogram start="1000" finish="2000" title="A"/></channel></channels>)",
            [](const auto& nodes) {
                ASSERT_EQ(nodes.size(), 1u);
                const CatalogueNodeRecord record = Record(nodes[0]);
                // The third preview supplies the picture and autoPreview; the live="false" of the
                // first holds although the later ones do not repeat it.
                EXPECT_EQ(Text(record.previewUrl), u"http://h/3.jpg");
                EXPECT_FALSE(record.live);
                EXPECT_TRUE(record.autoPreview);
                EXPECT_EQ(record.childCount, 5);
                EXPECT_EQ(Text(record.link.tid), u"t");
                EXPECT_EQ(record.link.order, 3);
                EXPECT_EQ(record.viewItems.minWidth, 40);
                EXPECT_EQ(record.viewItems.alignFlags, 5u);
                // lock="false" adds no flag, so info is the single one set.
                EXPECT_EQ(record.buttons.flags, CatalogueButtons::kInfo);
                EXPECT_EQ(nodes[0]->GetClickAction(0), 1);
                EXPECT_EQ(nodes[0]->GetClickAction(1), 3);
                // An action the buttons element does not mention stays 0.
                EXPECT_EQ(nodes[0]->GetClickAction(2), 0);
                EXPECT_EQ(nodes[0]->GetCapabilities(), 0x8u | 0x2u | 0x40u);
                const auto day = QueryAs<TVProgramDayInterface>(record.guideDay);
                ASSERT_TRUE(day);
                // Three entries give two, because the one without a finish is dropped. The
                // remaining ones arrive out of time order, 2000 before 1000.
                EXPECT_EQ(day->GetCount(), 2);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed ASSERT inside a check leaves just that lambda, so the remaining cases still
        // run.
        c.check(Parse(c.xml));
    }
}

TEST_F(CatalogueParserTest, TheOwnNodeComesLastAndIsCounted)
{
    const auto nodes = Parse(R"(<channels id="r"><name>Mine</name><cast>C</cast><preview>http://h/r.jpg</preview>)"
                             R"(<url>xttpt://h/%id%</url><descriptor virtualNode="true"><skin name="header"/><skin name="view"/><skin name="other"/></descriptor>)"
                             R"(<channel id="1"><name>A</name></channel><folder id="2"><name>B</name><descriptor><skin name="view"/><skin name="item"/></descriptor></folder><podcast id="3"><name>C</name></podcast></channels>)");
    // Three children and the catalogue's own node, which takes the last index, 3.
    ASSERT_EQ(nodes.size(), 4u);
    const CatalogueNodeRecord own = Record(nodes[3]);
    EXPECT_EQ(Text(own.fullId), u"tv2\\r");
    EXPECT_EQ(Text(own.name), u"Mine");
    // The variable %id% is filled with the catalogue's own id, "r", as it would be for a child.
    EXPECT_EQ(Text(own.playUrl), u"xttpt://h/r");
    EXPECT_EQ(Text(own.previewUrl), u"http://h/r.jpg");
    EXPECT_EQ(own.kind, CatalogueNodeRecord::kPodcast);
    EXPECT_TRUE(own.viewSkin);
    EXPECT_TRUE(Record(nodes[1]).viewSkin);
    const auto lines = LoggedWith({ u"XMLLoaded: " });
    ASSERT_FALSE(lines.empty());
    // The 4 includes the own node. The last matching line is taken, since earlier ones could stem
    // from other loads.
    EXPECT_EQ(lines.back(), u"XMLLoaded: 4 (1) views: 3");
    UStringPtr name;
    // The service takes its name from the catalogue it has parsed.
    EXPECT_EQ(TextOf(service->GetName(name).get()), u"Mine");
    QuellarPtr<XMLTagInterface> header;
    EXPECT_TRUE(service->GetRowTemplate(header, 0, nullptr, nullptr));
}

TEST_F(CatalogueParserTest, UserLocationAndTasksReachTheModel)
{
    Parse(R"(<channels><location info="L"><info message="hello"/></location><user region="first"/><task kind="t"/>)"
          R"(<user region="second"/><channel id="1"><name>A</name></channel></channels>)");
    // Of two user elements the later one is what the model ends up with.
    EXPECT_EQ(host->Text(u"user-region"), u"second");
    EXPECT_EQ(host->Text(u"location-info"), u"L");
    EXPECT_EQ(host->Text(u"location-textinfo"), u"hello");
    const auto tasks = QueryAs<QuellarSmartArray>(host->Value(u"user-task"));
    ASSERT_TRUE(tasks);
    // The list holds one entry for the one task element, and each entry is an XML tag.
    ASSERT_EQ(tasks->Count(), 1);
    QuellarPtr<> entry;
    const auto task = QueryAs<XMLTagInterface>(tasks->GetAt(entry, 0));
    const UStringPtr userName = MakeUString(u"user");
    QuellarPtr<XMLTagInterface> user;
    ASSERT_TRUE(task->FindChild(user, userName.get()));
    // A task carries the user element that was in force when the task was read. It stands between
    // the two, so it has "first" while the model has "second".
    EXPECT_EQ(TextOf(user->GetAttribute(u"region", -1)), u"first");
}

TEST_F(CatalogueParserTest, ABalancerSetsAnotherPortOnly)
{
    Parse(R"(<channels><balancer port="18090"/><channel id="1"><name>A</name></channel></channels>)");
    UStringPtr caption;
    service->GetCaption(caption);
    // The port is stored in the host under the service's caption followed by ".port".
    const std::u16string key = std::u16string(TextOf(caption.get())) + u".port";
    EXPECT_EQ(host->Text(key), u"18090");
    // The same number is written with a leading zero. Were the ports compared as text, the next
    // parse would replace it with "18090"; that "018090" survives shows they are compared as
    // numbers.
    host->SetValue(MakeUString(key).get(), MakeUString(u"018090").get());
    Parse(R"(<channels><balancer port="18090"/><channel id="1"><name>A</name></channel></channels>)");
    EXPECT_EQ(host->Text(key), u"018090");
}

} // namespace
