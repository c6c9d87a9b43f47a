/*
 * Lets a test feed a playback graph, then ask which bytes came out at its end. The video handler
 * records into itself and is found through a static pointer to the newest instance, while the
 * sound outputs append to one static record that outlives them. Both take a lock around what they
 * keep, since samples can arrive while the test is reading. For the input, a packet list cuts a
 * coded stream into a track of samples, and tracks are merged by time into the bytes of a file.
 * Samples only point into the caller's buffers, so these must stay alive and unchanged until the
 * merge is done.
 */
#pragma once

// What stands at the end of a real playback graph in the tests: a video stream handler and a sound
// output that keep every byte reaching them, and the muxing of elementary streams into an X-stream
// file as a recorder writes one.

#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/MediaInterfaces.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/playback/StreamHandlerInterfaces.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/stage/XStreamInterfaces.h"
#include "media/types/FormatBlocks.h"
#include "media/types/MediaOpsInterface.h"
#include "tests/media/FakeAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace quellar::testing {

// The video stream handler at the end of the graph: it takes the stream's samples itself and
// keeps them, and tells whether pictures arrive as the test says.
class RecordingVideoHandler final
    : public LockableObjectBase
    , public VideoHandlerInterface
    , public MediaStateInterface
    , public MediaTransConnectInterface
    , public VideoSnapshotInterface
    , public ClassInfoView<"MediaVideoManager", VideoHandlerInterface::kId> {
public:
    RecordingVideoHandler()
        : VideoHandlerInterface(ownRefBlock())
        , MediaStateInterface(ownRefBlock())
        , MediaTransConnectInterface(ownRefBlock())
        , VideoSnapshotInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
        // Make hands the new object to whoever called it, so this pointer is how a test reaches
        // the handler. With several instances the newest one wins.
        lastMade = this;
    }
    ~RecordingVideoHandler() override
    {
        // A newer handler may exist before the older one goes. If A is made, then B, and A is
        // destroyed, the pointer must go on naming B; only the handler it names may clear it.
        if (lastMade == this)
            lastMade = nullptr;
    }

    static ClassInfoInterface* Make() { return new RecordingVideoHandler; }
    // Holds no reference, so it is usable only as long as something else keeps the handler alive,
    // and it has to be tested for null first.
    static inline std::atomic<RecordingVideoHandler*> lastMade = nullptr;
    // CheckStall's answer: 1 pictures arrive, 0 they stopped.
    static inline std::atomic<int32_t> fed = 1;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Each interface is a separate base with its own address, so the answer has to be cast to
        // the base that belongs to the id. The handler, receiver and node ids share the
        // VideoHandlerInterface base.
        if (id == 1 || id == VideoHandlerInterface::kId || id == MediaStreamHandlerInterface::kId
            || id == MediaReceiverInterface::kId || id == MediaNodeInterface::kId)
            return static_cast<VideoHandlerInterface*>(this);
        if (id == MediaStateInterface::kId)
            return static_cast<MediaStateInterface*>(this);
        if (id == MediaTransConnectInterface::kId)
            return static_cast<MediaTransConnectInterface*>(this);
        if (id == VideoSnapshotInterface::kId)
            return static_cast<VideoSnapshotInterface*>(this);
        return AnswerClassInfo(id);
    }

    ResultCode SetInputType(MediaFormatInterface*) override { return 0; }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks, uint32_t flags) override
    {
        // The same lock is taken by Bytes and Ended. Without it a reader could copy the vector
        // while the insert moves its storage.
        ObjectLock guard(lock());
        // The data pointer may be null. The flags are looked at in either case, so an end mark
        // that carries no bytes still counts.
        if (data)
            bytes_.insert(bytes_.end(), data, data + size);
        if (flags & SampleFlags::EndOfStream)
            ended_ = true;
        return 0;
    }
    // Keeps what was recorded: bytes_ and ended_ run on across a flush, so after one the record
    // holds the data from before and after it.
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }
    // Connects this handler directly as the stream's output and passes the stream's own result
    // code up, so a refusal reaches the caller. The stream must not be null.
    ResultCode Open(MediaOutputConnectInterface* stream) override
    {
        return stream->ConnectOutput(static_cast<VideoHandlerInterface*>(this));
    }
    ResultCode SetClock(MediaClockInterface*) override { return 0; }
    QuellarPtr<>& GetClockSource(QuellarPtr<>& out) override { return out = nullptr; }
    // Reports itself as started from the first call on, whatever state was set, and offers no
    // clock of its own.
    int32_t HasStarted() override { return 1; }
    int32_t CanProvideClock() override { return 0; }
    int32_t IsBehindClock() override { return 0; }
    ResultCode SetClockProvider(InterfaceView*) override { return 0; }
    ResultCode SetClockUser(InterfaceView*) override { return 0; }
    ResultCode SetMode(int32_t) override { return 0; }
    QuellarPtr<>& GetNothing(QuellarPtr<>& out) override { return out = nullptr; }
    ResultCode SetPeerRenderer(InterfaceView*) override { return 0; }
    ResultCode SetSecondary(uint8_t) override { return 0; }
    ResultCode SetOSD(InterfaceView*) override { return 0; }
    ResultCode RequestRefresh(const void*) override { return 0; }
    ResultCode RequestRefreshAndDrop() override { return 0; }
    ResultCode SetHold(uint8_t) override { return 0; }
    ResultCode SetObserver(InterfaceView*) override { return 0; }
    // The answer is static and shared by all instances, so a test that sets it to 0 has to put it
    // back to 1 or later handlers report a stall too.
    int32_t CheckStall(int32_t) override { return fed; }
    ResultCode ShowColour(const uint32_t*) override { return 0; }
    ResultCode SetStallWindows(int32_t, int32_t) override { return 0; }
    ResultCode SetThreadless(uint8_t) override { return 0; }
    // The state is only kept for GetState to give back; samples are recorded in any state.
    ResultCode SetState(int32_t state) override
    {
        ObjectLock guard(lock());
        state_ = state;
        return 0;
    }
    int32_t GetState() override
    {
        ObjectLock guard(lock());
        return state_;
    }
    ResultCode Connect(InterfaceView*) override { return 0; }
    // The size is fixed and does not follow the stream. GetSnapshot uses the same 176 by 144, so
    // the two must be changed together.
    ResultCode GetPictureSize(uint8_t* out8) override { return PutWords(out8, 176, 144); }
    ResultCode GetPictureAspect(uint8_t* out8) override { return PutWords(out8, 4, 3); }
    // A blank picture of the stream's size once a frame has arrived.
    ResultCode GetSnapshot(QuellarPtr<>& out) override
    {
        // Cleared first, so the caller holds null after either failure below.
        out = nullptr;
        // Bytes takes and releases the lock itself, so it is not held while the picture is made. A
        // sample without data does not count as a frame here.
        if (Bytes().empty())
            return -1;
        const auto picture = Create<ImageSurfaceInterface>();
        if (!picture || picture->Create(176, 144, 0, nullptr, 0) < 0)
            return -1;
        out = picture;
        return 0;
    }

    // Returns a copy taken under the lock, so the caller can compare it while more samples arrive.
    std::vector<uint8_t> Bytes()
    {
        ObjectLock guard(lock());
        return bytes_;
    }
    bool Ended()
    {
        ObjectLock guard(lock());
        return ended_;
    }

