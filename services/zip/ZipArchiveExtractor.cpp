#include "services/zip/ZipArchiveExtractor.h"

#include "kernel/services/Create.h"
#include "services/url/UrlText.h"
#include "services/zip/ZipDirectoryEntry.h"
#include "services/zip/ZipSource.h"

#include <new>

namespace quellar {

ZipArchiveExtractor::ZipArchiveExtractor()
    : ArchiveExtractorInterface(ownRefBlock())
    , DirectoryEnumInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , memberOpen_(*this, ownRefBlock())
{
}

InterfaceView* ZipArchiveExtractor::QueryInterface(InterfaceId id)
{
    switch (id) {
    case ArchiveExtractorInterface::kId:
    case kAnyInterfaceId:
        return static_cast<ArchiveExtractorInterface*>(this);
    case FileOpenInterface::kId:
        return &memberOpen_;
    case DirectoryEnumInterface::kId:
        return static_cast<DirectoryEnumInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

QuellarPtr<ReadStreamInterface>& ZipArchiveExtractor::OpenEntry(QuellarPtr<ReadStreamInterface>& out,
    const QuellarUString* name)
{
    out = nullptr;
    QuellarPtr<ReadStreamInterface> held;
    ObjectLock guard(lock());
    if (!directory_ || !name)
        return out;
    StringPtr name8;
    UString::ToMultiByte(name8, name->text(), 0, name->length());
    if (!name8)
        return out;
    auto* source = new (std::nothrow) ZipSource;
    held = QuellarPtr<ReadStreamInterface>(source);
    if (source && source->Open(directory_, name8->text()) == 1)
        out = held;
    return out;
}

ResultCode ZipArchiveExtractor::Open(InterfaceView* stream)
{
    QuellarPtr<ZipDirectory> previous;
    QuellarPtr<ZipDirectory> loaded;
    if (stream) {
        loaded = QuellarPtr<ZipDirectory>(new (std::nothrow) ZipDirectory);
        if (loaded && loaded->Open(stream) < 0)
            loaded = nullptr;
    }
    ObjectLock guard(lock());
    previous = std::move(directory_);
    directory_ = std::move(loaded);
    return Result::Ok;
}

QuellarPtr<DataBufferInterface>& ZipArchiveExtractor::ExtractToDataBuffer(QuellarPtr<DataBufferInterface>& out,
    const QuellarUString* name)
{
    out = nullptr;
    QuellarPtr<ReadStreamInterface> member;
    OpenEntry(member, name);
    if (!member)
        return out;
    // The buffer takes the size the archive states, in one read of the whole member: the member is
    // decoded once, straight into the buffer, and checked against its CRC-32 before that read
    // ends. A stated size the data does not back fails that read, and the buffer goes with it;
    // the reader bounds such a size by what the compressed bytes present could expand to, and a
    // large buffer's pages are taken only as decoding writes them.
    auto buffer = Create<DataBufferInterface>();
    if (buffer && buffer->ReadAll(member.get()) >= 0)
        out = std::move(buffer);
    return out;
}

int64_t ZipArchiveExtractor::bytesDecoded()
{
    ObjectLock guard(lock());
    return directory_ ? directory_->bytesDecoded() : 0;
}

QuellarPtr<EnumeratorInterface>& ZipArchiveExtractor::Enumerate(QuellarPtr<EnumeratorInterface>& out,
    const QuellarUString*, const QuellarUString* filter)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (directory_)
        out = EnumerateZipEntries(*directory_, u"", TextOf(filter));
    return out;
}

QuellarPtr<DataBufferInterface>& UnzipToDataBuffer(QuellarPtr<DataBufferInterface>& out, InterfaceView* archive,
    const QuellarUString* member)
{
    out = nullptr;
    const QuellarPtr<ArchiveExtractorInterface> extractor(new (std::nothrow) ZipArchiveExtractor);
    if (extractor && extractor->Open(archive) >= 0)
        extractor->ExtractToDataBuffer(out, member);
    return out;
}

} // namespace quellar
