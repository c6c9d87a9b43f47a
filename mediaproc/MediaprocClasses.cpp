/*
 * Fills the class registry supplied by the caller, binding each class named here to a pair: an
 * interface or class id, and a sub id. The class travels as a template argument and the pair as
 * ordinary arguments. The video converters share one id and are told apart by sub id, while the
 * later entries rely on other id constants, with sub id 0 in all but one case. No entry reads the
 * result of an earlier one.
 */
#include "mediaproc/MediaprocClasses.h"

#include "kernel/module/ClassRegistry.h"
#include "mediaproc/audio/MediaPCMTo16Converter.h"
#include "mediaproc/audio/QuellarEqualizerIIR.h"
#include "mediaproc/audio/QuellarMediaPCMMixer.h"
#include "mediaproc/audio/QuellarMediaPCMSampleRateConverter.h"
#include "mediaproc/audio/QuellarMediaRAWPCMConverter.h"
#include "mediaproc/audio/QuellarSimpleAudioConverterAdapter.h"
#include "mediaproc/audio/RAWConvManager.h"
#include "mediaproc/convert/FConverterYUV_RGB.h"
#include "mediaproc/convert/QuellarVideoConverterYUV_RGB32.h"
#include "mediaproc/convert/RGBToYUVConverters.h"
#include "mediaproc/convert/SVC_Adapter.h"
#include "mediaproc/convert/SVC_Manager.h"
#include "mediaproc/convert/SVC_RAW.h"
#include "mediaproc/output/DestMediaAllocator.h"
#include "mediaproc/output/DirectScreenAccessState.h"
#include "mediaproc/output/HWNDRendererManager.h"
#include "mediaproc/output/MediaInterManager.h"
#include "mediaproc/output/MediaInterSimpleGeometry.h"
#include "mediaproc/osd/MediaOSDFilterHW.h"
#include "mediaproc/osd/MobileOSDFilter.h"
#include "mediaproc/osd/QuellarOSDFilter.h"
#include "mediaproc/output/QuellarRenderingResolver.h"
#include "mediaproc/output/QuellarSingleToMultipleMonitors.h"
#include "mediaproc/output/QuellarVideoRAWRenderer.h"
#include "mediaproc/output/RendererManager.h"
#include "mediaproc/output/RenderingManager.h"
#include "mediaproc/playback/QuellarMobilePlay.h"
#include "mediaproc/preview/MobilePreviewManager.h"
#include "mediaproc/video/MediaVideoManager.h"
#include "mediaproc/scale/FResizerYUV_RGB.h"
#include "mediaproc/scale/MediaFrameCopier.h"
#include "mediaproc/scale/MediaSmartResizer.h"
#include "mediaproc/scale/QuellarBCSHFilter.h"
#include "mediaproc/scale/QuellarVideoResizerRGB2b_RGB2b.h"
#include "mediaproc/scale/QuellarVideoRotatorYV12.h"
#include "mediaproc/scale/YV12Scalers.h"