private:
    // Writes two 32-bit values in the machine's byte order at offsets 0 and 4, so out8 needs room
    // for 8 bytes. Copying bytes avoids any demand on its alignment. For 176 and 144 the first
    // lands in bytes 0 to 3, the second in bytes 4 to 7.
    static ResultCode PutWords(uint8_t* out8, int32_t first, int32_t second)
    {
        std::memcpy(out8, &first, 4);
        std::memcpy(out8 + 4, &second, 4);
        return 0;
    }

    std::vector<uint8_t> bytes_;
    bool ended_ = false;
    int32_t state_ = 0;
};

// The mutex guards both other fields; code that reads `bytes` or `ended` directly has to hold it.
struct SoundRecord {
    std::mutex mutex;
    std::vector<uint8_t> bytes;
    bool ended = false;
};

// The sound output: every instance adds what it receives to one record, since the graph makes
// and drops outputs as streams come and go.
class RecordingSoundOutput final
    : public ObjectBase
    , public MediaReceiverInterface
    , public PreferredMediaTypeInterface
    , public MediaStateInterface
    , public VolumeInterface
    , public RendererPositionInterface
    , public StreamFlagsInterface
    , public ClassInfoView<"WaveOutRenderer", 598> {
public:
    RecordingSoundOutput()
        : MediaReceiverInterface(ownRefBlock())
        , PreferredMediaTypeInterface(ownRefBlock())
        , MediaStateInterface(ownRefBlock())
        , VolumeInterface(ownRefBlock())
        , RendererPositionInterface(ownRefBlock())
        , StreamFlagsInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    static ClassInfoInterface* Make() { return new RecordingSoundOutput; }

    // Static, so it also lasts from one test to the next within a process. A test that counts
    // sound bytes calls Clear before it starts its graph.
    static inline SoundRecord record;
    static void Clear()
    {
        std::lock_guard guard(record.mutex);
        record.bytes.clear();
        record.ended = false;
    }
    // Counts the bytes of all instances together since the last Clear, not those of a single
    // output.
    static size_t Received()
    {
        std::lock_guard guard(record.mutex);
        return record.bytes.size();
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The first group of ids shares the receiver base; 598 is also the class number given to
        // ClassInfoView above.
        switch (id) {
        case 1:
        case 269:
        case 274:
        case 275:
        case 579:
        case 598:
            return static_cast<MediaReceiverInterface*>(this);
        case PreferredMediaTypeInterface::kId:
            return static_cast<PreferredMediaTypeInterface*>(this);
        case MediaStateInterface::kId:
            return static_cast<MediaStateInterface*>(this);
        case VolumeInterface::kId:
            return static_cast<VolumeInterface*>(this);
        case RendererPositionInterface::kId:
            return static_cast<RendererPositionInterface*>(this);
        case StreamFlagsInterface::kId:
            return static_cast<StreamFlagsInterface*>(this);
        default:
            return AnswerClassInfo(id);
        }
    }

    QuellarPtr<MediaFormatInterface>& GetPreferredType(QuellarPtr<MediaFormatInterface>& out,
        MediaFormatInterface* offered) override
    {
        return PreferredDevicePcm(out, offered);
    }
    ResultCode SetInputType(MediaFormatInterface*) override { return 0; }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks, uint32_t flags) override
    {
        std::lock_guard guard(record.mutex);
        if (data)
            record.bytes.insert(record.bytes.end(), data, data + size);
        // The mark sticks: samples that arrive later, even through another instance, leave it set
        // until Clear.
        record.ended = record.ended || (flags & SampleFlags::EndOfStream);
        return 0;
    }
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }
    ResultCode SetState(int32_t) override { return 0; }
    int32_t GetState() override { return 0; }
    // The value is not kept; GetVolume answers 100 afterwards as well.
    ResultCode SetVolume(int32_t) override { return 0; }
    int32_t GetVolume() override { return 100; }
    Ticks GetRenderedTime() override { return -1; }
    int32_t GetStreamFlags() override { return 4; }
};

