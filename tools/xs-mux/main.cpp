// xs-mux: writes one indexed X-stream file from a video elementary stream (H.264 Annex B or MPEG-4
// part 2), the packet list ffprobe gives for it, and an Ogg Vorbis file. It is how the demo service's
// streams are made (tools/demo-media/make-demo-media.sh); the program never runs it.
//
//   xs-mux OUT.xs h264|mp4v WIDTH HEIGHT FPS VIDEO PACKETS OGG
//
// PACKETS is `ffprobe -show_packets -show_entries packet=pts_time,pos,size,flags -of compact=p=0`.
// A raw H.264 stream has no times of its own (ffprobe writes "N/A"): packet n then starts at n / FPS.
// Video samples keep ffprobe's order, the order they decode in, each with its presentation time:
// a stream with B pictures has times that go back, and is tagged so that the decoder holds its
// reference pictures back for them.
#include "codecs/audio/VorbisStreamEnd.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/stream/StreamInterfaces.h"
#include "media/MediaClasses.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/stage/XStreamInterfaces.h"
#include "media/types/MediaGuid.h"
#include "media/types/MediaOpsInterface.h"
#include "net/NetClasses.h"
#include "net/common/ByteOrder.h"
#include "net/xstream/XStreamFormat.h"
#include "services/ServicesClasses.h"

#include <ogg/ogg.h>
#include <tremor/ivorbiscodec.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace quellar;

namespace {

constexpr Ticks kTicksPerSecond = 10'000'000;
constexpr uint32_t kVideoStream = 1;
constexpr uint32_t kAudioStream = 2;

struct Sample {
    uint32_t stream = 0;
    std::vector<uint8_t> data;
    // The presentation time.
    Ticks time = 0;
    uint32_t flags = 0;
};

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

template<typename T>
std::optional<T> NumberOf(const std::string& text)
{
    T value {};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The access units of the video stream where ffprobe puts them; a line that does not fit the
// stream is an error, never a read past its end.
std::optional<std::vector<Sample>> VideoSamples(const std::vector<uint8_t>& video, const std::string& packetsPath,
    int32_t fps)
{
    std::ifstream packets(packetsPath);
    if (!packets)
        return std::nullopt;
    std::vector<Sample> samples;
    for (std::string line; std::getline(packets, line);) {
        if (line.empty())
            continue;
        std::map<std::string, std::string> fields;
        std::stringstream parts(line);
        for (std::string part; std::getline(parts, part, '|');) {
            const size_t equals = part.find('=');
            if (equals != std::string::npos)
                fields[part.substr(0, equals)] = part.substr(equals + 1);
        }
        const auto pos = NumberOf<uint64_t>(fields["pos"]);
        const auto size = NumberOf<uint64_t>(fields["size"]);
        const std::string& pts = fields["pts_time"];
        const auto seconds = pts == "N/A" ? std::optional<double>(double(samples.size()) / fps) : NumberOf<double>(pts);
        if (!pos || !size || !seconds || *pos > video.size() || *size > video.size() - *pos) {
            std::fprintf(stderr, "xs-mux: bad packet line \"%s\"\n", line.c_str());
            return std::nullopt;
        }
        Sample sample;
        sample.stream = kVideoStream;
        sample.data.assign(video.begin() + long(*pos), video.begin() + long(*pos + *size));
        sample.time = Ticks(std::llround(*seconds * double(kTicksPerSecond)));
        sample.flags = fields["flags"].starts_with('K') ? SampleFlags::SyncPoint : 0;
        samples.push_back(std::move(sample));
    }
    return samples;
}

struct VorbisStream {
    std::vector<std::vector<uint8_t>> headers;
    std::vector<Sample> packets;
    uint16_t channels = 0;
    uint32_t rate = 0;
    // The last page's position when that page ends the stream: where its sound ends, inside the
    // last packet; -1 for a file cut short.
    int64_t end = -1;
};

// The samples each audio packet decodes to, as an Ogg demuxer reckons them: a packet overlaps a
// quarter of its own block with a quarter of the one before, so the very first one gives none.
class VorbisDurations {
public:
    VorbisDurations()
    {
        vorbis_info_init(&info_);
        vorbis_comment_init(&comment_);
    }
    ~VorbisDurations()
    {
        vorbis_comment_clear(&comment_);
        vorbis_info_clear(&info_);
    }
    VorbisDurations(const VorbisDurations&) = delete;
    VorbisDurations& operator=(const VorbisDurations&) = delete;

    bool TakeHeader(ogg_packet& header) { return vorbis_synthesis_headerin(&info_, &comment_, &header) == 0; }

    // 0 for a packet that is no audio: it decodes to nothing and leaves the overlap as it was.
    int64_t Next(ogg_packet& packet)
    {
        const long block = vorbis_packet_blocksize(&info_, &packet);
        if (block <= 0)
            return 0;
        const int64_t samples = previousBlock_ ? (previousBlock_ + block) / 4 : 0;
        previousBlock_ = block;
        return samples;
    }

private:
    vorbis_info info_;
    vorbis_comment comment_;
    long previousBlock_ = 0;
};

// The first logical stream's packets, cut from the pages by libogg. Only a page's last packet
// carries a position (the granule: the samples decoded up to its end), so the packets of a page
// are stamped by counting back from it by each one's sample count; a stream that starts later
// than 0 keeps its start. The last page may end short of its packets (the encoder's padding cut
// off), so its packets count on from the page before instead.
std::optional<VorbisStream> VorbisPackets(const std::vector<uint8_t>& file)
{
    VorbisStream out;
    VorbisDurations durations;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, long(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, long(file.size()));
    ogg_stream_state stream;
    bool started = false;
    bool headersOk = true;
    int64_t previousGranule = -1;
    std::vector<int64_t> pending;
    ogg_page page;
    const auto stamp = [&](int64_t granule, bool lastPage) {
        int64_t position = granule;
        if (lastPage && previousGranule >= 0) {
            position = previousGranule;
        } else {
            for (const int64_t samples : pending)
                position -= samples;
        }
        const size_t first = out.packets.size() - pending.size();
        for (size_t i = 0; i < pending.size(); ++i) {
            out.packets[first + i].time = Ticks(std::max<int64_t>(position, 0) * kTicksPerSecond / out.rate);
            position += pending[i];
        }
        pending.clear();
        previousGranule = granule;
    };
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!started) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            started = true;
        }
        if (ogg_stream_pagein(&stream, &page) != 0)
            continue;
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            std::vector<uint8_t> bytes(packet.packet, packet.packet + packet.bytes);
            if (out.headers.size() < 3) {
                headersOk = headersOk && durations.TakeHeader(packet);
                out.headers.push_back(std::move(bytes));
                continue;
            }
            pending.push_back(durations.Next(packet));
            out.packets.push_back({kAudioStream, std::move(bytes), 0, SampleFlags::SyncPoint});
        }
        // The identification header names the channels and the rate: bytes 11 and 12-15.
        if (out.rate == 0 && !out.headers.empty() && out.headers[0].size() >= 16 && out.headers[0][0] == 1) {
            out.channels = out.headers[0][11];
            out.rate = LoadLE32(out.headers[0].data() + 12);
        }
        const int64_t granule = ogg_page_granulepos(&page);
        if (granule >= 0 && ogg_page_eos(&page))
            out.end = granule;
        if (out.rate != 0 && granule >= 0 && !pending.empty())
            stamp(granule, ogg_page_eos(&page) != 0);
    }
    // Packets after the last position (a cut file) go on from it.
    if (out.rate != 0 && !pending.empty()) {
        previousGranule = std::max<int64_t>(previousGranule, 0);
        stamp(previousGranule, true);
    }
    if (started)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    if (!headersOk || out.headers.size() < 3 || out.rate == 0 || out.channels == 0)
        return std::nullopt;
    return out;
}

