/*
 * Declares one object that answers questions about media types: picture geometry, buffer sizes,
 * rates, stage negotiation and byte forms. Input arrives as flat records, raw header bytes or type
 * objects, and many of the type-object methods first reach the record behind the object and then
 * rely on the record-level methods. A negative ResultCode means failure, while zero and positive
 * codes let a connection go ahead. Methods that take a smart pointer by reference fill it and
 * return the same reference, so a caller can test the call directly for null.
 */
#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/types/MediaOpsInterface.h"
#include "services/small/SmallServiceInterfaces.h"

namespace quellar {

// The media type toolbox (295), a shared instance. It keeps no state beyond its allocator and
// takes no lock: records and objects handed in belong to the caller.
class QuellarMediaOps final
    : public LockableObjectBase
    , public MediaOpsInterface
    , public ClassInfoView<"QuellarMediaOps", MediaOpsInterface::kId, 1> {
public:
    QuellarMediaOps();

    // The class is final, so the static type passed on here is the complete object type.
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode CompleteAudioFormat(AudioFormatRecord* audio) override;
    int32_t CountBits(uint32_t word) override;
    ResultCode AudioFormatToWave(uint8_t* outWave40, const AudioFormatRecord* audio) override;
    ResultCode PictureToBitmapHeader(uint8_t* outHeader40, const VideoPictureRecord* picture) override;
    int32_t PixelWidthFromStride(int32_t stride, int32_t bitCount, uint32_t compression) override;
    int32_t StrideFromWidth(int32_t width, int32_t bitCount, uint32_t compression) override;
    ResultCode PictureFromBitmapHeader(VideoPictureRecord* out, const uint8_t* header, int32_t aspectX,
        int32_t aspectY) override;
    ResultCode PictureFromVideoFormat(VideoPictureRecord* out, const VideoFormatRecord* format) override;
    ResultCode VideoFormatFromPicture(VideoFormatRecord* out, const VideoPictureRecord* picture) override;
    ResultCode FillPlanes(VideoPictureRecord* picture, int32_t planeWidth, int32_t planeHeight,
        int32_t uFirst) override;
    ResultCode FillPictureSimple(VideoPictureRecord* picture, int32_t width, int32_t height, int32_t aspectX,
        int32_t aspectY, int32_t orientation, int32_t uFirst) override;
    ResultCode BuildBitmapHeader(uint8_t* outHeader40, uint32_t compression, int32_t bitCount, int32_t width,
        int32_t height, int32_t orientation) override;
    ResultCode BuildVideoFormat(VideoFormatRecord* out, uint32_t compression, int32_t bitCount, int32_t width,
        int32_t height, int32_t stride, int32_t aspectX, int32_t aspectY, int32_t orientation,
        int32_t rows) override;
    int32_t GetOrientation(const uint8_t* header) override;
    ResultCode SetOrientation(uint8_t* header, int32_t value) override;
    ResultCode ParseWaveFormat(AudioFormatRecord* out, const uint8_t* waveFormat, uint16_t* tag) override;
    ResultCode CompareFormats(MediaFormatInterface* a, MediaFormatInterface* b) override;
    // Each output pointer may be null, and on failure none of them is written.
    ResultCode GetPictureGeometry(MediaFormatInterface* object, Size* size, Size* aspect,
        int32_t* orientation) override;
    // The rectangle is both the area to fit into and the result. The factors are 16.16 fixed
    // point, so 0x10000 is 1.0, and a null factor counts as 1.0.
    ResultCode FitVideoRect(MediaFormatInterface* object, Rect* rect, int32_t rotation, const int32_t* stretch,
        const int32_t* minStretch, int32_t unused1, int32_t unused2, int32_t* scale) override;
    // The source may be null, in which case just the receiver's input type is set.
    ResultCode ConnectWithType(MediaFormatInterface* type, MediaReceiverInterface* receiver,
        MediaOutputConnectInterface* source) override;
    // The chosen pointer is optional and is cleared before anything else, so after a failure it
    // holds null.
    ResultCode ConnectWithOfferedTypes(MediaOutputConnectInterface* source, MediaReceiverInterface* receiver,
        QuellarPtr<MediaFormatInterface>* chosen) override;
    // A non-zero tryOfferedTypes makes the type argument irrelevant, and a non-zero
    // throughOutputPath takes precedence over checkRenderFlags.
    ResultCode ConnectStages(MediaOutputConnectInterface* source, MediaReceiverInterface* receiver,
        int32_t throughOutputPath, int32_t tryOfferedTypes, MediaFormatInterface* type,
        int32_t checkRenderFlags) override;
    QuellarPtr<MediaReceiverInterface>& GetOutputPath(QuellarPtr<MediaReceiverInterface>& out,
        MediaReceiverInterface* downstream) override;
    // Returns bytes; 0 means that there is no record, that no size is known or that the size does
    // not fit in 32 bits.
    uint32_t GetSampleBufferSize(MediaFormatInterface* type) override;
    // Returns bits per second, with 0 for an unknown rate or one that does not fit in 32 bits.
    uint32_t GetBitRate(MediaFormatInterface* type) override;
    // Returns the rate itself and not a result code, in 1/256 frames per second: 6400 is 25 frames
    // per second. The output pointer may be null.
    int32_t GetFrameRate(int32_t* out, MediaFormatInterface* type) override;
    QuellarPtr<QuellarGUID>& GetSubtypeObject(QuellarPtr<QuellarGUID>& out, MediaFormatInterface* type) override;
    // Returns 1 for video, 2 for audio, 3 for text and 0 for other types or when there is no
    // record.
    int32_t ClassifyType(MediaFormatInterface* type) override;
    ResultCode GetTypeGuids(MediaFormatInterface* type, Guid* major, Guid* subtype) override;
    // A positive round value adds 1 before rounding down to a multiple of 4; zero and negative
    // values just round down.
    void AlignPoints(Point* points, int32_t count, int32_t round) override;
    void AlignRect(Rect* rect) override;
    uint32_t UpperFourCC(uint32_t fourcc) override;
    Guid* FourCCToGuid(Guid* out, uint32_t fourcc) override;
    // Returns 0 for a GUID that does not carry a FOURCC, which cannot be told apart from a carried
    // code of 0.
    uint32_t GuidToFourCC(Guid guid) override;
    MediaTypeRecord* CreateMediaTypeRecord() override;
    ResultCode DeleteMediaType(MediaTypeRecord* record) override;
    ResultCode FreeMediaType(MediaTypeRecord* record) override;
    ResultCode CopyMediaType(MediaTypeRecord* destination, const MediaTypeRecord* source) override;
    ResultCode GetBitmapHeader(const uint8_t** header, const MediaTypeRecord* record, Size* aspect,
        uint32_t* bitRate) override;
    ResultCode GetVideoFormatRecord(const uint8_t** header, const MediaTypeRecord* record,
        VideoFormatRecord* format) override;
    ResultCode VideoFormatRecordOf(MediaFormatInterface* type, VideoFormatRecord* format) override;
    ResultCode GetWaveFormat(const uint8_t** waveFormat, const MediaTypeRecord* record) override;
    int32_t CompareMediaTypes(const MediaTypeRecord* a, const MediaTypeRecord* b) override;
    QuellarPtr<QuellarUString>& Describe(QuellarPtr<QuellarUString>& out, MediaFormatInterface* type) override;
    // The bytes are the fixed part of kSerializedTypeHeader bytes followed by the format block;
    // DeserializeMediaType reads the same layout.
    QuellarPtr<DataBufferInterface>& SerializeMediaType(QuellarPtr<DataBufferInterface>& out,
        MediaFormatInterface* type) override;
    QuellarPtr<MediaTypeInterface>& DeserializeMediaType(QuellarPtr<MediaTypeInterface>& out,
        DataBufferInterface* buffer) override;
    // Returns 1 when the two sides cannot be compared, so callers must test for a negative code
    // and not for equality with Ok.
    ResultCode CheckRenderFlags(InterfaceView* source, InterfaceView* target) override;
    // The frame rate uses the 1/256 units of GetFrameRate. The type passed in stays as it is; the
    // new rates go into a new object.
    QuellarPtr<MediaTypeInterface>& WithRates(QuellarPtr<MediaTypeInterface>& out, MediaFormatInterface* type,
        int32_t bitRate, const int32_t* frameRate) override;
    ResultCode FillPicture(VideoPictureRecord* picture, int32_t width, int32_t height, int32_t aspectX,
        int32_t aspectY, int32_t orientation, int32_t planeWidth, int32_t planeHeight, const Rect* rect,
        int32_t uFirst) override;

private:
    void* AllocTask(size_t size);
    void FreeTask(void* block);
    // Sets the type as a source's output type; a source that does not answer counts as agreeing.
    ResultCode SetSourceOutputType(MediaOutputConnectInterface* source, MediaFormatInterface* type);
    // SetOutputType on the source, then SetInputType on the receiver.
    ResultCode ConnectThrough(MediaFormatInterface* type, MediaReceiverInterface* receiver,
        MediaOutputConnectInterface* source);

    // Null when no framework allocator is registered: blocks then come straight from the
    // services heap, which is where that allocator draws them from as well.
    QuellarPtr<TaskMemoryInterface> allocator_;
};

// The size of a serialised media type's fixed part.
constexpr uint32_t kSerializedTypeHeader = 64;

} // namespace quellar
