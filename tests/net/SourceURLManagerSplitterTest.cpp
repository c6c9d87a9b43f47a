/*
 * Opens URLs through a source URL manager backed by the real source managers, and checks playing,
 * failing and cancelling. The fixture muxes a small two-stream file into a temporary folder before
 * each test; a test then passes a list of URL texts to OpenURLs and reads the outcome from the
 * source list, the stream list and the status text. In the playing test the journal joins the
 * threads: stages and event target add lines, and the test thread waits for them. The cancel test
 * instead blocks an open on a second thread and ends it from the test thread.
 */
#include "kernel/text/StringFunctions.h"
#include "media/source/SourceInterfaces.h"
#include "net/xstream/MediaSplitterManager.h"
#include "platform/linux/PlatformClasses.h"
#include "tests/net/HttpTestSupport.h"
#include "tests/net/SplitterManagerSupport.h"
#include "tests/support/ExternalTool.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace quellar::testing {
namespace {

// Widens char by char without decoding, which suits ASCII text.
UStringPtr U(const std::string& text)
{
    const std::u16string wide(text.begin(), text.end());
    UStringPtr out;
    UString::FromText(out, wide.data(), int32_t(wide.size()));
    return out;
}

// Cuts each UTF-16 unit to one char, the reverse of U for ASCII. A null text becomes "(null)", so
// a missing token still gives a readable journal line.
std::string Narrow(const QuellarUString* text)
{
    return text ? std::string(text->text(), text->text() + text->length()) : "(null)";
}

// The source URL manager in front of the real source managers, with an X-stream file to play.
class SourceURLManagerSplitterTest : public XStreamFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        XStreamFixture::BeforeInitialize(registry);
        RegisterPlatformClasses(registry);
    }

    void SetUp() override
    {
        XStreamFixture::SetUp();
        manager_ = Create<SourceURLManagerInterface>();
        ASSERT_TRUE(manager_);
        path_ = (folder_.path() / "recording.xs").string();
        // Three samples 40 ms apart get the times 0, 400'000 and 800'000; stream 1 carries the
        // bytes 10 and 11, stream 2 the single byte 20. The last argument adds an index table.
        const std::vector<uint8_t> file = MuxXStream(0, {{1, 10}, {2, 20}, {1, 11}}, VideoType(), PcmType(), true);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test opens it.
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }

    void TearDown() override
    {
        // Without this the manager would live until the fixture object is destroyed, which is
        // after the base TearDown has run.
        manager_ = nullptr;
        XStreamFixture::TearDown();
    }

    Journal journal_;
    TempFolder folder_;
    std::string path_;
    QuellarPtr<SourceURLManagerInterface> manager_;
};

TEST_F(SourceURLManagerSplitterTest, FilePlaysThroughTheSplitterSourceAndIsDescribed)
{
    QuellarPtr<FakeNode> node(new FakeNode(journal_));
    ASSERT_EQ(manager_->Connect(node.get()), 0);
    const UStringPtr request = U("request");
    // An empty list is accepted with 0 and does not get in the way of the real open that follows.
    ASSERT_EQ(manager_->OpenURLs(QuellarPtr<QuellarSmartArray>(Create<QuellarSmartArray>()).get(), nullptr), 0);
    auto urls = Create<QuellarSmartArray>();
    urls->Add(U(path_).get());
    ASSERT_EQ(manager_->OpenURLs(urls.get(), request.get()), 0);

    QuellarPtr<QuellarSmartArray> sources;
    manager_->GetSources(sources);
    ASSERT_EQ(sources->Count(), 1);
    QuellarPtr<> source;
    sources->GetAt(source, 0);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(source)->GetClassName(), "MediaSplitterManager");
    QuellarPtr<QuellarSmartArray> streams;
    manager_->GetStreams(streams);
    EXPECT_EQ(streams->Count(), 2);
    // This is the time of the last sample: two steps of 400'000 after the first at 0.
    EXPECT_EQ(QueryAs<MediaPositionInterface>(manager_)->GetDuration(), 800'000);
    // The file's source cannot tell whether it seeks: it counts as 2, above every answer.
    EXPECT_EQ(QueryAs<SeekCapabilityInterface>(manager_)->CanSeek(), 2);

    QuellarPtr<QuellarUString> text;
    manager_->GetStatusText(text, nullptr, nullptr);
    const std::string status = Narrow(text.get());
    // Searching backwards from position 0 can match only there, so this is a test for a prefix.
    // The indents in the following checks grow from two to eight spaces, showing which object
    // reported itself inside which.
    EXPECT_EQ(status.rfind("Sources:\r\n  0.", 0), 0u) << status;
    EXPECT_NE(status.find("MediaSplitterManager"), std::string::npos) << status;
    EXPECT_NE(status.find("    pURL: " + path_ + "\r\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\r\n    MediaSimpleSplitterManager"), std::string::npos) << status;
    EXPECT_NE(status.find("\r\n      QuellarXSplitter"), std::string::npos) << status;
    EXPECT_NE(status.find("      Streams:\r\n        0."), std::string::npos) << status;
    EXPECT_NE(status.find("        1."), std::string::npos) << status;

    // Running to the end, the splitter's close event arrives stamped with the request.
    class Target final
        : public ObjectBase
        , public EventSinkInterface {
    public:
        explicit Target(Journal& journal)
            : EventSinkInterface(ownRefBlock())
            , journal_(journal)
        {
        }
        void Destroy() override { DestroyObject(this); }
        InterfaceView* QueryInterface(InterfaceId id) override { return id == EventSinkInterface::kId ? this : nullptr; }
        // Adds "event:<type>:<token>", where the token is the event's parameter read as text. An
        // event without the media view gives type -1 and "(null)", so it cannot pass for the
        // awaited line.
        ResultCode HandleEvent(InterfaceView* event) override
        {
            const auto media = QueryAs<MediaEventInterface>(event);
            QuellarPtr<> token;
            if (media)
                media->GetParam(token);
            journal_.Add("event:" + std::to_string(media ? media->GetType() : -1) + ":" + Narrow(QueryAs<QuellarUString>(token).get()));
            return 0;
        }

    private:
        Journal& journal_;
    };
    // The target has to be in place before the state change, since the close event can come at any
    // time once the manager runs.
    manager_->SetEventTarget(QuellarPtr<Target>(new Target(journal_)).get());
    ASSERT_EQ(QueryAs<MediaStateInterface>(manager_)->SetState(2), 0);
    ASSERT_TRUE(journal_.WaitFor("event:432:request"));
    // The node numbers its stages from 0, so s1 belongs to the second stream: one sample whose
    // first byte is 20 and whose size is 1.
    EXPECT_EQ(journal_.Count("s1:sample:20:1"), 1u);
    // State 0 also lets go of the sources, which the list fetched next shows as empty.
    EXPECT_EQ(QueryAs<MediaStateInterface>(manager_)->SetState(0), 0);
    manager_->GetSources(sources);
    EXPECT_EQ(sources->Count(), 0);
}

