#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/object/ObjectBase.h"
#include "net/interfaces/HttpClientInterface.h"
#include "net/interfaces/HttpReplyStatusInterface.h"

namespace quellar {

// A read stream over a request that runs on the client's sender: reads answer 14 with nothing
// until the reply has come, then read its body. Releasing the reader while the request runs
// cancels it.
class HttpAsyncReader final
    : public LockableObjectBase
    , public ReadStreamInterface
    , public SeekableStreamInterface
    , public CancelInterface
    , public HttpReplyStatusInterface
    , private HttpQueryListener {
public:
    // How long Seek waits for the reply: 10 s.
    static constexpr Ticks kSeekWait = 10 * kTicksPerSecond;
    static constexpr int32_t kSeekPollMs = 10;

    HttpAsyncReader(HttpClientInterface& client, HttpClientQueryInterface& query);
    ~HttpAsyncReader();

    // Hands the query to the client's sender; a refused submission finishes the reader with the
    // client's answer as its result, so reads fail instead of waiting for ever.
    void Start();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Read(void* buffer, int32_t size, int32_t* count) override;
    int64_t GetSize() override;
    ResultCode Seek(int64_t position) override;
    int64_t GetPosition() override;
    ResultCode Cancel() override;
    uint32_t GetReplyStatus() override;

private:
    void OnQueryDone(HttpClientQueryInterface* query) override;
    // The reply's body once the request has finished with a result of 0 or more, else null.
    QuellarPtr<> FinishedBody();

    const QuellarPtr<HttpClientInterface> client_;
    const QuellarPtr<HttpClientQueryInterface> query_;
    bool done_ = false;
    bool cancelled_ = false;
    bool submitted_ = false;
};

} // namespace quellar
