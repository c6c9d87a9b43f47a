#pragma once

#include "platform/linux/system/DynamicLibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace quellar {

// libavcodec and the parts of libavutil its decoders use, opened by soname when a device decoder
// first opens its codec instead of being linked into the program: with the hundred libraries they
// pull in, loading them took as long as the rest of the client's start, and a run that plays only
// the client's own formats never needs them. The sonames are those of the headers built against,
// so the structures the decoders read are the ones the libraries fill.
class LibavCodecLibrary {
public:
    // Null when a library or one of its functions is missing.
    static std::unique_ptr<LibavCodecLibrary> Open();
    // Whether the system loader would find the libraries, without loading them: what a decoder
    // answers when asked whether it takes a type, long before its first packet loads them.
    static bool CanBeFound();

    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
    decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
    decltype(&::avcodec_find_decoder) avcodec_find_decoder = nullptr;
    decltype(&::avcodec_open2) avcodec_open2 = nullptr;
    decltype(&::avcodec_flush_buffers) avcodec_flush_buffers = nullptr;
    decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
    decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
    decltype(&::av_packet_free) av_packet_free = nullptr;
    decltype(&::av_new_packet) av_new_packet = nullptr;
    decltype(&::av_packet_unref) av_packet_unref = nullptr;
    decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
    decltype(&::av_frame_free) av_frame_free = nullptr;
    decltype(&::av_frame_unref) av_frame_unref = nullptr;
    decltype(&::av_mallocz) av_mallocz = nullptr;
    decltype(&::av_channel_layout_default) av_channel_layout_default = nullptr;

private:
    LibavCodecLibrary() = default;

    host::DynamicLibrary codec_;
    host::DynamicLibrary util_;
};

// libswscale, opened the same way when the video renderer first scales a picture.
class LibavScaleLibrary {
public:
    // Null when the library or one of its functions is missing.
    static std::unique_ptr<LibavScaleLibrary> Open();

    decltype(&::sws_getCachedContext) sws_getCachedContext = nullptr;
    decltype(&::sws_scale) sws_scale = nullptr;
    decltype(&::sws_freeContext) sws_freeContext = nullptr;

private:
    LibavScaleLibrary() = default;

    host::DynamicLibrary scale_;
};

} // namespace quellar
