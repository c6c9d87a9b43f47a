#pragma once

#include "kernel/string/StringConstructorInterface.h"

namespace quellar {

// Interface 95: the system's folders, each ending in a separator; null when the system has none.
// Some are asked under two or three numbers.
class SystemFoldersInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 95;

    virtual UStringPtr& GetDesktopFolder(UStringPtr& out) = 0;
    virtual UStringPtr& GetWindowsFolder(UStringPtr& out) = 0;
    // The system folder again, as GetWindowsFolder.
    virtual UStringPtr& GetWindowsFolder2(UStringPtr& out) = 0;
    virtual UStringPtr& GetProgramFilesFolder(UStringPtr& out) = 0;
    // The program-files folder again, as GetProgramFilesFolder.
    virtual UStringPtr& GetProgramFilesFolder2(UStringPtr& out) = 0;
    virtual UStringPtr& GetStartupFolder(UStringPtr& out) = 0;
    // The program-files folder a third time, as GetProgramFilesFolder.
    virtual UStringPtr& GetProgramFilesFolder3(UStringPtr& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SystemFoldersInterface() = default;
};

} // namespace quellar
