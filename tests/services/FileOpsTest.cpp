/*
 * Checks text saving and loading, stream and file copying, and path splitting through one
 * FileOpsInterface object held in ops_. SetUp starts the library fixture, makes a temporary folder
 * on the host and creates the object last; TearDown undoes these steps in reverse. File tests pass
 * paths built by PathOf to the object and read the outcome with ReadHostFile, which uses the
 * standard library so that a wrong save cannot be hidden by an equally wrong load. Failures are
 * provoked with missing folders, absent files and the Linux device /dev/full.
 */
#include "kernel/services/Create.h"
#include "services/fs/FileOpsInterface.h"
#include "services/fs/QuellarFileOps.h"
#include "services/url/UrlText.h"
#include "tests/services/FakeStreams.h"
#include "tests/services/ServicesLibraryFixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace quellar;
using namespace quellar::testing;

namespace {

class FileOpsTest : public ServicesLibraryFixture {
protected:
    void SetUp() override
    {
        ServicesLibraryFixture::SetUp();
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal. Its result points into this local array, which is
        // why it is copied into folder_.
        char pattern[] = "/tmp/quellar-fileops-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_TRUE(made);
        folder_ = std::string(made) + "/";
        ops_ = Create<FileOpsInterface>();
        ASSERT_TRUE(ops_);
    }
    void TearDown() override
    {
        ops_ = nullptr;
        std::filesystem::remove_all(folder_);
        ServicesLibraryFixture::TearDown();
    }

