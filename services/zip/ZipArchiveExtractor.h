#pragma once

#include "kernel/fs/DirectoryEnumInterface.h"
#include "kernel/fs/FileOpenInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/zip/ArchiveInterfaces.h"
#include "services/zip/ZipDirectory.h"

namespace quellar {

// The archive extractor for ZIP (752/0): one archive from a stream, its members as streams, data
// buffers or a list of bare names. Every operation holds its lock.
class ZipArchiveExtractor final
    : public LockableObjectBase
    , public ArchiveExtractorInterface
    , public DirectoryEnumInterface
    , public ClassInfoView<"ZipArchiveExtractor", ArchiveExtractorInterface::kId> {
public:
    ZipArchiveExtractor();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<ReadStreamInterface>& OpenEntry(QuellarPtr<ReadStreamInterface>& out,
        const QuellarUString* name) override;
    ResultCode Open(InterfaceView* stream) override;
    QuellarPtr<DataBufferInterface>& ExtractToDataBuffer(QuellarPtr<DataBufferInterface>& out,
        const QuellarUString* name) override;
    // The URL is not used; the filter (null or empty for all) is the required name prefix.
    QuellarPtr<EnumeratorInterface>& Enumerate(QuellarPtr<EnumeratorInterface>& out, const QuellarUString* url,
        const QuellarUString* filter) override;

    // How many member bytes the open archive's readers have decoded, for diagnostics and tests.
    int64_t bytesDecoded();

private:
    // Asked with 93, the extractor opens members by name; the mode is not used.
    class MemberOpenView final : public FileOpenInterface {
    public:
        MemberOpenView(ZipArchiveExtractor& owner, RefBlock* block)
            : FileOpenInterface(block)
            , owner_(owner)
        {
        }
        void Destroy() override { owner_.Destroy(); }
        InterfaceView* QueryInterface(InterfaceId id) override { return owner_.QueryInterface(id); }
        QuellarPtr<ReadStreamInterface>& Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* name,
            int32_t) override
        {
            return owner_.OpenEntry(out, name);
        }

    private:
        ZipArchiveExtractor& owner_;
    };

    MemberOpenView memberOpen_;
    QuellarPtr<ZipDirectory> directory_;
};

// One member of the archive in `archive` (a stream answering 186 and 206) as a new data buffer;
// null when the stream holds no archive or the archive lacks the member.
QuellarPtr<DataBufferInterface>& UnzipToDataBuffer(QuellarPtr<DataBufferInterface>& out, InterfaceView* archive,
    const QuellarUString* member);

} // namespace quellar
