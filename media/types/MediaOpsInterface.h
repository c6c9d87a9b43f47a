/*
 * Declares the shared operations on media types: converting between raw format blocks and flat
 * records, comparing and describing types, managing record memory and connecting stages. A typical
 * read takes a record, asks for a checked pointer into its format block, then parses that pointer
 * into a picture or audio record, as the type constructor does. Calls that take a raw header get
 * no length, so they depend on the pointer having come from one of the readers. The trailing
 * numbers run from 2 to 50 in declaration order; inserting or moving a method shifts the virtual
 * slots and breaks callers built against the old order.
 */
#pragma once

#include "kernel/geometry/Geometry.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/string/QuellarString.h"
#include "kernel/value/BoxedValues.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/types/MediaTypeInterfaces.h"

namespace quellar {

// Interface 295: the stateless toolbox for media types. A "type object" is any object answering
// 264; a record is a MediaTypeRecord. Results: 0 success, -1 failure or null argument, -8 wrong
// kind of type or format, -13 missing argument. Header and wave-format pointers handed out by
// the readers always lie inside their record's block with the whole structure present.
class MediaOpsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 295;

    // Works in place, so callers with a shared or const record pass a copy. For 16-bit stereo PCM
    // the block size is 2 * 16 / 8 = 4 bytes.
    virtual ResultCode CompleteAudioFormat(AudioFormatRecord* audio) = 0;                                   // 2
    virtual int32_t CountBits(uint32_t word) = 0;                                                            // 3
    // The output has no size parameter: the caller provides 40 bytes, the size of an extensible
    // wave format.
    virtual ResultCode AudioFormatToWave(uint8_t* outWave40, const AudioFormatRecord* audio) = 0;            // 4
    // Likewise needs 40 bytes, the size of a Windows bitmap header.
    virtual ResultCode PictureToBitmapHeader(uint8_t* outHeader40, const VideoPictureRecord* picture) = 0;   // 5
    // Width and stride are not simple multiples, since Windows bitmap rows are padded to 4 bytes:
    // 5 pixels at 24 bits are 15 bytes in a 16-byte row.
    virtual int32_t PixelWidthFromStride(int32_t stride, int32_t bitCount, uint32_t compression) = 0;        // 6
    virtual int32_t StrideFromWidth(int32_t width, int32_t bitCount, uint32_t compression) = 0;              // 7
    // The aspect comes from the caller because the bitmap header has no field for it.
    // GetVideoFormat passes on what GetBitmapHeader reported, then overrides the size and frame
    // time.
    virtual ResultCode PictureFromBitmapHeader(VideoPictureRecord* out, const uint8_t* header, int32_t aspectX,
        int32_t aspectY) = 0;                                                                                // 8
    // The flat record has one stride and no chroma offsets, so the plane layout has to be worked
    // out again and cannot be copied across.
    virtual ResultCode PictureFromVideoFormat(VideoPictureRecord* out, const VideoFormatRecord* format) = 0; // 9
    virtual ResultCode VideoFormatFromPicture(VideoFormatRecord* out, const VideoPictureRecord* picture) = 0; // 10
    // `uFirst` decides which chroma plane comes first. A tightly packed 4 x 2 frame has 8 bytes of
    // Y and 2 of each chroma plane, 12 in all; with U first, U is at 8 and V at 10.
    virtual ResultCode FillPlanes(VideoPictureRecord* picture, int32_t planeWidth, int32_t planeHeight,
        int32_t uFirst) = 0;                                                                                 // 11
    virtual ResultCode FillPictureSimple(VideoPictureRecord* picture, int32_t width, int32_t height,
        int32_t aspectX, int32_t aspectY, int32_t orientation, int32_t uFirst) = 0;                          // 12
    virtual ResultCode BuildBitmapHeader(uint8_t* outHeader40, uint32_t compression, int32_t bitCount,
        int32_t width, int32_t height, int32_t orientation) = 0;                                             // 13
    virtual ResultCode BuildVideoFormat(VideoFormatRecord* out, uint32_t compression, int32_t bitCount,
        int32_t width, int32_t height, int32_t stride, int32_t aspectX, int32_t aspectY, int32_t orientation,
        int32_t rows) = 0;                                                                                   // 14
    // In a Windows RGB bitmap the sign of the height gives the row order: positive is bottom-up,
    // negative top-down.
    virtual int32_t GetOrientation(const uint8_t* header) = 0;                                               // 15
    // Takes a writable header and edits it in place, so never pass a pointer into the block of an
    // immutable type object.
    virtual ResultCode SetOrientation(uint8_t* header, int32_t value) = 0;                                   // 16
    // The tag is a separate output because the audio record has no field for it; GetAudioFormat
    // needs it to turn away formats that are not PCM.
    virtual ResultCode ParseWaveFormat(AudioFormatRecord* out, const uint8_t* waveFormat, uint16_t* tag) = 0; // 17
    virtual ResultCode CompareFormats(MediaFormatInterface* a, MediaFormatInterface* b) = 0;                 // 18
    virtual ResultCode GetPictureGeometry(MediaFormatInterface* object, Size* size, Size* aspect,
        int32_t* orientation) = 0;                                                                           // 19
    virtual ResultCode FitVideoRect(MediaFormatInterface* object, Rect* rect, int32_t rotation,
        const int32_t* stretch, const int32_t* minStretch, int32_t unused1, int32_t unused2,
        int32_t* scale) = 0;                                                                                 // 20
    virtual ResultCode ConnectWithType(MediaFormatInterface* type, MediaReceiverInterface* receiver,
        MediaOutputConnectInterface* source) = 0;                                                            // 21
    virtual ResultCode ConnectWithOfferedTypes(MediaOutputConnectInterface* source,
        MediaReceiverInterface* receiver, QuellarPtr<MediaFormatInterface>* chosen) = 0;                     // 22
    // Three arguments are plain int32_t switches, so the compiler will not notice if they are
    // swapped.
    virtual ResultCode ConnectStages(MediaOutputConnectInterface* source, MediaReceiverInterface* receiver,
        int32_t throughOutputPath, int32_t tryOfferedTypes, MediaFormatInterface* type,
        int32_t checkRenderFlags) = 0;                                                                       // 23
    virtual QuellarPtr<MediaReceiverInterface>& GetOutputPath(QuellarPtr<MediaReceiverInterface>& out,
        MediaReceiverInterface* downstream) = 0;                                                             // 24
    // The result is unsigned, so it cannot carry the negative codes used elsewhere. For scale, a
    // packed 640 x 480 planar frame takes 640 * 480 * 3 / 2 = 460800 bytes.
    virtual uint32_t GetSampleBufferSize(MediaFormatInterface* type) = 0;                                    // 25
    virtual uint32_t GetBitRate(MediaFormatInterface* type) = 0;                                             // 26
    // Video format blocks store a frame's duration in units of 100 ns and not a rate: 400000 means
    // 25 frames per second.
    virtual int32_t GetFrameRate(int32_t* out, MediaFormatInterface* type) = 0;                              // 27
    virtual QuellarPtr<QuellarGUID>& GetSubtypeObject(QuellarPtr<QuellarGUID>& out, MediaFormatInterface* type) = 0; // 28
    virtual int32_t ClassifyType(MediaFormatInterface* type) = 0;                                            // 29
    virtual ResultCode GetTypeGuids(MediaFormatInterface* type, Guid* major, Guid* subtype) = 0;             // 30
    virtual void AlignPoints(Point* points, int32_t count, int32_t round) = 0;                               // 31
    virtual void AlignRect(Rect* rect) = 0;                                                                  // 32
    virtual uint32_t UpperFourCC(uint32_t fourcc) = 0;                                                       // 33
    virtual Guid* FourCCToGuid(Guid* out, uint32_t fourcc) = 0;                                              // 34
    // A GUID yields a meaningful code only if it has the shared tail, which HasFourCCTail tests.
    virtual uint32_t GuidToFourCC(Guid guid) = 0;                                                            // 35
    virtual MediaTypeRecord* CreateMediaTypeRecord() = 0;                                                    // 36
    // For a record that was itself allocated, as by CreateMediaTypeRecord; a record embedded in
    // another object goes to FreeMediaType instead.
    virtual ResultCode DeleteMediaType(MediaTypeRecord* record) = 0;                                         // 37
    // Releases what the record holds but not the record, which is why MediaTypeObject can call it
    // on its own member.
    virtual ResultCode FreeMediaType(MediaTypeRecord* record) = 0;                                           // 38
    // The copy gets its own format block, so each copy needs its own FreeMediaType.
    virtual ResultCode CopyMediaType(MediaTypeRecord* destination, const MediaTypeRecord* source) = 0;       // 39
    // `bitRate` may be null, as GetVideoFormat passes it. The header points into the record's
    // block and must not outlive it.
    virtual ResultCode GetBitmapHeader(const uint8_t** header, const MediaTypeRecord* record, Size* aspect,
        uint32_t* bitRate) = 0;                                                                              // 40
    // Can fail and still set `header`, when the header is readable but its size cannot be
    // described. The picture checks rely on this to report the refused size, so callers should
    // start with a null header.
    virtual ResultCode GetVideoFormatRecord(const uint8_t** header, const MediaTypeRecord* record,
        VideoFormatRecord* format) = 0;                                                                      // 41
    virtual ResultCode VideoFormatRecordOf(MediaFormatInterface* type, VideoFormatRecord* format) = 0;       // 42
    virtual ResultCode GetWaveFormat(const uint8_t** waveFormat, const MediaTypeRecord* record) = 0;         // 43
    virtual int32_t CompareMediaTypes(const MediaTypeRecord* a, const MediaTypeRecord* b) = 0;               // 44
    virtual QuellarPtr<QuellarUString>& Describe(QuellarPtr<QuellarUString>& out, MediaFormatInterface* type) = 0; // 45
    // A record refers to its format block by pointer, so saving the record's bytes alone would
    // lose the block.
    virtual QuellarPtr<DataBufferInterface>& SerializeMediaType(QuellarPtr<DataBufferInterface>& out,
        MediaFormatInterface* type) = 0;                                                                     // 46
    virtual QuellarPtr<MediaTypeInterface>& DeserializeMediaType(QuellarPtr<MediaTypeInterface>& out,
        DataBufferInterface* buffer) = 0;                                                                    // 47
    virtual ResultCode CheckRenderFlags(InterfaceView* source, InterfaceView* target) = 0;                   // 48
    // Type objects are immutable, so new rates arrive as another type in `out`.
    virtual QuellarPtr<MediaTypeInterface>& WithRates(QuellarPtr<MediaTypeInterface>& out,
        MediaFormatInterface* type, int32_t bitRate, const int32_t* frameRate) = 0;                          // 49
    // The fullest form: plane size and visible rectangle are given apart from the picture size,
    // for frames whose rows are longer than the visible picture.
    virtual ResultCode FillPicture(VideoPictureRecord* picture, int32_t width, int32_t height, int32_t aspectX,
        int32_t aspectY, int32_t orientation, int32_t planeWidth, int32_t planeHeight, const Rect* rect,
        int32_t uFirst) = 0;                                                                                 // 50

protected:
    using InterfaceView::InterfaceView;
    ~MediaOpsInterface() = default;
};

} // namespace quellar
