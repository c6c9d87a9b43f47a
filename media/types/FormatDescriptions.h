/*
 * Declares two read-only format descriptions and the service that builds them. Each description
 * copies a record at construction and exposes it by pointer, so a changed format means a new
 * object. The service accepts either a media type object, which it decodes, or a plain record,
 * which it wraps; both routes end in the same New methods.
 */
#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/types/MediaOpsInterface.h"

namespace quellar {

// An immutable video description: one planar picture record. No class id; made with new by
// MediaTypeConstructor.
class VideoFormatDescription final
    : public ObjectBase
    , public VideoFormatInterface {
public:
    explicit VideoFormatDescription(const VideoPictureRecord& record)
        : VideoFormatInterface(ownRefBlock())
        , record_(record)
    {
    }

    // The interface's destructor is protected, so code holding just an interface pointer cannot
    // delete the object; destruction comes through here with the concrete type.
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<MediaTypeInterface>& ToMediaType(QuellarPtr<MediaTypeInterface>& out) override;
    // Points into this object, so it is valid only while the caller holds a reference to the
    // description.
    const VideoPictureRecord* GetRecord() override { return &record_; }

private:
    // Const, so readers on several threads can share it without a lock.
    const VideoPictureRecord record_;
};

// An immutable audio description: one complete PCM format record.
class AudioFormatDescription final
    : public LockableObjectBase
    , public AudioFormatInterface {
public:
    // Stores the record as given, without filling in missing fields; NewAudioFormat completes it
    // beforehand, and other callers would have to do the same.
    explicit AudioFormatDescription(const AudioFormatRecord& record)
        : AudioFormatInterface(ownRefBlock())
        , record_(record)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<MediaTypeInterface>& ToMediaType(QuellarPtr<MediaTypeInterface>& out) override;
    const AudioFormatRecord* GetRecord() override { return &record_; }

private:
    const AudioFormatRecord record_;
};

// Turns media types into format descriptions and records into descriptions (296), a shared
// instance without state.
class MediaTypeConstructor final
    : public LockableObjectBase
    , public MediaTypeConstructorInterface
    , public ClassInfoView<"MediaTypeConstructor", MediaTypeConstructorInterface::kId, 1> {
public:
    MediaTypeConstructor();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<VideoFormatInterface>& GetVideoFormat(QuellarPtr<VideoFormatInterface>& out,
        InterfaceView* object) override;
    QuellarPtr<AudioFormatInterface>& GetAudioFormat(QuellarPtr<AudioFormatInterface>& out,
        InterfaceView* object) override;
    QuellarPtr<MediaFormatInterface>& GetFormat(QuellarPtr<MediaFormatInterface>& out, InterfaceView* object) override;
    QuellarPtr<VideoFormatInterface>& NewVideoFormat(QuellarPtr<VideoFormatInterface>& out,
        const VideoPictureRecord* picture) override;
    QuellarPtr<AudioFormatInterface>& NewAudioFormat(QuellarPtr<AudioFormatInterface>& out,
        const AudioFormatRecord* audio) override;

private:
    // Set once in the constructor and null if the service could not be created. Decoding a media
    // type and building an audio description then give null, while NewVideoFormat and objects that
    // already are descriptions still work.
    QuellarPtr<MediaOpsInterface> ops_;
};

} // namespace quellar
