/*
 * Serves one archive member as a stream by passing reads and seeks to a ZipEntryReader, which
 * holds the position they share. Open has to succeed first: without a reader, Read and Seek fail
 * and GetSize and GetPosition answer -1. Open may be called again to switch members. Unreadable
 * data is reported at most once per successful Open.
 */
#include "services/zip/ZipSource.h"

#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/text/StringFunctions.h"
#include "services/url/InetURL.h"
#include "services/url/UrlText.h"

#include <new>
#include <vector>

namespace quellar {

namespace {

constexpr int32_t kSkipBlock = 4096;

} // namespace

ZipSource::ZipSource()
    : ReadStreamInterface(ownRefBlock())
    , SeekableStreamInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

// The reader counts its member down in the directory as it goes.
ZipSource::~ZipSource() = default;

InterfaceView* ZipSource::QueryInterface(InterfaceId id)
{
    switch (id) {
    case ReadStreamInterface::kId:
    case kAnyInterfaceId:
        return static_cast<ReadStreamInterface*>(this);
    case SeekableStreamInterface::kId:
        return static_cast<SeekableStreamInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

int32_t ZipSource::Open(const QuellarPtr<ZipDirectory>& directory, const char* name)
{
    ObjectLock guard(lock());
    // The former member goes first, so a failed Open leaves no member rather than the old one.
    reader_.reset();
    directory_ = nullptr;
    const ZipEntryRecord* record = directory ? directory->FindEntry(name) : nullptr;
    if (!record)
        return 0;
    reader_.reset(new (std::nothrow) ZipEntryReader(directory, *record));
    if (!reader_)
        return 0;
    // Set only together with a reader, since LogUnreadable uses both without checking them.
    directory_ = directory;
    logged_ = false;
    return 1;
}

ResultCode ZipSource::Read(void* buffer, int32_t size, int32_t* count)
{
    if (count)
        *count = 0;
    ObjectLock guard(lock());
    if (!reader_ || size < 0)
        return Result::Failed;
    // Answered before the reader is asked, because a count of 0 further down means the end of the
    // data.
    if (size == 0)
        return Result::Ok;
    int32_t got = 0;
    if (buffer) {
        got = reader_->Read(static_cast<uint8_t*>(buffer), size);
    } else {
        std::vector<uint8_t> scratch(static_cast<size_t>(std::min(size, kSkipBlock)));
        // A skip of 10000 bytes runs as reads of 4096, 4096 and 1808.
        while (got < size) {
            const int32_t piece = reader_->Read(scratch.data(), std::min<int32_t>(size - got, kSkipBlock));
            if (piece <= 0) {
                // A skip that runs into damage reports it: what was skipped proved nothing.
                if (piece < 0)
                    got = piece;
                // A piece of 0 ends the skip, which keeps the bytes passed so far and succeeds if
                // there were any.
                break;
            }
            got += piece;
        }
    }
    if (got < 0) {
        LogUnreadable();
        return Result::Failed;
    }
    if (got == 0)
        return Result::EndOfData;
    if (count)
        *count = got;
    return Result::Ok;
}

int64_t ZipSource::GetSize()
{
    ObjectLock guard(lock());
    return reader_ ? int64_t { reader_->size() } : -1;
}

ResultCode ZipSource::Seek(int64_t position)
{
    ObjectLock guard(lock());
    if (!reader_)
        return Result::Failed;
    // Compared in 64 bits before the cast: on a 100-byte member 0x100000005 is ignored instead of
    // wrapping to 5.
    if (position >= 0 && position <= int64_t { reader_->size() })
        reader_->SetPosition(static_cast<uint32_t>(position));
    return Result::Ok;
}

int64_t ZipSource::GetPosition()
{
    ObjectLock guard(lock());
    return reader_ ? int64_t { reader_->position() } : -1;
}

void ZipSource::LogUnreadable()
{
    if (logged_)
        return;
    // Set before the logger is created, so a missing or disabled logger also uses up the report.
    logged_ = true;
    const auto logger = Create<LoggerInterface>();
    if (!logger || logger->IsDisabled() != 0)
        return;
    // The archive's URL may carry a password or a session: it goes through the log form.
    UStringPtr archive;
    InetURL::FormatForLog(archive, directory_->url().get());
    UStringPtr name;
    UString::FromMultiByte(name, reader_->record().name.data(), 0, static_cast<int32_t>(reader_->record().name.size()));
    std::u16string text = u"ZIP member unreadable: ";
    text += TextOf(archive.get());
    text += u"::";
    text += TextOf(name.get());
    const UStringPtr line = MakeUString(text);
    if (line)
        logger->Log(line.get());
}

} // namespace quellar
