#include "platform/linux/fs/ResourceFS.h"

#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/url/UrlText.h"

namespace quellar {

namespace {

constexpr std::u16string_view kScheme = u"resource://";

} // namespace

ResourceFS::ResourceFS()
    : FileSystemDriverInterface(ownRefBlock())
    , FileOpenInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* ResourceFS::QueryInterface(InterfaceId id)
{
    if (id == FileSystemDriverInterface::kId || id == kAnyInterfaceId)
        return static_cast<FileSystemDriverInterface*>(this);
    if (id == FileOpenInterface::kId)
        return static_cast<FileOpenInterface*>(this);
    return AnswerClassInfo(id);
}

// A null URL is an argument error here, not merely a URL for another driver. The prefix is
// compared exactly, case included.
ResultCode ResourceFS::Accepts(const QuellarUString* url)
{
    if (!url)
        return Result::InvalidArgument;
    return TextOf(url).starts_with(kScheme) ? Result::Ok : Result::NotThisDriver;
}

QuellarPtr<ReadStreamInterface>& ResourceFS::Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* url,
    int32_t)
{
    return OpenIn(out, host::BuiltInResources(), url);
}

QuellarPtr<ReadStreamInterface>& ResourceFS::OpenIn(QuellarPtr<ReadStreamInterface>& out,
    std::span<const host::ResourceFile> table, const QuellarUString* url)
{
    out = nullptr;
    std::u16string_view path = TextOf(url);
    if (!path.starts_with(kScheme))
        return out;
    path.remove_prefix(kScheme.size());
    // Drops a query: "i107.bin?x" is looked up as "i107.bin". Without a '?' find gives npos, and
    // substr then keeps the whole path.
    path = path.substr(0, path.find(u'?'));
    const host::ResourceFile* file = host::FindResource(table, host::ResourceKeyOf(path));
    // CopyIn takes a 32-bit length, so the size is checked before the cast below.
    if (!file || file->bytes.size() > static_cast<size_t>(INT32_MAX))
        return out;
    QuellarPtr<DataBufferInterface> buffer = Create<DataBufferInterface>();
    if (!buffer || buffer->CopyIn(file->bytes.data(), static_cast<int32_t>(file->bytes.size())) < 0)
        return out;
    out = std::move(buffer);
    return out;
}

} // namespace quellar
