#pragma once

// The packets of an Ogg file's first logical stream, cut from its pages by libogg: how the Vorbis
// tests and benchmark feed the decoder, which takes packets without the page layer.

#include <ogg/ogg.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace quellar::testing {

using Packet = std::vector<uint8_t>;

// `lastGranule`, when given, gets the last page's position: the frames the stream is long.
inline std::vector<Packet> OggPackets(const std::vector<uint8_t>& file, int64_t* lastGranule = nullptr)
{
    std::vector<Packet> packets;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_stream_state stream;
    bool started = false;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!started) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            started = true;
        }
        ogg_stream_pagein(&stream, &page);
        if (lastGranule && ogg_page_granulepos(&page) >= 0)
            *lastGranule = ogg_page_granulepos(&page);
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1)
            packets.emplace_back(packet.packet, packet.packet + packet.bytes);
    }
    if (started)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return packets;
}

} // namespace quellar::testing