QuellarPtr<MediaTypeInterface> VideoType(uint32_t fourcc, int32_t width, int32_t height)
{
    uint8_t header[40] = {};
    StoreLE32(header, 40);
    StoreLE32(header + 4, uint32_t(width));
    StoreLE32(header + 8, uint32_t(height));
    StoreLE16(header + 12, 1);
    StoreLE16(header + 14, 24);
    StoreLE32(header + 16, fourcc);
    QuellarPtr<MediaTypeInterface> type;
    if (const auto types = Create<DSTypeConstructorInterface>())
        types->NewVideoTypeFromHeader(type, 0, header, 0, 0);
    return type;
}

// A wave format whose extra part carries the three header sizes and then the headers, the form the
// Vorbis decoder takes whole from the stream's type. The comment header carries the stream's end,
// which the packets' start times cannot.
QuellarPtr<MediaTypeInterface> VorbisType(const VorbisStream& vorbis)
{
    std::vector<std::vector<uint8_t>> headers = vorbis.headers;
    if (vorbis.end >= 0)
        headers[1] = WithVorbisStreamEnd(headers[1], vorbis.end);
    if (headers[1].empty())
        return nullptr;
    size_t headerBytes = 0;
    for (const auto& header : headers)
        headerBytes += header.size();
    if (6 + headerBytes > 0xFFFF)
        return nullptr;
    std::vector<uint8_t> wave(24, 0);
    StoreLE16(&wave[0], 0x674F);
    StoreLE16(&wave[2], vorbis.channels);
    StoreLE32(&wave[4], vorbis.rate);
    StoreLE16(&wave[12], 1);
    StoreLE16(&wave[16], uint16_t(6 + headerBytes));
    for (size_t i = 0; i < 3; ++i)
        StoreLE16(&wave[18 + 2 * i], uint16_t(headers[i].size()));
    for (const auto& header : headers)
        wave.insert(wave.end(), header.begin(), header.end());
    QuellarPtr<MediaTypeInterface> type;
    if (const auto types = Create<DSTypeConstructorInterface>())
        types->NewAudioType(type, 0, wave.data(), &MediaGuids::VorbisAudioSubtype);
    return type;
}

