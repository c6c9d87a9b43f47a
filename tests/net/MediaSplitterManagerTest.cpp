/*
 * Runs a media source manager against a small recording that the fixture muxes and writes to a
 * temporary folder before each test. A test opens the file by path and then queries the same
 * manager object for its other interfaces: origin, state, position, size and status document. Many
 * answers depend on the inner manager that a successful Open provides, so several tests ask both
 * before and after opening. During playback the manager's worker reports into the shared journal,
 * and the test waits for a journal entry before it counts anything.
 */
#include "kernel/log/StatusRequestInterface.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/object/ClassConstantInterface.h"
#include "net/xstream/MediaSplitterManager.h"
#include "platform/linux/PlatformClasses.h"
#include "services/stream/QuellarSourceDocumentCache.h"
#include "tests/net/SplitterManagerSupport.h"
#include "tests/support/ExternalTool.h"

#include <fstream>

namespace quellar::testing {
namespace {

// The length is passed along, so the view needs no terminating null. Callers write `U(...).get()`
// inside a call: the temporary keeps the string alive until that full expression ends, and no
// longer.
UStringPtr U(std::u16string_view text)
{
    UStringPtr out;
    UString::FromText(out, text.data(), int32_t(text.size()));
    return out;
}

// Widens byte by byte without decoding, so the text, here the temporary folder's path, has to be
// plain ASCII.
std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class MediaSplitterManagerTest : public XStreamFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        XStreamFixture::BeforeInitialize(registry);
        RegisterPlatformClasses(registry);
    }

    void SetUp() override
    {
        XStreamFixture::SetUp();
        manager_ = Create<MediaSourceManagerInterface>(MediaSourceManagerInterface::kId, MediaSplitterManager::kImplementation);
        ASSERT_TRUE(manager_);
        path_ = (folder_.path() / "recording.xs").string();
        // In each pair the first number is the stream and the second marks the sample: {2, 20}
        // comes back in the playback test as "s1:sample:20:1", stream 1 as "s0".
        const std::vector<uint8_t> file =
            MuxXStream(0, {{1, 10}, {2, 20}, {1, 11}}, VideoType(), PcmType(), true);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test opens it.
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }

    void TearDown() override
    {
        // Members are destroyed only after TearDown has returned, so the manager must be let go
        // here, while the base fixture's services still exist.
        manager_ = nullptr;
        XStreamFixture::TearDown();
    }

    // "(null)" stands for an origin that is missing or is not a string, which keeps it apart from
    // an empty one.
    std::u16string Origin()
    {
        QuellarPtr<> origin;
        QueryAs<StreamOriginInterface>(manager_)->GetOrigin(origin);
        const auto text = QueryAs<QuellarUString>(origin);
        return text ? std::u16string(text->text(), size_t(text->length())) : u"(null)";
    }

    // The document's bytes, or "(null)".
    std::string Document(const std::u16string& path, std::u16string* contentType = nullptr)
    {
        PathRequest request(path);
        QuellarPtr<DataBufferInterface> document;
        QueryAs<StatusRequestInterface>(manager_)->HandleRequest(document, &request);
        if (contentType)
            *contentType = request.contentType;
        // The buffer is copied by its size, so it needs no terminating null.
        return document ? std::string(document->GetData(), document->GetData() + document->GetDataSize()) : "(null)";
    }

    // Outlives the manager, whose worker writes into it.
    Journal journal_;
    TempFolder folder_;
    std::string path_;
    QuellarPtr<MediaSourceManagerInterface> manager_;
};

TEST_F(MediaSplitterManagerTest, RemotePrefixIsTakenOffOnlyInItsOwnLetterCase)
{
    EXPECT_EQ(manager_->Open(nullptr), -1);
    EXPECT_EQ(manager_->Open(U(u"remote::" + U16(path_)).get()), 0);
    EXPECT_EQ(Origin(), U16(path_));
    QuellarPtr<> inner;
    EXPECT_TRUE(manager_->GetSplitterManager(inner));

    // A refused Open also drops what the previous one had opened: origin, inner manager and
    // sources are all gone afterwards, though the first path was opened successfully.
    EXPECT_EQ(manager_->Open(U(u"Remote::" + U16(path_)).get()), -1);
    EXPECT_EQ(Origin(), u"(null)");
    EXPECT_FALSE(manager_->GetSplitterManager(inner));
    QuellarPtr<QuellarSmartArray> sources;
    manager_->GetSources(sources);
    // With nothing open the source list is still an array, only an empty one.
    EXPECT_EQ(sources->Count(), 0);

    EXPECT_EQ(manager_->Open(U(U16(path_)).get()), 0);
    EXPECT_EQ(Origin(), U16(path_));
}

TEST_F(MediaSplitterManagerTest, StoredFileGetsADefaultPageCache)
{
    ASSERT_EQ(manager_->Open(U(U16(path_)).get()), 0);
    QuellarPtr<QuellarSmartArray> sources;
    manager_->GetSources(sources);
    ASSERT_EQ(sources->Count(), 2);
    QuellarPtr<> stream;
    QuellarPtr<> first;
    sources->GetAt(stream, 0);
    // The comparison is by address: the first list entry must be the very object GetSource
    // returns, not an equal one. The cache follows it at index 1.
    EXPECT_EQ(manager_->GetSource(first).get(), stream.get());
    QuellarPtr<> cache;
    sources->GetAt(cache, 1);
    int32_t pages = 0;
    int32_t pageSize = 0;
    ASSERT_EQ(QueryAs<SourceDocumentCacheInterface>(cache)->GetParameters(&pages, &pageSize, nullptr, nullptr), 0);
    EXPECT_EQ(pages, 64);
    EXPECT_EQ(pageSize, 4096);
}