// A file that cannot be opened gives an empty vector and no error, so callers should check for
// emptiness. Binary mode keeps line-end bytes as they are.
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One sample of an elementary stream, in the stream's order.
struct MuxSample {
    // Not owned; points into a buffer that has to outlive the sample.
    const uint8_t* data;
    int32_t size;
    // In units of 100 ns: H264Track steps it by 400,000 for 40 ms.
    Ticks time;
    uint32_t flags;
};

struct MuxTrack {
    // The muxer knows the track by this number: the same value goes to AddStream and to
    // WriteSample.
    uint32_t stream;
    // Anything a media type object can be made of.
    QuellarPtr<> type;
    // MuxXStream looks only at the first unwritten sample of each track, so times must not fall
    // within a track or the merged file is out of order.
    std::vector<MuxSample> samples;
};

// The media type of raw I420 pictures of `width` x `height`.
inline QuellarPtr<MediaTypeInterface> I420Type(DSTypeConstructorInterface* types, int32_t width, int32_t height)
{
    // Zeroed, so the header fields not set below are 0.
    uint8_t header[Bih::kSize] = {};
    LE::Put32(header + Bih::Size, Bih::kSize);
    LE::Put32(header + Bih::Width, uint32_t(width));
    LE::Put32(header + Bih::Height, uint32_t(height));
    LE::Put16(header + Bih::Planes, 1);
    // One 8-bit luma value per pixel and two chroma planes of a quarter size each make 8 + 2 + 2 =
    // 12 bits.
    LE::Put16(header + Bih::BitCount, 12);
    LE::Put32(header + Bih::Compression, FourCC("I420"));
    // The same 12 bits in bytes: 176 x 144 gives 25344 of luma and twice 6336 of chroma, 38016 in
    // all.
    LE::Put32(header + Bih::SizeImage, uint32_t(width * height * 3 / 2));
    QuellarPtr<MediaTypeInterface> type;
    types->NewVideoTypeFromHeader(type, 0, header, 0, 0);
    return type;
}