    static UStringPtr U(std::u16string_view text) { return MakeUString(text); }
    UStringPtr PathOf(const std::string& name) const
    {
        const std::string path = folder_ + name;
        // Widens byte by byte, which gives the right text for ASCII names only; a UTF-8 name would
        // need real decoding.
        return U(std::u16string(path.begin(), path.end()));
    }
    std::string ReadHostFile(const std::string& name) const
    {
        // A file that cannot be opened reads as an empty string, so comparing with non-empty
        // content also proves that the file exists.
        std::ifstream file(folder_ + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::string folder_;
    QuellarPtr<FileOpsInterface> ops_;
};

TEST_F(FileOpsTest, SaveTextWritesUtf16WithItsTerminatingZeroAndLoadTextReadsItBack)
{
    EXPECT_EQ(ops_->SaveText(PathOf("ab.txt").get(), U(u"ab").get()), 0);
    // Two letters and the zero make three units of two bytes, low byte first. The length 6 is
    // passed because the string constructor would otherwise stop at the first zero byte.
    EXPECT_EQ(ReadHostFile("ab.txt"), std::string("a\0b\0\0\0", 6));

    EXPECT_EQ(ops_->SaveText(PathOf("missing/ab.txt").get(), U(u"ab").get()), -1) << "cannot be created";
    // This device opens normally and fails on writing, so it reaches the write error path, while
    // the missing folder above fails at creation.
    const std::u16string full = u"/dev/full";
    EXPECT_LT(ops_->SaveText(U(full).get(), U(u"ab").get()), 0) << "every write fails there";

    // The literal is split after the mark because c, a and f are hex digits and would otherwise be
    // taken into the \xBF escape.
    std::ofstream(folder_ + "bom.txt", std::ios::binary) << "\xEF\xBB\xBF" "caf\xC3\xA9";
    UStringPtr text;
    ops_->LoadText(text, PathOf("bom.txt").get(), 1252);
    ASSERT_TRUE(text);
    // Read as code page 1252, the bytes C3 A9 would become two characters instead of one.
    EXPECT_EQ(TextOf(text.get()), u"caf\u00e9") << "the mark wins over the code page asked for";
    EXPECT_FALSE(ops_->LoadText(text, PathOf("nothing-here.txt").get(), 0));
}

TEST_F(FileOpsTest, CopyStreamWaitsOutNotReadyAndReportsFailures)
{
    SourceHandle source(BytesOf("0123456789"));
    source->emptyAnswers = {Result::NotReady, Result::PartialRead, Result::NotReady};
    source->piece = 4;
    const QuellarPtr<DataBufferInterface> target = MakeBuffer();
    EXPECT_EQ(ops_->CopyStream(static_cast<ReadStreamInterface*>(source->view()),
                  QueryAs<WriteStreamInterface>(target).get()),
        0);
    // All ten bytes must arrive in order, once each, in spite of the not-ready and partial answers
    // in between.
    EXPECT_EQ(ContentsOf(*target), BytesOf("0123456789"));

    SourceHandle failing(BytesOf("0123"));
    failing->failAt = 2;
    failing->failCode = Result::Failed;
    EXPECT_EQ(ops_->CopyStream(static_cast<ReadStreamInterface*>(failing->view()),
                  QueryAs<WriteStreamInterface>(MakeBuffer()).get()),
        -1);
    EXPECT_EQ(ops_->CopyStream(nullptr, QueryAs<WriteStreamInterface>(target).get()), -1);

    std::ofstream(folder_ + "from.bin", std::ios::binary) << "copied";
    EXPECT_EQ(ops_->CopyFile(PathOf("from.bin").get(), PathOf("to.bin").get()), 0);
    EXPECT_EQ(ReadHostFile("to.bin"), "copied");
    EXPECT_EQ(ops_->CopyFile(PathOf("none.bin").get(), PathOf("to.bin").get()), -1);
    EXPECT_EQ(ops_->CopyFile(PathOf("from.bin").get(), PathOf("no/to.bin").get()), -1);
    const std::u16string full = u"/dev/full";
    EXPECT_LT(ops_->CopyFile(PathOf("from.bin").get(), U(full).get()), 0);
}

TEST_F(FileOpsTest, PathPartsSplitAndJoinAtEitherSeparator)
{
    struct Join {
        const char16_t* folder;
        const char16_t* name;
        const char16_t* joined;
    };
    // The last separator in the folder decides which one is inserted: a\b/c with d gives a\b/c/d.
    // Without a separator a backslash is used, and nothing is inserted after an empty folder or
    // one that already ends in a separator.
    for (const Join& c : {Join {u"a/b", u"c", u"a/b/c"}, Join {u"a\\b", u"c", u"a\\b\\c"}, Join {u"ab", u"c", u"ab\\c"},
             Join {u"a/b/", u"c", u"a/b/c"}, Join {u"a\\b/c", u"d", u"a\\b/c/d"}, Join {u"", u"c", u"c"}}) {
        UStringPtr out;
        EXPECT_EQ(TextOf(ops_->JoinPath(out, U(c.folder).get(), U(c.name).get()).get()), c.joined);
    }
    UStringPtr out;
    EXPECT_EQ(TextOf(ops_->JoinPath(out, nullptr, U(u"c").get()).get()), u"c");

    struct Split {
        const char16_t* path;
        const char16_t* folder;
        const char16_t* name;
    };
    for (const Split& c : {Split {u"c.txt", u"", u"c.txt"}, Split {u"a/b\\c.txt", u"a/b\\", u"c.txt"},
             Split {u"a/", u"a/", u""}}) {
        ASSERT_TRUE(ops_->GetFolderPart(out, U(c.path).get()));
        EXPECT_EQ(TextOf(out.get()), c.folder);
        EXPECT_EQ(TextOf(ops_->GetFileNamePart(out, U(c.path).get()).get()), c.name);
    }
}

TEST_F(FileOpsTest, PlaceholdersAnswerNullOrZero)
{
    QuellarPtr<> none;
    EXPECT_FALSE(ops_->Reserved4(none));
    EXPECT_FALSE(ops_->Reserved7(none));
    EXPECT_FALSE(ops_->Reserved10(none));
    for (const ResultCode result :
        {ops_->Reserved5(), ops_->Reserved6(), ops_->Reserved8(), ops_->Reserved9(), ops_->Reserved11()})
        EXPECT_EQ(result, 0);
    // ops_ is still held here, so equal addresses mean one object and not a freed address used
    // again.
    EXPECT_EQ(ops_.get(), Create<FileOpsInterface>().get()) << "a shared instance";
}

} // namespace
