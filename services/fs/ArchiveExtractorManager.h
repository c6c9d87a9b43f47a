#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/zip/ArchiveInterfaces.h"

namespace quellar {

// Extracts a member of an archive named by URL through each archive extractor (752) in class-table
// order. Stateless, so one shared instance serves every thread.
class ArchiveExtractorManager final
    : public LockableObjectBase
    , public ArchiveExtractorManagerInterface
    , public ClassInfoView<"ArchiveExtractorManager", ArchiveExtractorManagerInterface::kId, 1> {
public:
    ArchiveExtractorManager();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<DataBufferInterface>& ExtractMember(QuellarPtr<DataBufferInterface>& out,
        const QuellarUString* archiveUrl, const QuellarUString* member) override;
};

} // namespace quellar
