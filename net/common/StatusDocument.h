#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/log/StatusRequestInterface.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"

#include <string_view>

namespace quellar {

// The root element `rootName` of the page answering `request` when it asks for `path`; null for
// any other path.
inline QuellarPtr<XMLTagInterface> StatusDocumentRoot(StatusRequest* request, std::u16string_view path,
    const char16_t* rootName)
{
    UStringPtr asked;
    if (!request || !request->GetPath(asked) || !asked
        || std::u16string_view(asked->text(), size_t(asked->length())) != path)
        return {};
    auto root = Create<XMLTagInterface>();
    UStringPtr name;
    UString::FromLiteral(name, rootName);
    if (!root || root->SetName(name.get()) != 0)
        return {};
    return root;
}

// The answer of a status page: `root` saved as UTF-8 "text/xml"; null when it cannot be saved.
inline QuellarPtr<DataBufferInterface>& AnswerXmlDocument(QuellarPtr<DataBufferInterface>& out, XMLTagInterface* root,
    StatusRequest* request)
{
    constexpr int32_t kCodePageUtf8 = 65001;
    out = nullptr;
    UStringPtr type;
    UString::FromLiteral(type, u"text/xml");
    request->SetContentType(type.get());
    auto document = Create<DataBufferInterface>();
    if (document && root->Save(document.get(), kCodePageUtf8, 0) >= 0)
        out = std::move(document);
    return out;
}

// The path list of an object answering one status path.
inline QuellarPtr<QuellarSmartArray>& StatusPathList(QuellarPtr<QuellarSmartArray>& out, std::u16string_view path)
{
    out = Create<QuellarSmartArray>();
    UStringPtr text;
    UString::FromText(text, path.data(), int32_t(path.size()));
    if (out && text)
        out->Add(text.get());
    return out;
}

} // namespace quellar
