#pragma once

#include "kernel/string/StringConstructorInterface.h"

namespace quellar {

// Interface 743: the application's data folders, each ending in a separator.
class ApplicationFoldersInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 743;

    virtual UStringPtr& GetAppDataFolder(UStringPtr& out) = 0;
    // The same folder; the per-file banks build their folders from this one.
    virtual UStringPtr& GetUserDataFolder(UStringPtr& out) = 0;
    // The FileSystem's application folder.
    virtual UStringPtr& GetApplicationFolder(UStringPtr& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ApplicationFoldersInterface() = default;
};

} // namespace quellar