// A coded video stream of `width` x `height` pictures (an Annex B H.264 stream by default, or
// the codec `fourcc` names) as a track of its pictures, one every 40 ms, cut by ffprobe's compact
// packet list ("size=..|pos=..|flags=K_" lines); the samples point into `stream`.
inline MuxTrack H264Track(uint32_t stream, const std::vector<uint8_t>& bytes, std::istream& packets, int32_t width,
    int32_t height, uint32_t fourcc = 0x34363248 /* "H264" */)
{
    uint8_t header[40];
    Create<MediaOpsInterface>()->BuildBitmapHeader(header, fourcc, 24, width, height, 0);
    QuellarPtr<MediaTypeInterface> type;
    Create<DSTypeConstructorInterface>()->NewVideoTypeFromHeader(type, 0, header, 0, 0);
    MuxTrack track {stream, QuellarPtr<>(type.get()), {}};
    Ticks time = 0;
    // Time follows the line number: the first picture gets 0, the fourth 1,200,000. The order is
    // that of the packet list, with no regard to display order.
    for (std::string line; std::getline(packets, line); time += 400'000) {
        long size = 0;
        long pos = 0;
        char key = 0;
        // A line that does not match fails the test but the loop goes on. The three variables are
        // set anew for each line, so nothing is carried over from the line before.
        EXPECT_EQ(std::sscanf(line.c_str(), "size=%ld|pos=%ld|flags=%c", &size, &pos, &key), 3) << line;
        // Negative values are ruled out before the casts, where they would turn into huge numbers
        // and could wrap the sum. In a stream of 1000 bytes, pos 900 with size 100 just fits and
        // size 101 does not. The track keeps the samples before the bad one.
        if (pos < 0 || size < 0 || size_t(pos) + size_t(size) > bytes.size()) {
            ADD_FAILURE() << "a packet beyond the stream: " << line;
            break;
        }
        // Only the first letter of the flags is read: K marks a picture that decoding can start
        // from, anything else gives no flag.
        track.samples.push_back({bytes.data() + pos, int32_t(size), time, key == 'K' ? SampleFlags::SyncPoint : 0u});
    }
    return track;
}

// The tracks' samples interleaved by time into an X-stream file, the earlier track first on equal
// times; with `indexed` the file carries a seek index.
inline std::vector<uint8_t> MuxXStream(const std::vector<MuxTrack>& tracks, bool indexed)
{
    const auto muxer = Create<XMuxerInterface>();
    const auto file = Create<DataBufferInterface>();
    // The caller gets an empty vector along with the recorded failure, so it can go on without a
    // null check.
    if (!muxer || !file) {
        ADD_FAILURE() << "no muxer";
        return {};
    }
    // The calls below keep a fixed order: output, Start, all the streams, the optional index
    // table, BeginData, the samples, Finish.
    muxer->SetOutput(file.get());
    EXPECT_EQ(muxer->Start(), 0);
    for (const MuxTrack& track : tracks)
        EXPECT_EQ(muxer->AddStream(track.stream, track.type.get(), nullptr, 0, 0), 0);
    if (indexed) {
        EXPECT_EQ(muxer->WriteIndexTable(0), 0);
    }
    EXPECT_EQ(muxer->BeginData(), 0);
    // For each track, the position of its first sample not yet written.
    std::vector<size_t> next(tracks.size(), 0);
    for (;;) {
        // The track count is no valid index and so stands for "none chosen yet".
        size_t chosen = tracks.size();
        for (size_t i = 0; i < tracks.size(); ++i) {
            // The strict comparison keeps the earlier track on a tie. With times 0 and 400,000 in
            // the first track and 0 and 200,000 in the second, the order is first 0, second 0,
            // second 200,000, first 400,000.
            if (next[i] < tracks[i].samples.size()
                && (chosen == tracks.size()
                    || tracks[i].samples[next[i]].time < tracks[chosen].samples[next[chosen]].time))
                chosen = i;
        }
        // Nothing was chosen, so each track is used up. Tracks without samples end up here at
        // once.
        if (chosen == tracks.size())
            break;
        const MuxSample& sample = tracks[chosen].samples[next[chosen]++];
        EXPECT_EQ(muxer->WriteSample(tracks[chosen].stream, sample.data, sample.size, sample.time, sample.flags), 0);
    }
    EXPECT_EQ(muxer->Finish(), 0);
    // Detached only after Finish has written its part. The bytes are then copied, so the result
    // does not depend on the buffer object.
    muxer->SetOutput(nullptr);
    return std::vector<uint8_t>(file->GetData(), file->GetData() + file->GetDataSize());
}

} // namespace quellar::testing
