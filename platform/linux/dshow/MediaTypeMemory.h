#pragma once

#include "kernel/object/MediaInterfaces.h"

namespace quellar::dshow {

// Media type records of the graph layer live in the media types' own memory (QuellarMediaOps),
// so a record handed across the layer is freed by the code that frees every other record.

// Deep-copies `source` into the empty record `destination`; false without memory.
bool CopyMediaType(MediaTypeRecord* destination, const MediaTypeRecord* source);
// Frees the format block and companion and leaves the record empty.
void FreeMediaType(MediaTypeRecord* record);
// A new record holding a copy of `source`; null without memory.
MediaTypeRecord* CreateMediaType(const MediaTypeRecord* source);
void DeleteMediaType(MediaTypeRecord* record);
// Equal in every field and in the format bytes.
bool EqualMediaTypes(const MediaTypeRecord& a, const MediaTypeRecord& b);
// Whether `type` fits `partial`, whose null major type, subtype or format type match anything.
bool MatchesPartialType(const MediaTypeRecord& type, const MediaTypeRecord& partial);
// Whether a type names its major type and subtype, so that a connection can be tried with it alone.
bool IsCompleteType(const MediaTypeRecord& type);

// One owned record, freed with the holder.
class OwnedMediaType {
public:
    OwnedMediaType() = default;
    ~OwnedMediaType() { FreeMediaType(&record_); }
    OwnedMediaType(const OwnedMediaType&) = delete;
    OwnedMediaType& operator=(const OwnedMediaType&) = delete;

    // Replaces the held record by a copy of `source` (null empties it); false without memory.
    bool Set(const MediaTypeRecord* source);
    void Clear() { FreeMediaType(&record_); }
    MediaTypeRecord* get() { return &record_; }
    const MediaTypeRecord& record() const { return record_; }

private:
    MediaTypeRecord record_ {};
};

} // namespace quellar::dshow
