/*
 * Fills a class registry with the concrete networking classes: HTTP, reliable UDP, connection
 * keeping, the dead hosts cache, and media splitting and streaming. Each entry ties a class, given
 * as the template argument, to the id of the interface it is registered for, plus a number. That
 * number is 0 for most entries, so a class that shares its interface id with another needs a
 * different one.
 */
#include "net/NetClasses.h"

#include "kernel/module/ClassRegistry.h"
#include "net/cache/QuellarDeadHostsCache.h"
#include "net/fs/HttpFS.h"
#include "net/http/HttpClient.h"
#include "net/http/HttpClientQuery.h"
#include "net/http/HttpHeader.h"
#include "net/http/HttpRequest.h"
#include "net/http/HttpResponse.h"
#include "net/http/HttpSeekStream.h"
#include "net/http/HttpSession.h"
#include "net/http/SocketStream.h"
#include "net/keeper/MainInetConnector.h"
#include "net/rudp/QuellarRUDPSocket.h"
#include "net/streaming/QuellarPacketSync.h"
#include "net/streaming/SimpleStreamingManager.h"
#include "net/streaming/XStreaming.h"
#include "net/xstream/MediaSimpleSplitterManager.h"
#include "net/xstream/MediaSplitterManager.h"
#include "net/xstream/QuellarMediaXSeeking.h"
#include "net/xstream/QuellarXMuxer.h"
#include "net/xstream/QuellarXSplitter.h"

namespace quellar {

// Works only on the registry passed in and keeps no state here. A new class needs both its header
// above and an entry in this list.
void RegisterNetClasses(ClassRegistry& registry)
{
    registry.Register<MainInetConnector>(ConnectionKeeperInterface::kId, 0);
    registry.Register<QuellarDeadHostsCache>(DeadHostsCacheInterface::kId, 0);
    registry.Register<HttpHeader>(HttpHeaderInterface::kId, 0);
    registry.Register<HttpRequest>(HttpRequestInterface::kId, 0);
    registry.Register<HttpResponse>(HttpResponseInterface::kId, 0);
    registry.Register<SocketStream>(SocketStreamInterface::kId, 0);
    registry.Register<HttpClientQuery>(HttpClientQueryInterface::kId, 0);
    registry.Register<HttpSession>(HttpSessionInterface::kId, 0);
    registry.Register<HttpClient>(HttpClientInterface::kId, 0);
    registry.Register<HttpSeekStream>(HttpSeekStreamInterface::kId, 0);
    // The only entry with a literal number other than 0.
    registry.Register<HttpFS>(FileSystemDriverInterface::kId, 4);
    registry.Register<QuellarRUDPSocket>(ReliableUdpSocketInterface::kId, 0);
    registry.Register<QuellarXMuxer>(XMuxerInterface::kId, 0);
    registry.Register<QuellarXSplitter>(XSplitterInterface::kId, 0);
    registry.Register<QuellarMediaXSeeking>(XSeekingInterface::kId, 0);
    registry.Register<MediaSimpleSplitterManager>(SplitterManagerInterface::kId, 0);
    registry.Register<QuellarPacketSync>(PacketSyncInterface::kId, 0);
    registry.Register<XStreaming>(StreamingHandlerInterface::kId, 0);
    // This entry and the next use the same interface id, so only the implementation numbers, which
    // each class defines for itself, can tell them apart.
    registry.Register<SimpleStreamingManager>(MediaSourceManagerInterface::kId, SimpleStreamingManager::kImplementation);
    registry.Register<MediaSplitterManager>(MediaSourceManagerInterface::kId, MediaSplitterManager::kImplementation);
}

} // namespace quellar
