/*
 * Copies, frees, creates and compares media type records through a MediaOpsInterface object made
 * anew for each call that needs one. Without that object copying and creating fail and two types
 * count as unequal. The partial match and the completeness test read only the GUIDs and need no
 * object.
 */
#include "platform/linux/dshow/MediaTypeMemory.h"

#include "kernel/services/Create.h"
#include "media/types/MediaGuid.h"
#include "media/types/MediaOpsInterface.h"

namespace quellar::dshow {

namespace {

QuellarPtr<MediaOpsInterface> Ops()
{
    return Create<MediaOpsInterface>();
}

bool Wildcard(const Guid& guid)
{
    return guid == MediaGuids::Null;
}

} // namespace

bool CopyMediaType(MediaTypeRecord* destination, const MediaTypeRecord* source)
{
    const auto ops = Ops();
    return ops && ops->CopyMediaType(destination, source) >= 0;
}

void FreeMediaType(MediaTypeRecord* record)
{
    // A record with neither format block nor companion owns no memory, so it is reset without
    // creating the ops object.
    if (record->pbFormat || record->pUnk) {
        if (const auto ops = Ops()) {
            ops->FreeMediaType(record);
            return;
        }
    }
    *record = MediaTypeRecord {};
}

MediaTypeRecord* CreateMediaType(const MediaTypeRecord* source)
{
    const auto ops = Ops();
    if (!ops || !source)
        return nullptr;
    MediaTypeRecord* record = ops->CreateMediaTypeRecord();
    if (record && ops->CopyMediaType(record, source) < 0) {
        // The half-made record goes back to the ops object that allocated it, so a failed copy
        // leaks nothing.
        ops->DeleteMediaType(record);
        return nullptr;
    }
    return record;
}

void DeleteMediaType(MediaTypeRecord* record)
{
    if (const auto ops = Ops(); ops && record)
        ops->DeleteMediaType(record);
}

bool EqualMediaTypes(const MediaTypeRecord& a, const MediaTypeRecord& b)
{
    const auto ops = Ops();
    return ops && ops->CompareMediaTypes(&a, &b) == 0;
}

bool MatchesPartialType(const MediaTypeRecord& type, const MediaTypeRecord& partial)
{
    // Nulls are wildcards in `partial` only: major video with a null subtype fits both YV12 and
    // RGB565.
    return (Wildcard(partial.majortype) || partial.majortype == type.majortype)
        && (Wildcard(partial.subtype) || partial.subtype == type.subtype)
        && (Wildcard(partial.formattype) || partial.formattype == type.formattype);
}

bool IsCompleteType(const MediaTypeRecord& type)
{
    return !Wildcard(type.majortype) && !Wildcard(type.subtype);
}

bool OwnedMediaType::Set(const MediaTypeRecord* source)
{
    // The old contents go first because CopyMediaType needs an empty destination.
    FreeMediaType(&record_);
    return !source || CopyMediaType(&record_, source);
}

} // namespace quellar::dshow
