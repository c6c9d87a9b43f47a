#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "media/stage/MediaPositionInterfaces.h"
#include "media/stage/MediaStageInterfaces.h"

namespace quellar {

// Interface 329: the main view of a filter or decoder; its first slots are those of a receiver.
// Filters answer 278 (MediaFilterObjectInterface) with the same view.
class MediaFilterInterface : public MediaReceiverInterface {
public:
    static constexpr InterfaceId kId = 329;
    static constexpr bool IsAliasId(InterfaceId id) { return id == MediaInterfaceIds::MediaFilterObject; }

protected:
    using MediaReceiverInterface::MediaReceiverInterface;
    ~MediaFilterInterface() = default;
};

// Interface 330: the contract between the decoder stage and every decoder. Slots 6 to 17 are the
// decoder's own work and hooks; the receiver, output and status views call them under the codec's
// lock.
class MediaDecoderInterface : public MediaFilterInterface {
public:
    static constexpr InterfaceId kId = 330;

    virtual ResultCode Decode(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) = 0; // 6
    virtual ResultCode OnFlush() = 0;                                                               // 7
    virtual ResultCode OnDisconnect() = 0;                                                          // 8
    virtual ResultCode OnSetInputType(MediaFormatInterface* type) = 0;                              // 9
    virtual ResultCode OnRequest4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) = 0; // 10
    virtual ResultCode OnRequest2(int32_t* first, int32_t* second) = 0;                             // 11
    virtual QuellarPtr<MediaFormatInterface>& MakeOutputType(QuellarPtr<MediaFormatInterface>& out) = 0; // 12
    virtual ResultCode ApplyOutputType(MediaFormatInterface* type) = 0;                             // 13
    virtual QuellarPtr<QuellarSmartArray>& MakeOutputTypes(QuellarPtr<QuellarSmartArray>& out) = 0; // 14
    virtual QuellarPtr<QuellarUString>& MakeStatusText(QuellarPtr<QuellarUString>& out) = 0;        // 15
    // Has no role in this system: every decoder answers -2.
    virtual ResultCode Reserved16() = 0;                                                            // 16
    virtual QuellarPtr<>& GetDownstream(QuellarPtr<>& out) = 0;                                     // 17

protected:
    using MediaFilterInterface::MediaFilterInterface;
    ~MediaDecoderInterface() = default;
};

// The main view of a decoder that lends its output buffers from the output path by size: the
// decoder interface (330) and the size of one output sample.
class SizedDecoderInterface : public MediaDecoderInterface {
public:
    static constexpr InterfaceId kId = MediaDecoderInterface::kId;

    // 0 while the decoder cannot tell it yet.
    virtual int32_t GetOutputSampleSize() = 0;                                                       // 18

protected:
    using MediaDecoderInterface::MediaDecoderInterface;
    ~SizedDecoderInterface() = default;
};

// Interface 1058: a decoder's settings. It takes the keys it knows from the bank (UString keys)
// and removes them; 0 when the bank is empty afterwards, 1 when keys remain.
class DecoderSettingsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1058;

    virtual ResultCode ReadSettings(BankInterface* options) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DecoderSettingsInterface() = default;
};

// What a coded picture is, as a frame-based video decoder classifies it; any other value means
// there is nothing to decode.
namespace PictureKind {
constexpr int32_t Intra = 20;
constexpr int32_t Predicted = 21;
constexpr int32_t Bidirectional = 22;
} // namespace PictureKind

// The main view of a frame-based video decoder: the decoder interface (330) followed by the
// operations that the picture buffers and the display reordering are built from.
class VideoDecoderInterface : public MediaDecoderInterface {
public:
    static constexpr InterfaceId kId = MediaDecoderInterface::kId;

    // Opens the codec for a compression; sets the reordering mode the format needs.
    virtual ResultCode OpenCodec(int32_t width, int32_t height, uint32_t fourcc) = 0;                // 18
    virtual ResultCode CloseCodec() = 0;                                                             // 19
    // A PictureKind.
    virtual int32_t ClassifyPicture(const uint8_t* data, int32_t size) = 0;                          // 20
    // Decodes into the padded frame at `target` (a buffer start) with up to two reference frames
    // (buffer starts or null); 0 on success.
    virtual ResultCode DecodePicture(const uint8_t* data, int32_t size, uint8_t* target, const uint8_t* ref1,
        const uint8_t* ref2) = 0;                                                                    // 21
    // The border in pixels around the picture on every side of a padded frame.
    virtual int32_t GetBorder() = 0;                                                                 // 22
    virtual ResultCode SetupPaddedFrame(VideoPictureRecord* record, int32_t width, int32_t height) = 0; // 23
    // Adapts an open codec to a new picture size of the same compression.
    virtual ResultCode ResizeCodec(int32_t width, int32_t height) = 0;                               // 24
    virtual ResultCode ProcessPicture(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) = 0; // 25
    virtual int32_t GetFrameSize() = 0;                                                              // 26

protected:
    using MediaDecoderInterface::MediaDecoderInterface;
    ~VideoDecoderInterface() = default;
};

// Interface 525: takes the frame-drop advisor that a decoder asks before each bidirectional
// picture (null removes it).
class DropAdvisorTargetInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = MediaInterfaceIds::DropAdvisorTarget;

    virtual ResultCode SetDropAdvisor(FrameDropAdvisorInterface* advisor) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DropAdvisorTargetInterface() = default;
};

// Interface 527: 1 when the object takes a new input type without being replaced.
class TypeChangeInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = MediaInterfaceIds::TypeChange;

    virtual int32_t AcceptsTypeChange() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~TypeChangeInterface() = default;
};

// Interface 528: nothing asks for it; every decoder keeps the answers 0, 0 and null.
class DecoderAuxInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 528;

    virtual int32_t GetAuxValue1() = 0;
    virtual int32_t GetAuxValue2() = 0;
    virtual QuellarPtr<>& GetAuxObject(QuellarPtr<>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DecoderAuxInterface() = default;
};

} // namespace quellar
