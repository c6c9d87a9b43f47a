#pragma once

#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileOpenInterface.h"
#include "kernel/fs/FileSystemDriverInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "net/interfaces/HttpClientSessionInterface.h"

namespace quellar {

// The file-system driver of HTTP URLs (90/4). "http" and "httpudp" go through the HTTP client;
// "httpo", "httpu" and "httpt" through the seek stream. The driver is a shared instance, so its
// one client (connection pool, cookies, sender) serves every download of the process.
class HttpFS final
    : public ObjectBase
    , public FileSystemDriverInterface
    , public FileOpenInterface
    , public FileCreateInterface
    , public HttpClientSessionInterface
    , public ClassInfoView<"HttpFS", FileSystemDriverInterface::kId, 1> {
public:
    // Open mode bits.
    static constexpr int32_t kOnlySuccess = 2;
    static constexpr int32_t kNoWait = 16;

    HttpFS();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // 0 for "http://", "httpo://", "httpu://", "httpudp://" and "httpt://" (case-sensitive);
    // -13 for null; -24 otherwise.
    ResultCode Accepts(const QuellarUString* url) override;
    QuellarPtr<ReadStreamInterface>& Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* url,
        int32_t mode) override;
    // A writer posting its bytes to the URL when released; null for a URL this driver refuses.
    QuellarPtr<WriteStreamInterface>& Create(QuellarPtr<WriteStreamInterface>& out, const QuellarUString* url,
        int32_t mode) override;
    QuellarPtr<HttpClientInterface>& GetHttpClient(QuellarPtr<HttpClientInterface>& out) override;

private:
    QuellarPtr<ReadStreamInterface> OpenQuery(const QuellarUString& url, int32_t mode);
    QuellarPtr<ReadStreamInterface> OpenSeekStream(const QuellarUString& url, int32_t mode);

    QuellarPtr<HttpClientInterface> client_;
};

} // namespace quellar
