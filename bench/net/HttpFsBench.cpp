// The path every download of the system takes: the file system opens the URL (through the HTTP
// driver and its client), and a data buffer collects the stream with ReadAll. Measured beside the
// client's own cases and curl in HttpBench.cpp, against the same server.
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/text/CodePage.h"
#include "kernel/text/StringFunctions.h"

#include <functional>
#include <string>

using namespace quellar;

using DownloadFunction = std::function<int64_t(const std::string& url)>;
void RegisterDownloadCase(const char* name, const char* path, DownloadFunction download);

namespace {

int64_t OpenAndReadAll(const std::string& url)
{
    const QuellarPtr<FileSystemInterface> files = Create<FileSystemInterface>();
    const QuellarPtr<DataBufferInterface> collected = Create<DataBufferInterface>();
    UStringPtr text;
    const std::u16string wide = DecodeUtf8(url);
    UString::Create(text, wide.c_str(), static_cast<int32_t>(wide.size()));
    QuellarPtr<ReadStreamInterface> stream;
    if (!files || !collected || !text || !files->Open(stream, text.get(), 2))
        return -1;
    return collected->ReadAll(stream.get()) < 0 ? -1 : collected->GetDataSize();
}

[[maybe_unused]] const bool registered = [] {
    RegisterDownloadCase("BM_FileSystemOpen_ReadAll_ContentLength", "/length", OpenAndReadAll);
    return true;
}();

} // namespace
