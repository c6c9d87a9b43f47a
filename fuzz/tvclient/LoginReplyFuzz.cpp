// The login's reading of a reply on any bytes: the document's result code, the session the HTTP
// client holds for the login's host (a client that holds one), and the message of the code.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "tests/tvclient/FakeSessionClient.h"
#include "tvclient/service/Login.h"

#include <cstddef>
#include <cstdint>
#include <new>

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t>(dialogs::kMaxReplyBytes))
        return 0;
    quellar::fuzzing::EnsureServices();
    const auto reply = Create<DataBufferInterface>();
    auto* client = new (std::nothrow) testing::FakeSessionClient;
    const QuellarPtr<testing::FakeSessionClient> keptClient(client);
    if (!reply || !client)
        return 0;
    client->SetCookie(u"127.0.0.1:8080", u"sessionid", u"S1");
    if (size > 0)
        reply->CopyIn(data, static_cast<int32_t>(size));
    const dialogs::LoginReply read = dialogs::ReadLoginReply(reply.get(), client, u"127.0.0.1:8080");
    if (read.code != 0)
        dialogs::ResultCodeToMessageKey(read.code);
    return 0;
}
