/*
 * Opens the FFmpeg libraries at run time and fills tables of function pointers from them. Each
 * Open creates its object, loads the libraries into it and binds the functions by name; the caller
 * gets the object only when its whole table is filled, so single pointers need no test. CanBeFound
 * asks the loader's search about the two codec sonames without opening either.
 */
#include "platform/linux/dshow/LibavLibrary.h"
#include "platform/linux/system/LoaderSearch.h"

extern "C" {
#include <libavutil/macros.h>
}

#include <new>

namespace quellar {

namespace {

// AV_STRINGIFY expands the version macro before quoting it, so a major version of 60 gives
// libavcodec.so.60.
constexpr const char* kCodecSoname = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kUtilSoname = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kScaleSoname = "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);

} // namespace

// Each function's member is named after it, so the name cannot differ from the type it is bound as.
#define QUELLAR_BIND(library, function) library.Bind(#function, loaded->function)

std::unique_ptr<LibavCodecLibrary> LibavCodecLibrary::Open()
{
    std::unique_ptr<LibavCodecLibrary> loaded(new (std::nothrow) LibavCodecLibrary());
    if (!loaded)
        return nullptr;
    // libavcodec itself depends on libavutil, so libavutil is loaded first.
    loaded->util_ = host::DynamicLibrary::LoadDependency(kUtilSoname);
    loaded->codec_ = host::DynamicLibrary::LoadDependency(kCodecSoname);
    const host::DynamicLibrary& codec = loaded->codec_;
    const host::DynamicLibrary& util = loaded->util_;
    // The chain stops at the first name that does not bind, and the pointers after it stay null.
    const bool bound = QUELLAR_BIND(codec, avcodec_alloc_context3) && QUELLAR_BIND(codec, avcodec_free_context)
        && QUELLAR_BIND(codec, avcodec_find_decoder) && QUELLAR_BIND(codec, avcodec_open2)
        && QUELLAR_BIND(codec, avcodec_flush_buffers) && QUELLAR_BIND(codec, avcodec_send_packet)
        && QUELLAR_BIND(codec, avcodec_receive_frame) && QUELLAR_BIND(codec, av_packet_alloc)
        && QUELLAR_BIND(codec, av_packet_free) && QUELLAR_BIND(codec, av_new_packet)
        && QUELLAR_BIND(codec, av_packet_unref) && QUELLAR_BIND(util, av_frame_alloc)
        && QUELLAR_BIND(util, av_frame_free) && QUELLAR_BIND(util, av_frame_unref) && QUELLAR_BIND(util, av_mallocz)
        && QUELLAR_BIND(util, av_channel_layout_default);
    // When a name is missing, the half-filled table is destroyed on return.
    return bound ? std::move(loaded) : nullptr;
}

std::unique_ptr<LibavScaleLibrary> LibavScaleLibrary::Open()
{
    std::unique_ptr<LibavScaleLibrary> loaded(new (std::nothrow) LibavScaleLibrary());
    if (!loaded)
        return nullptr;
    loaded->scale_ = host::DynamicLibrary::LoadDependency(kScaleSoname);
    const host::DynamicLibrary& scale = loaded->scale_;
    const bool bound = QUELLAR_BIND(scale, sws_getCachedContext) && QUELLAR_BIND(scale, sws_scale)
        && QUELLAR_BIND(scale, sws_freeContext);
    return bound ? std::move(loaded) : nullptr;
}

#undef QUELLAR_BIND

bool LibavCodecLibrary::CanBeFound()
{
    const host::LoaderSearch search = host::LoaderSearch::OfThisProcess();
    // This answers for presence alone: a library that is found can still lack a function, and Open
    // then returns null.
    return search.Finds(kUtilSoname) && search.Finds(kCodecSoname);
}

} // namespace quellar
