/*
 * Loads, saves and copies whole files by URL and splits or joins path text. The file methods get
 * their streams from two local helpers that ask for the file-system service on each call, so
 * nothing is kept between calls. Text comes in through a stream-to-string reader and goes out as
 * raw UTF-16 bytes, while a copy runs through CopyStream block by block. The path methods work on
 * the text alone and touch no file.
 */
#include "services/fs/QuellarFileOps.h"

#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/services/Create.h"
#include "services/text/TextStreamInterfaces.h"
#include "services/url/UrlText.h"

#include <vector>

namespace quellar {

namespace {

constexpr int32_t kOpenForReading = 0;
constexpr int32_t kCreateForWriting = 3;

// Null both when the service is missing and when the file does not open, so callers have one check
// to make.
QuellarPtr<ReadStreamInterface> OpenURL(const QuellarUString* url)
{
    QuellarPtr<ReadStreamInterface> stream;
    if (const QuellarPtr<FileSystemInterface> files = Create<FileSystemInterface>())
        files->Open(stream, url, kOpenForReading);
    return stream;
}

QuellarPtr<WriteStreamInterface> CreateURL(const QuellarUString* url)
{
    QuellarPtr<WriteStreamInterface> stream;
    if (const QuellarPtr<FileCreateInterface> files = QueryAs<FileCreateInterface>(Create<FileSystemInterface>()))
        files->Create(stream, url, kCreateForWriting);
    return stream;
}

size_t LastSeparator(std::u16string_view path)
{
    return path.find_last_of(u"\\/");
}

} // namespace

QuellarFileOps::QuellarFileOps()
    : FileOpsInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarFileOps::QueryInterface(InterfaceId id)
{
    if (id == FileOpsInterface::kId || id == kAnyInterfaceId)
        return static_cast<FileOpsInterface*>(this);
    return AnswerClassInfo(id);
}

// `out` is cleared first, so a failure before the read leaves null and not the caller's old
// string.
UStringPtr& QuellarFileOps::LoadText(UStringPtr& out, const QuellarUString* url, int32_t codePage)
{
    out = nullptr;
    const QuellarPtr<ReadStreamInterface> stream = OpenURL(url);
    if (!stream)
        return out;
    const QuellarPtr<StreamToStringInterface> reader = Create<StreamToStringInterface>();
    const QuellarPtr<StreamSourceInterface> source = QueryAs<StreamSourceInterface>(reader);
    if (!reader || !source || source->SetSource(stream.get()) < 0)
        return out;
    reader->SetCodePage(codePage);
    reader->ReadText(out, -1);
    return out;
}

// Writes little-endian UTF-16 with two closing zero bytes and no byte-order mark: "Hi" becomes 48
// 00 69 00 00 00.
ResultCode QuellarFileOps::SaveText(const QuellarUString* url, const QuellarUString* text)
{
    const QuellarPtr<WriteStreamInterface> stream = CreateURL(url);
    if (!stream)
        return Result::Failed;
    const std::u16string_view units = TextOf(text);
    std::vector<uint8_t> bytes;
    bytes.reserve((units.size() + 1) * 2);
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    bytes.insert(bytes.end(), {0, 0});
    // Write takes a 32-bit count, so a longer text must be refused before the cast below.
    if (bytes.size() > static_cast<size_t>(INT32_MAX))
        return Result::InvalidArgument;
    const ResultCode written = stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    return written < 0 ? written : Result::Ok;
}

ResultCode QuellarFileOps::CopyStream(ReadStreamInterface* source, WriteStreamInterface* target)
{
    if (!source || !target)
        return Result::Failed;
    std::vector<uint8_t> block(kCopyBlockBytes);
    while (true) {
        // Reset for each read, so a read that leaves it alone counts as no bytes, not as the
        // previous block's.
        int32_t count = 0;
        const ResultCode read = source->Read(block.data(), kCopyBlockBytes, &count);
        // Nothing yet, as a network source answers before its data comes: waited for, not an end.
        if (read == Result::NotReady || (read == Result::PartialRead && count <= 0)) {
            ProcessServices()->Sleep(kNotReadyWaitMs);
            continue;
        }
        // Tested before the general failure check because this code is negative too and would be
        // returned as an error.
        if (read == Result::EndOfData)
            return Result::Ok;
        if (read < 0)
            return read;
        if (count <= 0)
            return Result::Ok;
        const ResultCode written = target->Write(block.data(), count);
        if (written < 0)
            return written;
    }
}

ResultCode QuellarFileOps::CopyFile(const QuellarUString* source, const QuellarUString* destination)
{
    const QuellarPtr<ReadStreamInterface> input = OpenURL(source);
    if (!input)
        return Result::Failed;
    // Opened only once the source has opened, so a bad source creates no file. A null output needs
    // no check here: CopyStream answers Failed for it.
    const QuellarPtr<WriteStreamInterface> output = CreateURL(destination);
    return CopyStream(input.get(), output.get());
}

// Keeps the separator, so this part and GetFileNamePart together give back the path:
// "C:\dir\a.txt" has its last separator at index 6 and splits into "C:\dir\" and "a.txt".
UStringPtr& QuellarFileOps::GetFolderPart(UStringPtr& out, const QuellarUString* path)
{
    const std::u16string_view text = TextOf(path);
    const size_t separator = LastSeparator(text);
    out = MakeUString(separator == std::u16string_view::npos ? std::u16string_view() : text.substr(0, separator + 1));
    return out;
}

// Without a separator the whole path is the name; a path that ends in one gives an empty name.
UStringPtr& QuellarFileOps::GetFileNamePart(UStringPtr& out, const QuellarUString* path)
{
    const std::u16string_view text = TextOf(path);
    const size_t separator = LastSeparator(text);
    out = MakeUString(separator == std::u16string_view::npos ? text : text.substr(separator + 1));
    return out;
}

UStringPtr& QuellarFileOps::JoinPath(UStringPtr& out, const QuellarUString* folder, const QuellarUString* name)
{
    const std::u16string_view folderText = TextOf(folder);
    const std::u16string_view nameText = TextOf(name);
    if (folderText.empty()) {
        out = MakeUString(nameText);
        return out;
    }
    std::u16string joined(folderText);
    // A missing separator is copied from the last one the folder uses: "music/live" and "a.mp3"
    // give "music/live/a.mp3", while "C:" has none and gets a backslash.
    if (!IsPathSeparator(joined.back())) {
        const size_t separator = LastSeparator(folderText);
        joined += separator == std::u16string_view::npos ? u'\\' : folderText[separator];
    }
    joined += nameText;
    out = MakeUString(joined);
    return out;
}

} // namespace quellar
