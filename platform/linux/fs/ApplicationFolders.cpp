/*
 * Gives the application its folders as UTF-16 text. QueryInterface hands out the driver view or
 * the folders view, and each getter works its path out anew through the host functions, so a
 * changed environment variable shows at the next call.
 */
#include "platform/linux/fs/ApplicationFolders.h"

#include "kernel/text/CodePage.h"
#include "platform/linux/fs/HostFolders.h"
#include "services/url/UrlText.h"

namespace quellar {

ApplicationFolders::ApplicationFolders()
    : FileSystemDriverInterface(ownRefBlock())
    , ApplicationFoldersInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* ApplicationFolders::QueryInterface(InterfaceId id)
{
    // The class has several interface bases, so the cast picks which one's view is returned.
    if (id == FileSystemDriverInterface::kId || id == kAnyInterfaceId)
        return static_cast<FileSystemDriverInterface*>(this);
    if (id == ApplicationFoldersInterface::kId)
        return static_cast<ApplicationFoldersInterface*>(this);
    return AnswerClassInfo(id);
}

UStringPtr& ApplicationFolders::GetAppDataFolder(UStringPtr& out)
{
    out = MakeUString(DecodeCodePage0(host::WithTrailingSlash(host::ApplicationDataFolder())));
    return out;
}

UStringPtr& ApplicationFolders::GetApplicationFolder(UStringPtr& out)
{
    out = MakeUString(DecodeCodePage0(host::WithTrailingSlash(host::ApplicationFolder())));
    return out;
}

} // namespace quellar
