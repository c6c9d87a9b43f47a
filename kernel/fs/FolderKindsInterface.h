#pragma once

#include "kernel/string/StringConstructorInterface.h"

namespace quellar {

// Interface 94: the temporary folder and the user's folders, each ending in a separator; null when
// the system has none.
class SpecialFoldersInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 94;

    virtual UStringPtr& GetTempFolder(UStringPtr& out) = 0;
    virtual UStringPtr& GetDocumentsFolder(UStringPtr& out) = 0;
    // A second user folder; this system's drivers answer the documents folder.
    virtual UStringPtr& GetUserFolder2(UStringPtr& out) = 0;
    // A third user folder; this system's drivers answer the documents folder.
    virtual UStringPtr& GetUserFolder3(UStringPtr& out) = 0;
    // A fourth user folder; this system's drivers answer the documents folder.
    virtual UStringPtr& GetUserFolder4(UStringPtr& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SpecialFoldersInterface() = default;
};

} // namespace quellar
