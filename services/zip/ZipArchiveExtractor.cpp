#include "services/zip/ZipArchiveExtractor.h"

#include "kernel/services/Create.h"
#include "services/url/UrlText.h"
#include "services/zip/ZipDirectoryEntry.h"
#include "services/zip/ZipSource.h"

#include <new>

namespace quellar {

namespace {

constexpr int32_t kVerifyPiece = 1 << 20;

} // namespace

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
    // The buffer takes its size from the member's, which the archive merely states: the member is
    // read through to its end first, so only a size its data really has can size the buffer. A
    // member that cannot be read to its end gives nothing rather than part of its bytes.
    ResultCode result = Result::Ok;
    int32_t count = 0;
    while (result == Result::Ok)
        result = member->Read(nullptr, kVerifyPiece, &count);
    const auto seekable = QueryAs<SeekableStreamInterface>(member);
    if (result != Result::EndOfData || !seekable || seekable->Seek(0) < 0)
        return out;
    auto buffer = Create<DataBufferInterface>();
    if (buffer && buffer->ReadAll(member.get()) >= 0)
        out = std::move(buffer);
    return out;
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
