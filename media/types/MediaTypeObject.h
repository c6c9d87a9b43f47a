#pragma once

#include "kernel/object/ObjectBase.h"
#include "media/types/MediaOpsInterface.h"

namespace quellar {

// An immutable media type: owns its record and a private copy of the format block. It has no
// class id and is made only by the type constructor; a block copy that fails leaves the object
// without a block rather than without an object.
class MediaTypeObject final
    : public ObjectBase
    , public MediaTypeInterface {
public:
    // A new object with a deep copy of `record` in `out`; null for a null record or no memory.
    static QuellarPtr<MediaTypeInterface>& Make(QuellarPtr<MediaTypeInterface>& out, const MediaTypeRecord* record);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<MediaTypeInterface>& ToMediaType(QuellarPtr<MediaTypeInterface>& out) override;
    const MediaTypeRecord* GetRecord() override { return &record_; }
    Guid* GetMajorType(Guid* out) override;
    Guid* GetSubType(Guid* out) override;
    Guid* GetFormatType(Guid* out) override;
    int32_t IsAudio() override;
    int32_t IsVideo() override;

private:
    explicit MediaTypeObject(const MediaTypeRecord& record);
    ~MediaTypeObject() override;

    MediaTypeRecord record_ {};
    QuellarPtr<MediaOpsInterface> ops_;
};

} // namespace quellar
