/*
 * Turns a loaded archive's entry table into an enumerator, decoding each name, filtering by prefix
 * and gathering one entry object per match in a list.
 */
#include "services/zip/ZipDirectoryEntry.h"

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/services/Create.h"
#include "services/url/UrlText.h"

#include <new>
#include <string>

namespace quellar {

QuellarPtr<EnumeratorInterface> EnumerateZipEntries(const ZipDirectory& directory, std::u16string_view urlPrefix,
    std::u16string_view namePrefix)
{
    const auto list = Create<QuellarSmartArray>();
    if (!list)
        return {};
    for (const ZipEntryRecord& record : directory.entries()) {
        UStringPtr decoded;
        UString::FromMultiByte(decoded, record.name.data(), 0, static_cast<int32_t>(record.name.size()));
        const std::u16string_view name = TextOf(decoded.get());
        if (!namePrefix.empty() && !name.starts_with(namePrefix))
            continue;
        // Only a trailing separator marks a folder: "docs/" is one, "docs/a.txt" is not.
        const bool folder = !name.empty() && IsPathSeparator(name.back());
        std::u16string url(urlPrefix);
        url += name;
        const QuellarPtr<DirectoryEntryInterface> entry(new (std::nothrow)
                ZipDirectoryEntry(MakeUString(url), folder, int64_t { record.uncompressedSize }));
        // A single failure gives up the whole enumeration, so the caller gets null and not a list
        // with entries silently left out.
        if (!entry || list->Add(entry.get()) < 0)
            return {};
    }
    QuellarPtr<EnumeratorInterface> out;
    list->GetEnumerator(out, 0);
    return out;
}

} // namespace quellar
