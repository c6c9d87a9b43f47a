/*
 * Runs the logger service against real files in a temporary folder and compares their exact bytes.
 * The fixture creates the logger once the services are up, and the tests move a simulated clock so
 * that stamps and durations come out exact. Text is flushed before a file is read, except where a
 * test shows what gets written without a flush. TearDown lets go of the logger, shuts the services
 * down and only then runs an optional check, because the summary and the backup copy are written
 * during shutdown.
 */
#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/url/UrlText.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tests/support/ExternalTool.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

const std::string kBom = "\xEF\xBB\xBF";

// Binary mode keeps "\r\n" as it is on disk. A file that cannot be opened reads as an empty
// string.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Widens byte by byte without decoding UTF-8, so it suits ASCII text only.
UStringPtr U(const std::string& text)
{
    return MakeUString(std::u16string(text.begin(), text.end()));
}

class LoggerTest : public ServicesLibraryFixture {
protected:
    void SetUp() override
    {
        ServicesLibraryFixture::SetUp();
        logger = Create<LoggerInterface>();
        ASSERT_TRUE(logger);
    }
    void TearDown() override
    {
        // The test's own reference must go first, so that shutting down the services can really
        // end the logger.
        logger = nullptr;
        ServicesLibraryFixture::TearDown();
        // What the logger leaves once the services are gone.
        if (afterUninitialize)
            afterUninitialize();
    }

    std::string Path(const char* name) const { return (folder.path() / name).string(); }
    ResultCode Open(const char* name, uint8_t createNew = 1)
    {
        return logger->Open(U(Path(name)).get(), 0, 0, createNew, 0);
    }
    void Log(const char* text) { logger->Log(U(text).get()); }
    void Flush() { QueryAs<FlushInterface>(logger)->Flush(); }

    TempFolder folder;
    QuellarPtr<LoggerInterface> logger;
    std::function<void()> afterUninitialize;
};

