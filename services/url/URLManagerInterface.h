#pragma once

#include "services/url/URLInterface.h"

namespace quellar {

// Interface 106: turns any location text into the URL object of its kind and forwards the URL
// operations to it.
class URLManagerInterface : public URLInterface {
public:
    static constexpr InterfaceId kId = 106;

    virtual QuellarPtr<URLInterface>& GetURLObject(QuellarPtr<URLInterface>& out) = 0;
    // The folder the URL names, or the one its file lies in.
    virtual UStringPtr& GetFolderName(UStringPtr& out) = 0;
    // The path text of the folder a file URL lies in, ending in the separator; null for a folder.
    virtual UStringPtr& GetFolderPath(UStringPtr& out) = 0;

protected:
    using URLInterface::URLInterface;
    ~URLManagerInterface() = default;
};

} // namespace quellar
