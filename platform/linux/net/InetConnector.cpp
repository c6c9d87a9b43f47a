/*
 * Keeps a URL as the sign of being connected: Connect stores one, Check tests for it and Release
 * drops it, all under the object lock.
 */
#include "platform/linux/net/InetConnector.h"

#include "kernel/text/StringFunctions.h"

namespace quellar {

InetConnector::InetConnector()
    : InetConnectorInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* InetConnector::QueryInterface(InterfaceId id)
{
    if (id == InetConnectorInterface::kId || id == kAnyInterfaceId)
        return static_cast<InetConnectorInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode InetConnector::Connect(int32_t, const char16_t* url)
{
    // A null url is stored as an empty string, because Check tests the pointer and not the text.
    QuellarPtr<QuellarUString> stored;
    if (url)
        UString::FromText(stored, url, -1);
    else
        UString::Empty(stored);
    // Declared outside the locked block, so the old string is released after the lock is.
    QuellarPtr<QuellarUString> previous;
    {
        ObjectLock guard(lock());
        previous = std::move(url_);
        url_ = std::move(stored);
    }
    return Result::Ok;
}

ResultCode InetConnector::Check()
{
    ObjectLock guard(lock());
    return url_ ? Result::Ok : Result::Failed;
}

ResultCode InetConnector::Release()
{
    QuellarPtr<QuellarUString> previous;
    {
        ObjectLock guard(lock());
        previous = std::move(url_);
    }
    return Result::Ok;
}

} // namespace quellar