namespace quellar {

// A new class needs its header included above, because the template argument must name a declared
// class, and a pair of ids that no other line uses, or two classes would claim the same key.
void RegisterMediaprocClasses(ClassRegistry& registry)
{
    namespace Sub = VideoConverterSubId;
    // The thirteen entries that follow pass this one interface id, so the sub id alone selects the
    // class among them.
    constexpr InterfaceId converters = VideoConverterInterface::kId;
    registry.Register<QuellarVideoResizerYV12_YV12_Linear>(converters, Sub::YV12Linear);
    registry.Register<QuellarVideoResizerYV12_YV12_Cubic>(converters, Sub::YV12Cubic);
    registry.Register<QuellarVideoResizerYV12_YV12_Nearest>(converters, Sub::YV12Nearest);
    registry.Register<QuellarVideoFConverterYUV_RGB15>(converters, Sub::YUVToRGB15);
    registry.Register<QuellarVideoFConverterYUV_RGB16>(converters, Sub::YUVToRGB16);
    // YUV to RGB32 has two entries: this one, and QuellarVideoConverterYUV_RGB32 below under
    // YUVToRGB32Sliced. Exchanging their sub ids would exchange the classes for whoever asks by
    // id.
    registry.Register<QuellarVideoFConverterYUV_RGB32>(converters, Sub::YUVToRGB32);
    registry.Register<QuellarVideoFConverterRGB32_YUV>(converters, Sub::RGB32ToYUV);
    registry.Register<QuellarVideoConverterRGB16_YUV>(converters, Sub::RGB16ToYUV);
    registry.Register<QuellarVideoConverterYUV_RGB32>(converters, Sub::YUVToRGB32Sliced);
    registry.Register<QuellarVideoFResizerYUV_RGB16>(converters, Sub::ScaleYUVToRGB16);
    registry.Register<QuellarVideoFResizerYUV_RGB32>(converters, Sub::ScaleYUVToRGB32);
    registry.Register<QuellarVideoResizerRGB2b_RGB2b>(converters, Sub::ScaleRGB16);
    registry.Register<QuellarVideoRotatorYV12>(converters, Sub::RotateYV12);
    // From here on the first argument has to separate the classes, as the sub id is 0 except for
    // the video renderer. This resizer is therefore keyed by its own interface and not by a
    // converter sub id.
    registry.Register<QuellarVideoResizerYV12_YV12_Resizer>(YV12ResizerInterface::kId, 0);
    registry.Register<MediaFrameCopier>(MediaFrameCopierInterface::kId, 0);
    registry.Register<QuellarBCSHFilter>(BCSHControlInterface::kId, 0);
    registry.Register<MediaSmartResizer>(SmartResizerInterface::kId, 0);
    registry.Register<QuellarOSDFilter>(OSDFilterInterface::kId, 0);
    registry.Register<MediaOSDFilterHW>(MediaOSDFilterHW::kPrimaryId, 0);
    registry.Register<MobileOSDFilter>(MobileOSDFilter::kPrimaryId, 0);
    registry.Register<SVC_Manager>(SVCManagerInterface::kId, 0);
    registry.Register<SVC_Adapter>(SVCAdapterInterface::kId, 0);
    registry.Register<SVC_RAW>(RawConverterInterface::kId, 0);
    registry.Register<RAWConvManager>(RAWConvManagerInterface::kId, 0);
    registry.Register<DestMediaAllocator>(MediaInterfaceIds::DestMediaAllocator, 0);
    registry.Register<DirectScreenAccessState>(DirectScreenAccessInterface::kId, 0);
    registry.Register<MediaInterSimpleGeometry>(SimpleGeometryInterface::kId, 0);
    registry.Register<MediaInterManager>(MediaInterManagerInterface::kId, 0);
    registry.Register<QuellarMediaRAWPCMConverter>(PcmConversionChainInterface::kId, 0);
    registry.Register<QuellarSimpleAudioConverterAdapter>(AudioConverterAdapterInterface::kId, 0);
    // The four PCM converters are keyed by class id, since AudioConverterInterface::kId is common
    // to them and could not separate them at sub id 0. The id must match the one the class answers
    // to: MediaPCMTo16Converter passes PcmConverterIds::To16 (588) to AnswerConverterViews.
    registry.Register<QuellarMediaPCMSampleRateConverter>(PcmConverterIds::SampleRate, 0);
    registry.Register<QuellarMediaPCMMixer>(PcmConverterIds::Mixer, 0);
    registry.Register<MediaPCMTo16Converter>(PcmConverterIds::To16, 0);
    registry.Register<QuellarEqualizerIIR>(PcmConverterIds::Equalizer, 0);
    // A lookup has to give sub id 1 together with RendererIds::VideoRenderer to match this pair.
    registry.Register<QuellarVideoRAWRenderer>(RendererIds::VideoRenderer, 1);
    registry.Register<HWNDRendererManager>(RendererIds::WindowRenderer, 0);
    registry.Register<RendererManager>(RendererManagerInterface::kId, 0);
    registry.Register<RenderingManager>(RenderingManagerInterface::kId, 0);
    registry.Register<MediaVideoManager>(VideoHandlerInterface::kId, 0);
    registry.Register<MobilePreviewManager>(MobilePreviewManagerInterface::kId, 0);
    registry.Register<QuellarRenderingResolver>(RenderingResolverInterface::kId, 0);
    registry.Register<QuellarMobilePlay>(QuellarMobilePlayInterface::kId, 0);
    registry.Register<QuellarSingleToMultipleMonitors>(QuellarSingleToMultipleMonitors::kPrimaryId, 0);
}

} // namespace quellar