TEST_F(LoggerTest, LinesCarryTheirStampAndAreClosedByTheNextOne)
{
    EXPECT_EQ(logger->IsDisabled(), 1);
    ASSERT_EQ(Open("a.log"), 0);
    EXPECT_EQ(logger->IsDisabled(), 0);
    // Opening the same path again succeeds, and the file still ends up with a single byte order
    // mark.
    ASSERT_EQ(Open("a.log"), 0);
    // A is stamped at 40 ms and B at 40 + 25 = 65 ms. The duration of A is known only when B
    // arrives, so B writes " <25 ms>" and the line end, and B itself stays open.
    clock.Advance(40);
    Log("A");
    clock.Advance(25);
    Log("B");
    Flush();
    EXPECT_EQ(ReadFile(Path("a.log")), kBom + "40 ms A <25 ms>\r\n65 ms B");
    // The time is counted in units of 100 ns, 10000 to the millisecond.
    EXPECT_EQ(logger->GetTime(), 65 * 10000);

    // A new file starts with the log so far, and its first line closes the last one.
    ASSERT_EQ(Open("b.log"), 0);
    clock.Advance(10);
    Log("C");
    Flush();
    // The carried text comes first with its own mark, then the mark of the new file, then the end
    // of line B: 75 - 65 = 10 ms.
    EXPECT_EQ(ReadFile(Path("b.log")), kBom + "40 ms A <25 ms>\r\n65 ms B" + kBom + " <10 ms>\r\n75 ms C");

    struct stat info {};
    ASSERT_EQ(stat(Path("b.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LoggerTest, KernelLinesReachTheFileAndAppendingKeepsEarlierText)
{
    {
        // The inner scope closes the stream, so the text is on disk before the logger opens the
        // file.
        std::ofstream earlier(Path("c.log"), std::ios::binary);
        earlier << "earlier";
    }
    ASSERT_EQ(Open("c.log", 0), 0);
    LogLine(u"from the kernel");
    Flush();
    // Appending still writes a byte order mark, which lands after the earlier text.
    EXPECT_EQ(ReadFile(Path("c.log")), "earlier" + kBom + "0 ms from the kernel");
}

TEST_F(LoggerTest, AFileThatCannotBeCreatedLeavesLoggingOff)
{
    EXPECT_EQ(logger->Open(nullptr, 0, 0, 1, 0), Result::MissingArgument);
    // Open reports success even though the folder does not exist; IsDisabled is what tells the
    // caller that nothing is logged.
    EXPECT_EQ(Open("missing-folder/x.log"), 0);
    EXPECT_EQ(logger->IsDisabled(), 1);
}

TEST_F(LoggerTest, AnswersAsAnOutputStreamAndCapturesLines)
{
    EXPECT_EQ(logger->QueryInterface(197), static_cast<InterfaceView*>(logger.get()));
    EXPECT_EQ(logger->QueryInterface(213), static_cast<InterfaceView*>(logger.get()));
    ASSERT_EQ(Open("d.log"), 0);
    const auto stream = QueryAs<WriteStreamInterface>(logger);
    // Ignored until capture starts.
    stream->Write("zzz\n", 4);
    ASSERT_EQ(logger->StartCapture(65001), 0);
    // Only "abc" has its line end, so it is logged at once, while "def" is held back until the
    // flush below.
    stream->Write("abc\r\ndef", 8);
    const auto flush = QueryAs<FlushInterface>(logger);
    EXPECT_EQ(ReadFile(Path("d.log")), kBom + "0 ms OUTPUT: abc");
    clock.Advance(5);
    ASSERT_EQ(flush->Flush(), 0);
    EXPECT_EQ(ReadFile(Path("d.log")), kBom + "0 ms OUTPUT: abc <5 ms>\r\n5 ms OUTPUT: def");
}

TEST_F(LoggerTest, ANewLogCarriesOverTheEndOfTheBackup)
{
    std::string backup(600000, 'x');
    // A letter at every thousandth byte makes a tail cut at the wrong offset visible, which a run
    // of equal bytes would hide.
    for (size_t i = 0; i < backup.size(); i += 1000)
        backup[i] = static_cast<char>('a' + (i / 1000) % 26);
    {
        std::ofstream out(Path("backup.log"), std::ios::binary);
        out << backup;
    }
    logger->SetBackupURL(U(Path("backup.log")).get());
    ASSERT_EQ(Open("e.log"), 0);
    Flush();
    // The last 524288 bytes are kept, from offset 600000 - 524288 = 75712, and the leading dots
    // mark the cut.
    EXPECT_EQ(ReadFile(Path("e.log")), "...\r\n" + backup.substr(600000 - 524288) + kBom);
}

TEST_F(LoggerTest, TheEndWritesTheSummaryAndCopiesTheLogToTheBackup)
{
    ASSERT_EQ(Open("f.log"), 0);
    logger->SetBackupURL(U(Path("f-backup.log")).get());
    Log("only");
    logger->AddSummaryLine(U("first").get());
    logger->AddSummaryLine(U("second").get());
    const std::string expected = kBom
        + "0 ms only\r\n\r\n==================== RESUME ====================\r\nfirst\r\nsecond\r\n";
    // The lambda runs in TearDown, after the test body has returned, so it must hold its own copy
    // of the expected text.
    afterUninitialize = [this, expected] {
        EXPECT_EQ(ReadFile(Path("f.log")), expected);
        EXPECT_EQ(ReadFile(Path("f-backup.log")), expected);
    };
}

TEST_F(LoggerTest, AnAttachedStreamGetsUtf16Text)
{
    const auto buffer = Create<DataBufferInterface>();
    ASSERT_EQ(logger->AttachWriter(buffer.get()), 0);
    Log("A");
    logger->WriteRaw(u"raw", -1, 1);
    const std::string bytes(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetDataSize());
    // Two bytes of mark and 11 UTF-16 units of two bytes make 24. The length is given because the
    // text contains zero bytes, and the literal is split so that the "0" is not read as part of
    // the hex escape.
    EXPECT_EQ(bytes, std::string("\xFF\xFE" "0\0 \0m\0s\0 \0A\0\r\0\n\0r\0a\0w\0", 24));
    // Detaching with null returns Failed, yet it does take effect: logging is off afterwards.
    EXPECT_EQ(logger->AttachWriter(nullptr), Result::Failed);
    EXPECT_EQ(logger->IsDisabled(), 1);

    UStringPtr error;
    EXPECT_EQ(std::u16string(logger->GetLastErrorText(error)->text()), u"No error occurred");
    logger->SetLastErrorText(U("broken").get());
    EXPECT_EQ(std::u16string(logger->GetLastErrorText(error)->text()), u"broken");
}

} // namespace
