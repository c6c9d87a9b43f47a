/*
 * Implements a media type object around a deep copy of a record, so the caller may free its own
 * afterwards. Make is the way in; the constructor copies the block through the media operations
 * and the destructor frees it through the same service.
 */
#include "media/types/MediaTypeObject.h"

#include "kernel/services/Create.h"

#include <new>

namespace quellar {

QuellarPtr<MediaTypeInterface>& MediaTypeObject::Make(QuellarPtr<MediaTypeInterface>& out,
    const MediaTypeRecord* record)
{
    out = nullptr;
    if (!record)
        return out;
    if (MediaTypeObject* made = new (std::nothrow) MediaTypeObject(*record))
        out.Assign(made);
    return out;
}

MediaTypeObject::MediaTypeObject(const MediaTypeRecord& record)
    : MediaTypeInterface(ownRefBlock())
    , ops_(Create<MediaOpsInterface>())
{
    // Without the service the record stays zeroed, and the getters return zero GUIDs.
    if (ops_)
        ops_->CopyMediaType(&record_, &record);
}

MediaTypeObject::~MediaTypeObject()
{
    // Members outlive the destructor body, so `ops_` is still valid here.
    if (ops_)
        ops_->FreeMediaType(&record_);
}

InterfaceView* MediaTypeObject::QueryInterface(InterfaceId id)
{
    if (id == MediaTypeInterface::kId || id == MediaFormatInterface::kId || id == kAnyInterfaceId)
        return static_cast<MediaTypeInterface*>(this);
    return nullptr;
}

QuellarPtr<MediaTypeInterface>& MediaTypeObject::ToMediaType(QuellarPtr<MediaTypeInterface>& out)
{
    // Not cleared first: `out` may hold the last reference to this very object.
    out.Assign(this);
    return out;
}

Guid* MediaTypeObject::GetMajorType(Guid* out)
{
    if (out)
        *out = record_.majortype;
    return out;
}

Guid* MediaTypeObject::GetSubType(Guid* out)
{
    if (out)
        *out = record_.subtype;
    return out;
}

Guid* MediaTypeObject::GetFormatType(Guid* out)
{
    if (out)
        *out = record_.formattype;
    return out;
}

int32_t MediaTypeObject::IsAudio()
{
    return record_.majortype == MediaGuids::MajorAudio ? 1 : 0;
}

int32_t MediaTypeObject::IsVideo()
{
    return record_.majortype == MediaGuids::MajorVideo ? 1 : 0;
}

} // namespace quellar
