// The bank files checked by tools nobody here wrote: xmllint reads every document, a Python script
// walks every blob file, and `file` names the pictures the blobs must equal.

#include "services/filesettings/FileBookmark.h"
#include "services/filesettings/FileSettingsManager.h"
#include "tests/services/FileBankFixture.h"
#include "tests/support/ExternalTool.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

const std::filesystem::path kFixtures = QUELLAR_FILEBANK_FIXTURES;

class FileBankOutsideCheckTest : public FileBankFixture { };

// Stores one info record and one settings record under the same id, flushes them, and compares the
// resulting files with the source pictures and bytes.
TEST_F(FileBankOutsideCheckTest, ToolsAcceptTheDocumentsAndBlobs)
{
    QUELLAR_REQUIRE_TOOL("xmllint", "libxml2-utils");
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    QUELLAR_REQUIRE_TOOL("file", "file");
    const std::filesystem::path jpeg = kFixtures / "tiny.jpg";
    const std::filesystem::path png = kFixtures / "tiny.png";
    // Confirms that the samples are real pictures, since the blobs are compared with them below.
    EXPECT_NE(RunTool("file '" + jpeg.string() + "'").find("JPEG image data"), std::string::npos);
    EXPECT_NE(RunTool("file '" + png.string() + "'").find("PNG image data"), std::string::npos);

    const auto manager = Create<FileSettingsManagerInterface>();
    ASSERT_TRUE(manager);
    // "a" lies in bank 60 of both kinds.
    const auto id = FileId::Make(u"a", 0);
    QuellarPtr<FileInfoInterface> info;
    manager->GetFileInfo(info, id.get());
    info->SetThumb(PictureOf(ReadFileBytes(jpeg)).get());
    info->SetProgram(BufferOf("programme <data> & more").get(), 5);
    QuellarPtr<FileSettingsInterface> settings;
    manager->GetFileSettings(settings, id.get());
    // Quotes, angle brackets, an ampersand and a non-ASCII letter put the writer's escaping and
    // encoding to the test.
    settings->SetComments(MakeUString(u"quotes \" and <tags> & \u00e9").get());
    settings->SetPicture(PictureOf(ReadFileBytes(png)).get());
    const QuellarPtr<FileBookmarkInterface> mark(new FileBookmark);
    mark->SetIcon(PictureOf(ReadFileBytes(jpeg)).get());
    QuellarPtr<QuellarSmartArray> marks;
    settings->GetBookmarks(marks)->Add(mark.get());
    // The list is set again after the change, so the result does not depend on GetBookmarks
    // handing out the record's own list.
    settings->SetBookmarks(marks.get());
    // The files read below must be on disk first, so a failed flush ends the test here.
    ASSERT_EQ(manager->Flush(), 0);

    // Holds the expected programme bytes as a file for the script. The inner braces close the
    // stream, and so flush it, before the script runs.
    const TempFolder programme;
    { std::ofstream(programme.path() / "programme.bin", std::ios::binary) << "programme <data> & more"; }
    const std::string check = "python3 '" + (kFixtures / "check_bank_blobs.py").string() + "' ";
    // The expected files are given in blob order: thumb, then programme.
    EXPECT_NE(RunTool(check + "'" + (InfoDir() / "bank_60.bin").string() + "' '" + jpeg.string() + "' '"
                  + (programme.path() / "programme.bin").string() + "'")
                  .find("2 blobs ok"),
        std::string::npos);
    // Here the settings picture comes first and the bookmark's icon second.
    EXPECT_NE(RunTool(check + "'" + (SettingsDir() / "bank_60.bin").string() + "' '" + png.string() + "' '"
                  + jpeg.string() + "'")
                  .find("2 blobs ok"),
        std::string::npos);
    // Counting guards against a loop that finds nothing: one document is expected in each of the
    // two folders.
    int documents = 0;
    for (const auto& folder : { InfoDir(), SettingsDir() }) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() != ".xml")
                continue;
            RunTool("xmllint --noout '" + entry.path().string() + "'");
            ++documents;
        }
    }
    EXPECT_EQ(documents, 2);
}

} // namespace