// True when a picture is shown before one that precedes it in decode order: the stream has B
// pictures.
bool Reorders(const std::vector<Sample>& video)
{
    for (size_t i = 1; i < video.size(); ++i) {
        if (video[i].time < video[i - 1].time)
            return true;
    }
    return false;
}

// The video samples in decode order and the sound packets in time order, interleaved so that each
// video sample comes before the sound of the moment it must be decoded by: the earliest time
// shown from it on.
std::vector<Sample> Interleave(std::vector<Sample> video, std::vector<Sample> audio)
{
    std::vector<Ticks> due(video.size());
    Ticks earliest = std::numeric_limits<Ticks>::max();
    for (size_t i = video.size(); i-- > 0;)
        due[i] = earliest = std::min(earliest, video[i].time);
    std::vector<Sample> samples;
    samples.reserve(video.size() + audio.size());
    size_t v = 0;
    size_t a = 0;
    while (v < video.size() || a < audio.size()) {
        if (a == audio.size() || (v < video.size() && due[v] <= audio[a].time))
            samples.push_back(std::move(video[v++]));
        else
            samples.push_back(std::move(audio[a++]));
    }
    return samples;
}

int Mux(const std::string& outPath, MediaTypeInterface* video, MediaTypeInterface* audio, const std::vector<Sample>& samples)
{
    const auto muxer = Create<XMuxerInterface>();
    const auto file = Create<DataBufferInterface>();
    if (!muxer || !file)
        return 1;
    muxer->SetFlags(XStreamFlags::Compressed);
    muxer->SetOutput(file.get());
    bool ok = muxer->Start() >= 0 && muxer->AddStream(kVideoStream, video, nullptr, 0, 0) >= 0
        && muxer->AddStream(kAudioStream, audio, nullptr, 0, 0) >= 0 && muxer->WriteIndexTable(0) == 0
        && muxer->BeginData() >= 0;
    for (size_t i = 0; ok && i < samples.size(); ++i) {
        const Sample& s = samples[i];
        ok = muxer->WriteSample(s.stream, s.data.data(), int32_t(s.data.size()), s.time, s.flags) >= 0;
    }
    ok = ok && muxer->Finish() >= 0;
    muxer->SetOutput(nullptr);
    if (!ok) {
        std::fprintf(stderr, "xs-mux: the muxer refused the streams\n");
        return 1;
    }
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file->GetData()), file->GetDataSize());
    if (!out.good()) {
        std::fprintf(stderr, "xs-mux: cannot write %s\n", outPath.c_str());
        return 1;
    }
    return 0;
}

int Run(int argc, char** argv)
{
    if (argc != 9) {
        std::fprintf(stderr, "usage: xs-mux OUT.xs h264|mp4v WIDTH HEIGHT FPS VIDEO PACKETS OGG\n");
        return 2;
    }
    const std::string codec = argv[2];
    const auto width = NumberOf<int32_t>(argv[3]);
    const auto height = NumberOf<int32_t>(argv[4]);
    const auto fps = NumberOf<int32_t>(argv[5]);
    if ((codec != "h264" && codec != "mp4v") || !width || !height || !fps || *width <= 0 || *height <= 0
        || *fps <= 0) {
        std::fprintf(stderr, "xs-mux: bad codec, size or frame rate\n");
        return 2;
    }
    const auto video = ReadFile(argv[6]);
    const auto ogg = ReadFile(argv[8]);
    if (!video || !ogg) {
        std::fprintf(stderr, "xs-mux: cannot read the inputs\n");
        return 1;
    }
    auto samples = VideoSamples(*video, argv[7], *fps);
    const auto vorbis = VorbisPackets(*ogg);
    if (!samples || samples->empty() || !vorbis) {
        std::fprintf(stderr, "xs-mux: no video packets or no Vorbis stream\n");
        return 1;
    }
    // "MP4V" is decoded for low delay, each picture shown as it comes; "XVID" holds every
    // reference picture until the next, which B pictures need.
    const uint32_t fourcc = codec == "h264" ? FourCC("H264") : Reorders(*samples) ? FourCC("XVID") : FourCC("MP4V");
    const auto videoType = VideoType(fourcc, *width, *height);
    const auto audioType = VorbisType(*vorbis);
    if (!videoType || !audioType) {
        std::fprintf(stderr, "xs-mux: no media type for the streams\n");
        return 1;
    }
    return Mux(argv[1], videoType.get(), audioType.get(), Interleave(std::move(*samples), vorbis->packets));
}

} // namespace

int main(int argc, char** argv)
{
    // No window, instance or frame: the tool uses no platform class.
    const void* startupRecord[3] = {};
    QuellarServices services(startupRecord);
    SetProcessServices(&services);
    ClassRegistry& registry = services.classRegistry();
    RegisterServicesClasses(registry);
    RegisterMediaClasses(registry);
    RegisterNetClasses(registry);
    services.Initialize(0);
    const int result = Run(argc, argv);
    services.Uninitialize(0);
    SetProcessServices(nullptr);
    return result;
}
