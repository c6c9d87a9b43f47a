/*
 * Looks for an archive member by trying the archive extractors one after another until one
 * delivers it as a data buffer. The result stays null when an argument is null, there is no file
 * system, or the extractors run out.
 */
#include "services/fs/ArchiveExtractorManager.h"

#include "kernel/fs/FileSystemInterface.h"
#include "kernel/services/Create.h"

namespace quellar {

ArchiveExtractorManager::ArchiveExtractorManager()
    : ArchiveExtractorManagerInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* ArchiveExtractorManager::QueryInterface(InterfaceId id)
{
    if (id == ArchiveExtractorManagerInterface::kId || id == kAnyInterfaceId)
        return static_cast<ArchiveExtractorManagerInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<DataBufferInterface>& ArchiveExtractorManager::ExtractMember(QuellarPtr<DataBufferInterface>& out,
    const QuellarUString* archiveUrl, const QuellarUString* member)
{
    out = nullptr;
    const auto files = Create<FileSystemInterface>();
    if (!files || !archiveUrl || !member)
        return out;
    // The first index without an extractor ends the walk, so the indexes must run without a gap.
    for (int32_t index = 0; !out; ++index) {
        const auto extractor = Create<ArchiveExtractorInterface>(ArchiveExtractorInterface::kId, index);
        if (!extractor)
            break;
        // Each extractor reads the archive from its own start.
        QuellarPtr<ReadStreamInterface> stream;
        files->Open(stream, archiveUrl, 0);
        // A negative answer rules this extractor out for the archive, and the next index is tried.
        if (extractor->Open(stream.get()) >= 0)
            extractor->ExtractToDataBuffer(out, member);
    }
    return out;
}

} // namespace quellar
