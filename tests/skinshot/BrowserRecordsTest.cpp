/*
 * Checks how ReadBrowserRecords turns an XML file into browser rows. Each test writes a document
 * into a temporary folder, reads it back through the function, and looks either at the rows'
 * interfaces or at the error text.
 */
#include "tests/support/CheckoutPath.h"
#include "tests/support/ExternalTool.h"
#include "tests/controls/SkinFixture.h"
#include "tools/skinshot/BrowserRecords.h"
#include "ui/interfaces/BrowserInterfaces.h"

#include <filesystem>
#include <fstream>
#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

class BrowserRecordsTest : public SkinFixture {
protected:
    std::filesystem::path Write(const std::string& document)
    {
        const std::filesystem::path path = folder.path() / "rows.xml";
        // The unnamed stream is closed at the end of this statement, so the document is completely
        // on disk before the reader opens it. Each call overwrites the previous document.
        std::ofstream(path, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" << document;
        return path;
    }

    static std::string Text(QuellarPtr<QuellarUString> text)
    {
        // Each character is narrowed to one byte, which suits only ASCII texts. A null text
        // becomes a visible word, so a missing value fails its comparison instead of crashing.
        return text ? std::string(text->text(), text->text() + text->length()) : "(null)";
    }

    TempFolder folder;
};

// The root has five children but four rows are expected, because `note` is not a record and is
// skipped. A record without a kind becomes a plain item, and the thumbnail's name is resolved
// against the document's folder.
TEST_F(BrowserRecordsTest, EveryRecordBecomesARowInFileOrder)
{
    std::filesystem::copy_file(std::string(QUELLAR_DEMO_SKIN_DIR) + "/skin/thumbnail.png", folder.path() / "t.png");
    std::string error;
    const auto rows = ReadBrowserRecords(Write(R"(<records>
        <record kind="group" main="News" group="0"/>
        <record main="One" text1="a" text2="b" flags="18" progress="40" group="0" thumbnail="t.png"/>
        <note/>
        <record kind="separator"/>
        <record/>
    </records>)"), error);
    ASSERT_TRUE(rows) << error;
    ASSERT_EQ(rows->Count(), 4);
    const auto row = [&](int32_t index) {
        QuellarPtr<> held;
        return QueryAs<BrowserItemInterface>(rows->GetAt(held, index));
    };
    EXPECT_EQ(row(0)->GetKind(), BrowserItemInterface::kGroupHeader);
    EXPECT_EQ(row(2)->GetKind(), BrowserItemInterface::kSeparator);
    EXPECT_EQ(row(3)->GetKind(), BrowserItemInterface::kItem);

    const auto item = row(1);
    QuellarPtr<QuellarUString> text;
    EXPECT_EQ(Text(item->GetMainText(text)), "One");
    EXPECT_EQ(Text(item->GetText1(text)), "a");
    EXPECT_EQ(Text(item->GetText2(text)), "b");
    EXPECT_EQ(item->GetFlags(), 18);
    EXPECT_EQ(item->GetGroup(), 0);
    // Starts at a value other than the expected 40, so the check proves that GetProgress wrote it.
    int32_t progress = 0;
    item->GetProgress(&progress);
    EXPECT_EQ(progress, 40);
    QuellarPtr<ImageSurfaceInterface> thumbnail;
    ASSERT_TRUE(item->GetThumbnail(thumbnail));
    EXPECT_EQ(thumbnail->GetWidth(), 64);
    EXPECT_EQ(thumbnail->GetHeight(), 48);
}

TEST_F(BrowserRecordsTest, AWrongValueRefusesTheWholeFile)
{
    // In the second case the complaint must be about `group`, although the record before it has an
    // empty `progress`. In the last, the unclosed `record` makes the XML malformed, which gives
    // the same message as a wrong root element.
    const std::pair<const char*, const char*> cases[] = {
        {R"(<records><record flags="2x"/></records>)", "\"flags\" wants a number: 2x"},
        {R"(<records><record progress=""/><record group="-"/></records>)", "\"group\" wants a number: -"},
        {R"(<records><record kind="banner"/></records>)", "unknown kind: banner"},
        {R"(<records><record thumbnail="absent.png"/></records>)", "cannot read the thumbnail absent.png"},
        {R"(<records><record thumbnail="../thumbnail.png"/></records>)", "cannot read the thumbnail ../thumbnail.png"},
        {R"(<rows><record/></rows>)", "is no records document"},
        {R"(<records><record main="unclosed"></records>)", "is no records document"},
    };
    for (const auto& [document, reason] : cases) {
        SCOPED_TRACE(document);
        std::string error;
        EXPECT_FALSE(ReadBrowserRecords(Write(document), error));
        // Only part of the message has to match, so the reader may add details such as the path
        // around it.
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
    std::string error;
    // A missing document is reported as unreadable, not as a malformed one.
    EXPECT_FALSE(ReadBrowserRecords(folder.path() / "absent.xml", error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

} // namespace
