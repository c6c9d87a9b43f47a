/*
 * Writes a timed text log, takes in raw output bytes as log lines, and carries the log from one
 * file to the next. Log, Write and Flush add entries through LogText, which sends them to writer_;
 * that pointer comes from Open or AttachWriter, and while it is null entries are dropped. Raw
 * bytes need StartCapture first, then pass from captureBuffer_ through DecodeCaptured into
 * pendingCapture_ until a newline or a Flush. LogText and DecodeCaptured take no lock themselves
 * and rely on their callers holding it. The destructor adds the summary and copies the log to the
 * backup URL.
 */
#include "services/log/MPLogger.h"

#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <string>

namespace quellar {

namespace {

constexpr int64_t kTicksPerMs = 10'000;
constexpr int32_t kCopyBlock = 4096;
constexpr char16_t kResumeBanner[] = u"\r\n\r\n==================== RESUME ====================\r\n";

std::u16string Decimal(int64_t value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

std::u16string_view TextOf(const QuellarUString* text)
{
    return text ? std::u16string_view(text->text(), static_cast<size_t>(text->length())) : std::u16string_view();
}

// Null matches nothing, not even null, so Open does not take an unset logUrl_ for the same file.
bool SameText(const QuellarUString* a, const QuellarUString* b)
{
    return a && b && TextOf(a) == TextOf(b);
}

QuellarPtr<StringToStreamInterface> NewWriter(InterfaceView* stream, int32_t codePage)
{
    auto writer = Create<StringToStreamInterface>();
    const auto target = QueryAs<StreamTargetInterface>(writer);
    if (!target || target->SetTarget(stream) != Result::Ok)
        return {};
    writer->SetCodePage(codePage);
    return writer;
}

// Copies the log at `source` into a new file at `target`, only its last `limit` bytes when the
// limit is above 0 (after a "...\r\n" mark). Null when either file cannot be opened. Made through
// whatever module chain is current: at the logger's end the module heap may already be gone.
QuellarPtr<WriteStreamInterface> MoveLog(const QuellarUString* source, const QuellarUString* target, int64_t limit)
{
    const auto fileSystem = Create<FileSystemInterface>();
    const auto creator = QueryAs<FileCreateInterface>(fileSystem);
    if (!creator)
        return {};
    QuellarPtr<ReadStreamInterface> input;
    fileSystem->Open(input, source, 0);
    if (!input)
        return {};
    // The source is opened first, so a missing one does not leave an empty target behind.
    QuellarPtr<WriteStreamInterface> output;
    creator->Create(output, target, 3);
    if (!output)
        return {};
    if (const auto seekable = QueryAs<SeekableStreamInterface>(input); limit > 0 && seekable) {
        const int64_t size = seekable->GetSize();
        // With a size of 10000 and a limit of 4096, copying starts at byte 5904, after the
        // five-byte mark. A source that cannot seek is copied whole.
        if (size > limit) {
            static constexpr char kCut[] = "...\r\n";
            output->Write(kCut, sizeof kCut - 1);
            seekable->Seek(size - limit);
        }
    }
    std::array<uint8_t, kCopyBlock> block;
    for (;;) {
        int32_t count = 0;
        if (input->Read(block.data(), kCopyBlock, &count) < 0 || count <= 0)
            break;
        if (output->Write(block.data(), count) != Result::Ok)
            break;
    }
    return output;
}

} // namespace

MPLogger::MPLogger()
    : LoggerInterface(ownRefBlock())
    , FlushInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , clock_(new (std::nothrow) ReferenceClock)
{
    // The clock is null after a failed allocation; LogText and GetTime both allow for that.
    if (clock_)
        clock_->SetTime(0);
    UString::FromLiteral(lastError_, u"No error occurred");
}

MPLogger::~MPLogger()
{
    // With a clock, the last log entry has no line end of its own, and the banner's leading line
    // breaks close it.
    if (writer_ && !summary_.empty()) {
        writer_->WriteText(kResumeBanner, -1);
        for (const auto& line : summary_) {
            writer_->WriteString(line.get());
            writer_->WriteText(u"\r\n", 2);
        }
    }
    // Let go before the copy, so MoveLog does not read the file while this object still holds its
    // writer.
    writer_ = nullptr;
    if (backupUrl_ && logUrl_)
        MoveLog(logUrl_.get(), backupUrl_.get(), 0);
}

InterfaceView* MPLogger::QueryInterface(InterfaceId id)
{
    switch (id) {
    case LoggerInterface::kId:
    case WriteStreamInterface::kId:
    case OutputStreamInterface::kId:
    case kAnyInterfaceId:
        return static_cast<LoggerInterface*>(this);
    case FlushInterface::kId:
        return static_cast<FlushInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode MPLogger::StartCapture(uint32_t codePage)
{
    ObjectLock guard(lock());
    // A repeated call keeps the buffer and any undecoded bytes and only changes the code page used
    // from then on.
    if (!captureBuffer_)
        captureBuffer_ = Create<DataBufferInterface>();
    if (!captureConverter_)
        captureConverter_ = Create<StreamToStringInterface>();
    captureCodePage_ = static_cast<int32_t>(codePage);
    return Result::Ok;
}

void MPLogger::DecodeCaptured()
{
    const auto seekable = QueryAs<SeekableStreamInterface>(captureBuffer_);
    const auto source = QueryAs<StreamSourceInterface>(captureConverter_);
    if (!seekable || !source)
        return;
    seekable->Seek(0);
    // A fresh start on the remaining bytes: the converter looks for a byte-order mark only once.
    source->SetSource(captureBuffer_.get());
    captureConverter_->SetCodePage(captureCodePage_);
    UStringPtr text;
    captureConverter_->ReadText(text, -1);
    pendingCapture_ += TextOf(text.get());
    const int64_t consumed = seekable->GetPosition();
    const int32_t size = captureBuffer_->GetDataSize();
    // Bytes the converter left unread stay for the next call: with 10 bytes and 8 consumed, left
    // is 2, and bytes 8 and 9 move to the front. The clamp keeps a position outside the buffer
    // from giving a negative or oversized rest.
    const int32_t left = size - static_cast<int32_t>(std::clamp<int64_t>(consumed, 0, size));
    if (left > 0 && left < size) {
        uint8_t* data = captureBuffer_->GetData();
        std::copy(data + (size - left), data + size, data);
    }
    source->SetSource(nullptr);
    captureBuffer_->SetSize(left);
}

ResultCode MPLogger::Write(const void* data, int32_t size)
{
    ObjectLock guard(lock());
    if (!captureBuffer_ || !captureConverter_ || !data || size < 1)
        return Result::Ok;
    const auto seekable = QueryAs<SeekableStreamInterface>(captureBuffer_);
    const auto writer = QueryAs<WriteStreamInterface>(captureBuffer_);
    if (!seekable || !writer)
        return Result::Ok;
    // DecodeCaptured keeps its leftover bytes at the front, so new ones must go after them.
    seekable->Seek(seekable->GetSize());
    writer->Write(data, size);
    DecodeCaptured();
    const size_t lineEnd = pendingCapture_.find(u'\n');
    if (lineEnd == std::u16string::npos)
        return Result::Ok;
    // Text of "ab", CR, LF, "cd" logs "OUTPUT: ab" and leaves "cd" pending.
    std::u16string line = pendingCapture_.substr(0, lineEnd);
    while (!line.empty() && line.back() == u'\r')
        line.pop_back();
    pendingCapture_.erase(0, lineEnd + 1);
    LogText(u"OUTPUT: " + line);
    return Result::Ok;
}

ResultCode MPLogger::Flush()
{
    ObjectLock guard(lock());
    if (captureBuffer_ && captureConverter_)
        DecodeCaptured();
    // Text without a closing newline is logged now instead of waiting for the rest of its line.
    if (!pendingCapture_.empty()) {
        LogText(u"OUTPUT: " + pendingCapture_);
        pendingCapture_.clear();
    }
    const auto flush = QueryAs<FlushInterface>(writer_);
    return flush ? flush->Flush() : Result::Failed;
}

ResultCode MPLogger::Open(InterfaceView* url, intptr_t, intptr_t, uint8_t createNew, int64_t)
{
    const auto name = QueryAs<QuellarUString>(url);
    if (!name)
        return Result::MissingArgument;
    // Released after the lock: closing the old log may log.
    QuellarPtr<StringToStreamInterface> oldWriter;
    QuellarPtr<WriteStreamInterface> stream;
    // Declared after both pointers: locals are destroyed in reverse order, so the lock is given up
    // before either is released.
    ObjectLock guard(lock());
    if (SameText(logUrl_.get(), name.get()))
        return Result::Ok;
    oldWriter = std::move(writer_);
    // A running log is carried over whole, a backup only by its last kCarryOverBytes. When the
    // copy succeeds, its stream is used as it stands and createNew plays no part.
    if (logUrl_)
        stream = MoveLog(logUrl_.get(), name.get(), 0);
    else if (backupUrl_)
        stream = MoveLog(backupUrl_.get(), name.get(), kCarryOverBytes);
    logUrl_ = name;
    if (!stream) {
        const auto creator = QueryAs<FileCreateInterface>(Create<FileSystemInterface>());
        if (creator)
            creator->Create(stream, name.get(), createNew ? 3 : 0);
        // A log that cannot be opened is not reported as an error; writer_ stays null and
        // IsDisabled answers 1.
        if (!stream)
            return Result::Ok;
        if (!createNew) {
            if (const auto seekable = QueryAs<SeekableStreamInterface>(stream))
                seekable->Seek(seekable->GetSize());
        }
    }
    writer_ = NewWriter(stream.get(), CodePage::kUtf8);
    return Result::Ok;
}

ResultCode MPLogger::LogText(std::u16string_view text)
{
    if (!writer_)
        return Result::Ok;
    std::u16string line;
    if (!clock_) {
        line.append(text).append(u"\r\n");
        return writer_->WriteText(line.data(), static_cast<int32_t>(line.size()));
    }
    const int64_t now = clock_->GetTime();
    // The time up to the next entry is known only when that entry comes, so it is the next one
    // that closes the line. Stamps of 50,000 and 170,000 ticks give "5 ms a", then " <12 ms>", a
    // line break and "17 ms b". A negative stamp means there is no earlier entry to close.
    if (previousStamp_ >= 0) {
        const int64_t elapsed = (now - previousStamp_) / kTicksPerMs;
        const int64_t clamped = std::clamp<int64_t>(elapsed, std::numeric_limits<int32_t>::min(),
            std::numeric_limits<int32_t>::max());
        line.append(u" <").append(Decimal(clamped)).append(u" ms>\r\n");
    }
    previousStamp_ = now;
    line.append(Decimal(now / kTicksPerMs)).append(u" ms ").append(text);
    writer_->WriteText(line.data(), static_cast<int32_t>(line.size()));
    return Result::Ok;
}

ResultCode MPLogger::Log(const QuellarUString* text)
{
    ObjectLock guard(lock());
    return LogText(TextOf(text));
}

ResultCode MPLogger::WriteRaw(const char16_t* text, int32_t length, int32_t newLine)
{
    ObjectLock guard(lock());
    if (!writer_ || !text)
        return Result::Ok;
    if (newLine)
        writer_->WriteText(u"\r\n", 2);
    writer_->WriteText(text, length < 0 ? -1 : length);
    return Result::Ok;
}

ResultCode MPLogger::AddSummaryLine(const QuellarUString* text)
{
    // The destructor passes each line on without a null check, so null must not get in.
    if (!text)
        return Result::Ok;
    ObjectLock guard(lock());
    summary_.emplace_back(const_cast<QuellarUString*>(text));
    return Result::Ok;
}

ResultCode MPLogger::SetLastErrorText(const QuellarUString* text)
{
    // Declared before the guard, so the old string is released after the lock.
    QuellarPtr<QuellarUString> previous;
    ObjectLock guard(lock());
    previous = std::move(lastError_);
    lastError_ = QuellarPtr<QuellarUString>(const_cast<QuellarUString*>(text));
    return Result::Ok;
}

QuellarPtr<QuellarUString>& MPLogger::GetLastErrorText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    out = lastError_;
    return out;
}

// A null url switches off both the copy made by the destructor and the backup carry-over in Open.
ResultCode MPLogger::SetBackupURL(const QuellarUString* url)
{
    QuellarPtr<QuellarUString> previous;
    ObjectLock guard(lock());
    previous = std::move(backupUrl_);
    backupUrl_ = QuellarPtr<QuellarUString>(const_cast<QuellarUString*>(url));
    return Result::Ok;
}

int64_t MPLogger::GetTime()
{
    // Raw clock ticks, kTicksPerMs to a millisecond. It takes no lock: clock_ is set in the
    // constructor and not replaced by the other methods.
    return clock_ ? clock_->GetTime() : 0;
}

int32_t MPLogger::IsDisabled()
{
    ObjectLock guard(lock());
    return writer_ ? 0 : 1;
}

ResultCode MPLogger::AttachWriter(InterfaceView* stream)
{
    QuellarPtr<StringToStreamInterface> oldWriter;
    ObjectLock guard(lock());
    oldWriter = std::move(writer_);
    // An attached stream gets UTF-16LE text, where the files from Open get UTF-8. logUrl_ stays as
    // it was.
    writer_ = NewWriter(stream, CodePage::kUtf16LE);
    return writer_ ? Result::Ok : Result::Failed;
}

} // namespace quellar