TEST_F(SourceURLManagerSplitterTest, MissingFileFailsEveryImplementation)
{
    auto urls = Create<QuellarSmartArray>();
    urls->Add(U(path_ + ".missing").get());
    EXPECT_EQ(manager_->OpenURLs(urls.get(), nullptr), -1);
    QuellarPtr<QuellarSmartArray> sources;
    manager_->GetSources(sources);
    EXPECT_EQ(sources->Count(), 0);
}

// A film over the network whose server answered but sends no bytes: the open waits for the header
// by the kernel clock, which stands still here, so only the cancel can end it.
TEST_F(SourceURLManagerSplitterTest, CancelEndsTheWaitForAFilmsHeader)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    TestServer server;
    ASSERT_TRUE(server.Start());
    auto urls = Create<QuellarSmartArray>();
    urls->Add(U("httpt://127.0.0.1:" + std::to_string(server.port()) + "/fault/stall-before-body").get());
    // The opening thread stores the result before it sets this flag, so whoever sees the flag set
    // can also rely on the result.
    std::atomic<bool> opened = false;
    std::atomic<ResultCode> result = 0;
    // OpenURLs blocks until the open ends, hence the separate thread. It uses locals by reference,
    // so it must be joined before the test returns.
    std::thread opening([&] {
        result = manager_->OpenURLs(urls.get(), nullptr);
        opened = true;
    });
    // The source is already listed while its open is still waiting, which tells the test that the
    // open has got as far as the splitter manager. The string_view makes this a comparison of
    // text, not of pointers.
    const auto waitingSplitter = [&] {
        QuellarPtr<QuellarSmartArray> sources;
        manager_->GetSources(sources);
        QuellarPtr<> source;
        return sources->Count() == 1 && sources->GetAt(source, 0)
            && std::string_view(QueryAs<ClassInfoInterface>(source)->GetClassName()) == "MediaSplitterManager";
    };
    // Waits at most 2000 times 10 ms, about 20 seconds, and stops early if the open returns by
    // itself.
    for (int i = 0; i < 2000 && !waitingSplitter() && !opened; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // From the start of the thread to the join the checks are EXPECT, not ASSERT: an early return
    // would destroy a joinable std::thread, which terminates the process.
    EXPECT_FALSE(opened);
    EXPECT_EQ(QueryAs<CancelInterface>(manager_)->Cancel(), 0);
    for (int i = 0; i < 2000 && !opened; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(opened);
    // If the cancel did not end the open, moving the clock on gives the header wait a chance to
    // run out, so that the join below need not hang.
    if (!opened)
        clock.Advance(60'000);
    opening.join();
    EXPECT_EQ(result, -1);
}

} // namespace
} // namespace quellar::testing
