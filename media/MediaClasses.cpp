/*
 * Ties the concrete media classes to the numeric interface ids they are registered under, in one
 * flat run of calls on the registry passed in. Each entry gives the class as the template argument
 * and its id as the first value, so this is where interface ids and implementing classes meet.
 * Some ids come from a separate interface type, others from the class's own kPrimaryId. A class
 * added to the table needs its full header included above, since the template is instantiated with
 * the class itself.
 */
#include "media/MediaClasses.h"

#include "kernel/module/ClassRegistry.h"
#include "media/buffer/QuellarMediaBufferManager.h"
#include "media/buffer/QuellarMediaTransBuffer.h"
#include "media/clock/MediaTransPlaybackSync.h"
#include "media/convert/MediaConverterManager.h"
#include "media/convert/MediaTransConverter.h"
#include "media/codeclist/QuellarMediaCodecListXML.h"
#include "media/decode/MediaDecoderManager.h"
#include "media/decode/MediaDecoderManagerSync.h"
#include "media/decode/MediaTransDecoder.h"
#include "media/events/MediaEventFactory.h"
#include "media/filter/MediaTransFilter.h"
#include "media/filter/QuellarMediaFilterManager.h"
#include "media/playback/MediaAudioManager.h"
#include "media/playback/MediaAudioRendererManager.h"
#include "media/playback/QuellarMediaTransPlayback.h"
#include "media/playlist/TryPlaylist.h"
#include "media/quality/MediaHWDecodingInfo.h"
#include "media/quality/MediaQualityResourceManager.h"
#include "media/sample/QuellarMediaBufferPull.h"
#include "media/source/MediaTransSourceURLManager.h"
#include "media/types/FormatDescriptions.h"
#include "media/types/QuellarDSTypeConstructor.h"
#include "media/types/QuellarMediaOps.h"

namespace quellar {

// Uses nothing but the registry it is given and returns no result, so a caller learns nothing here
// about a single entry.
void RegisterMediaClasses(ClassRegistry& registry)
{
    registry.Register<QuellarMediaOps>(MediaOpsInterface::kId, 0);
    registry.Register<MediaTypeConstructor>(MediaTypeConstructorInterface::kId, 0);
    registry.Register<QuellarDSTypeConstructor>(DSTypeConstructorInterface::kId, 0);
    registry.Register<MediaEventFactory>(MediaEventFactoryInterface::kId, 0);
    // Here the id is read from the class, not from an interface, so a change of the class's
    // primary id carries over without an edit to this table.
    registry.Register<QuellarMediaBufferPull>(QuellarMediaBufferPull::kPrimaryId, 0);
    registry.Register<MediaTransPlaybackSync>(MediaClockInterface::kId, 0);
    registry.Register<TryPlaylist>(TryPlaylistInterface::kId, 0);
    registry.Register<TryPlaylistItem>(TryPlaylistItemInterface::kId, 0);
    registry.Register<MediaQualityResourceManager>(QualityManagerInterface::kId, 0);
    registry.Register<MediaHWDecodingInfo>(HWDecodingInfoInterface::kId, 0);
    registry.Register<QuellarMediaCodecListXML>(QuellarMediaCodecListXML::kPrimaryId, 0);
    registry.Register<MediaTransFilter>(MediaTransFilter::kPrimaryId, 0);
    registry.Register<QuellarMediaFilterManager>(QuellarMediaFilterManager::kPrimaryId, 0);
    registry.Register<MediaConverterManager>(MediaConverterManager::kPrimaryId, 0);
    registry.Register<MediaTransConverter>(MediaTransConverter::kPrimaryId, 0);
    registry.Register<MediaAudioManager>(MediaAudioManager::kPrimaryId, 0);
    registry.Register<MediaAudioRendererManager>(MediaAudioRendererManager::kPrimaryId, 0);
    registry.Register<QuellarMediaTransPlayback>(QuellarMediaTransPlayback::kPrimaryId, 0);
    // The class info of this stage names BufferStageInterface::kId, 458. The stage itself asks
    // Create for MediaOpsInterface and DSTypeConstructorInterface, two ids bound at the top of
    // this table.
    registry.Register<QuellarMediaBufferManager>(QuellarMediaBufferManager::kPrimaryId, 0);
    registry.Register<QuellarMediaTransBuffer>(QuellarMediaTransBuffer::kPrimaryId, 0);
    registry.Register<MediaDecoderManagerSync>(MediaDecoderManagerSync::kPrimaryId, 0);
    registry.Register<MediaDecoderManager>(MediaDecoderManager::kPrimaryId, 0);
    registry.Register<MediaTransDecoder>(MediaTransDecoder::kPrimaryId, 0);
    registry.Register<MediaTransSourceURLManager>(SourceURLManagerInterface::kId, 0);
}

} // namespace quellar