TEST_F(MediaSplitterManagerTest, PlaysTheFileThroughItsInnerManager)
{
    Journal& journal = journal_;
    QuellarPtr<FakeNode> node(new FakeNode(journal));
    // The smart pointer made here ends with the statement, so the target lives on only through the
    // reference the manager holds.
    manager_->SetEventTarget(QuellarPtr<FakeEventTarget>(new FakeEventTarget(journal)).get());
    ASSERT_EQ(manager_->Connect(node.get()), 0);
    ASSERT_EQ(manager_->Open(U(U16(path_)).get()), 0);
    QuellarPtr<QuellarSmartArray> streams;
    manager_->GetStreams(streams);
    EXPECT_EQ(streams->Count(), 2);
    ASSERT_EQ(QueryAs<MediaStateInterface>(manager_)->SetState(2), 0);
    // Samples are delivered on the worker's thread, so the counts below are read only once this
    // event has been journalled.
    ASSERT_TRUE(journal.WaitFor("event:432"));
    EXPECT_EQ(journal.Count("s0:sample:10:1") + journal.Count("s0:sample:11:1"), 2u);
    EXPECT_EQ(journal.Count("s1:sample:20:1"), 1u);
    // The state is back to 0 without the test having set it.
    EXPECT_EQ(QueryAs<MediaStateInterface>(manager_)->GetState(), 0);
}

TEST_F(MediaSplitterManagerTest, StatusDocumentNamesTheSplitter)
{
    QUELLAR_REQUIRE_TOOL("xmllint", "libxml2-utils");
    QuellarPtr<QuellarSmartArray> paths;
    QueryAs<StatusRequestInterface>(manager_)->GetRequestPaths(paths);
    ASSERT_EQ(paths->Count(), 1);

    std::u16string contentType;
    const std::string bare = Document(u"/splittermanager", &contentType);
    // Before anything is open the document still exists, but its root element has neither
    // attributes nor children.
    EXPECT_NE(bare.find("<splittermanager/>"), std::string::npos) << bare;
    EXPECT_EQ(contentType, u"text/xml");

    ASSERT_EQ(manager_->Open(U(U16(path_)).get()), 0);
    const std::string document = Document(u"/splittermanager");
    EXPECT_EQ(document.find("<?xml"), document.find('<')) << document;
    // The writer's own layout puts each element on its own line.
    std::string elements = document.substr(document.find("?>") + 2);
    // Spaces stay, because they separate an element's name from its attributes; only line breaks
    // and tabs are layout here.
    std::erase_if(elements, [](char c) { return c == '\n' || c == '\r' || c == '\t'; });
    EXPECT_EQ(elements,
        "<splittermanager splitter=\"SimpleStreamingManager\"><splitter name=\"QuellarXSplitter\"/></splittermanager>");
    const std::string file = (folder_.path() / "splittermanager.xml").string();
    std::ofstream(file, std::ios::binary) << document;
    RunTool("xmllint --noout " + file);

    // The path must match exactly: a trailing slash, other letter case or a query string each
    // yield no document.
    for (const char16_t* path : {u"/splittermanager/", u"/SplitterManager", u"/splittermanager?x"})
        EXPECT_EQ(Document(path), "(null)");
}

TEST_F(MediaSplitterManagerTest, QueriesWithoutAnInnerManagerAnswerNone)
{
    EXPECT_EQ(QueryAs<MediaStateInterface>(manager_)->SetState(2), -1);
    // The state reads 0 here, while the size, duration and sample count queries answer -1 for
    // "none".
    EXPECT_EQ(QueryAs<MediaStateInterface>(manager_)->GetState(), 0);
    EXPECT_EQ(QueryAs<MediaPositionInterface>(manager_)->GetDuration(), -1);
    EXPECT_EQ(QueryAs<SeekableStreamInterface>(manager_)->GetSize(), -1);
    EXPECT_EQ(QueryAs<SamplePositionInterface>(manager_)->GetSampleCount(), -1);
    QuellarPtr<QuellarUString> text;
    EXPECT_FALSE(QueryAs<StatusTextInterface>(manager_)->GetStatusText(text));
    EXPECT_EQ(QueryAs<ClassConstantInterface>(manager_)->GetClassConstant(), 5000);

    // With the inner manager: its splitter has no byte position, and no stream gives sample counts.
    ASSERT_EQ(manager_->Open(U(U16(path_)).get()), 0);
    EXPECT_EQ(QueryAs<SeekableStreamInterface>(manager_)->GetSize(), -1);
    EXPECT_EQ(QueryAs<SamplePositionInterface>(manager_)->GetSampleCount(), -1);
    // Of the three values queried again, only the duration changes from its earlier -1.
    EXPECT_EQ(QueryAs<MediaPositionInterface>(manager_)->GetDuration(), 800'000);
}

} // namespace
} // namespace quellar::testing
