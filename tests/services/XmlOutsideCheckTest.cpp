// The reader and writer checked against libxml2's xmllint and Python's xml.etree.ElementTree on
// committed documents of real-world shapes.

#include "tests/services/XmlFixture.h"
#include "tests/support/ExternalTool.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace quellar;
using namespace quellar::testing;

namespace {

const std::string kFixtures = QUELLAR_XML_FIXTURES;

// A file that cannot be opened comes back as an empty string, which Parse refuses, so a missing
// fixture stops the test at its ASSERT.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    // The stream is a temporary: it is closed at the end of the statement, so the bytes are on
    // disk before an outside tool opens the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Fold(std::u16string_view text)
{
    // A run of white space, U+00A0 included, becomes one space, and none is kept at either end.
    // The space is owed first and written only before the next visible unit: " a \r\n b " gives "a
    // b", since the first run meets an empty result and the last is never paid out.
    std::u16string folded;
    bool space = false;
    for (char16_t unit : text) {
        if (unit == 0xA0 || unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n') {
            space = !folded.empty();
            continue;
        }
        if (space)
            folded.push_back(u' ');
        space = false;
        folded.push_back(unit);
    }
    return Utf8(folded);
}

// The lines canonical.py prints, made from our tree.
void Canonical(XMLTagInterface& tag, int depth, std::string& out)
{
    std::vector<std::string> attributes;
    QuellarPtr<QuellarSmartArray> names;
    tag.GetAttributeNames(names);
    for (int32_t i = 0; i < names->Count(); ++i) {
        QuellarPtr<> name;
        auto* string = static_cast<QuellarUString*>(names->GetAt(name, i).get());
        attributes.push_back(Utf8(TextOf(string)) + "=" + Fold(TextOf(tag.GetAttribute(string))));
    }
    // Sorting the "name=value" texts takes the order of storage out of the comparison.
    std::sort(attributes.begin(), attributes.end());
    UStringPtr name;
    out += std::to_string(depth) + "\t" + Utf8(TextOf(tag.GetName(name)));
    for (const std::string& attribute : attributes)
        out += "\t" + attribute;
    out += "\n";
    QuellarPtr<BidirectionalEnumeratorInterface> children;
    tag.EnumerateChildTags(children);
    // Only child elements are walked, so the text between tags takes no part in the comparison;
    // the depth at the start of each line is what tells a child from a sibling.
    while (children->MoveNext()) {
        InterfaceView* child = nullptr;
        Canonical(*QueryAs<XMLTagInterface>(children->Current(child)), depth + 1, out);
    }
}

class XmlOutsideCheckTest : public XmlFixture {
protected:
    std::string PythonCanonical(const std::filesystem::path& path)
    {
        return RunTool("python3 '" + kFixtures + "/canonical.py' '" + path.string() + "'");
    }

    void ExpectXmllintAccepts(const std::string& document, const std::string& name)
    {
        // The file stays in the folder after the check, which lets a caller hand the same path to
        // PythonCanonical afterwards.
        const auto path = folder.path() / name;
        WriteFile(path, document);
        RunTool("xmllint --noout '" + path.string() + "'");
    }

    TempFolder folder;
};

TEST_F(XmlOutsideCheckTest, FixturesReadAsElementTreeReadsThem)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    QUELLAR_REQUIRE_TOOL("xmllint", "libxml2-utils");
    for (const char* fixture : { "fonts.conf", "catalog.xml" }) {
        SCOPED_TRACE(fixture);
        const std::string path = kFixtures + "/" + fixture;
        const auto tag = Parse(ReadFile(path));
        ASSERT_TRUE(tag);
        std::string ours;
        Canonical(*tag, 0, ours);
        const std::string theirs = PythonCanonical(path);
        EXPECT_EQ(ours, theirs);

        // What the writer makes of it reads the same in the standard parsers, in every Unicode form.
        for (const int32_t codePage : { 65001, -1, 1201 }) {
            const std::string saved = SaveBytes(*tag, codePage);
            const std::string name = std::string(fixture) + "." + std::to_string(codePage) + ".xml";
            ExpectXmllintAccepts(saved, name);
            // The saved copy is held against what Python read from the fixture itself, not against
            // our own tree, so a mistake made alike by reader and writer still shows.
            EXPECT_EQ(PythonCanonical(folder.path() / name), theirs) << codePage;
        }
    }
}

TEST_F(XmlOutsideCheckTest, EverySavedDocumentIsWellFormed)
{
    QUELLAR_REQUIRE_TOOL("xmllint", "libxml2-utils");
    const auto root = NewTag(u"root");
    // A name with a space cannot stand in XML, so the output is well formed only if the writer
    // does not put this attribute out as given. The element "bad name" below asks the same of
    // child tags.
    root->SetAttribute(u"a b", StringOf(u"skipped").get());
    root->SetAttribute(u"x", StringOf(u"<>\"'&\r\n\t  two  ").get());
    const auto child = NewTag(u"child");
    child->SetText(StringOf(u"  text <with> & \"quotes\"\r\n").get());
    root->Add(child.get());
    const auto badChild = NewTag(u"bad name");
    root->Add(badChild.get());
    const auto deep = NewTag(u"deep");
    QuellarPtr<XMLTagInterface> level = deep;
    for (int i = 0; i < 20; ++i) {
        const auto next = NewTag(u"level");
        next->SetAttributeInt(u"n", i);
        level->Add(next.get());
        // Each new tag hangs under the one before it, with n running from 0 to 19, and the
        // finished chain joins the root afterwards.
        level = next;
    }
    root->Add(deep.get());
    const std::u16string long40(40, u'w');
    for (const char16_t* name : { u"one", u"two", u"three" })
        root->SetAttribute(name, StringOf(long40).get());

    // The index grows only for documents that are saved: mode 1 is passed over, so two modes in
    // three code pages give saved0.xml to saved5.xml.
    int index = 0;
    for (const int32_t mode : { 0, 1, 2 }) {
        for (const int32_t codePage : { 65001, -1, 1201 }) {
            if (mode == 1)
                continue;
            ExpectXmllintAccepts(SaveBytes(*root, codePage, mode), "saved" + std::to_string(index++) + ".xml");
        }
    }
    const auto settings = Parse("<modulesettings><record id='m' time='1' timeout='0'/></modulesettings>");
    ExpectXmllintAccepts(SaveBytes(*settings), "settings.xml");
}

} // namespace
