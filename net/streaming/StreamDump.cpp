/*
 * Opens a new file in the dump folder for a copy of a received stream, or returns null. Open
 * reduces the requested value to a bare file name through FileName, checks the setting, creates
 * the folder, then tries names in turn, with NextName deriving each from the one before. No state
 * is kept between calls, so each call starts again from the value's own name.
 */
#include "net/streaming/StreamDump.h"

#include "kernel/fs/ApplicationFoldersInterface.h"
#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringNumberInterface.h"
#include "net/http/HttpText.h"
#include "services/fs/RegistryDword.h"

namespace quellar::streamdump {

using namespace http;

namespace {

constexpr int32_t kCreateMode = 3;

int32_t ParsedOrZero(std::u16string_view text)
{
    const QuellarPtr<StringNumberInterface> numbers = Create<StringNumberInterface>();
    const UStringPtr made = Make(text);
    int32_t value = 0;
    // Text that is no number counts as 0, so NextName turns "a_x.b" into "a_1.b": the "x" is
    // replaced, not kept.
    if (!numbers || !made || numbers->TryParseInt(made.get(), &value, nullptr) != 0)
        return 0;
    return value;
}

} // namespace

std::u16string FileName(std::u16string_view value)
{
    for (const char16_t unit : value) {
        // The whole value is checked before the path is cut off, so "c:/x/a.ts" is refused
        // although "a.ts" alone would pass.
        if (unit == u':' || unit < 0x20 || unit == 0x7F)
            return {};
    }
    const size_t separator = value.find_last_of(u"/\\");
    const std::u16string_view name = separator == std::u16string_view::npos ? value : value.substr(separator + 1);
    if (name.empty() || name == u"." || name == u"..")
        return {};
    return std::u16string(name);
}

std::u16string NextName(std::u16string_view name)
{
    const size_t underscore = name.find(u'_');
    // Dots before the first underscore don't count: "a.b_c" becomes "a.b_c_1.dmp", and after that
    // "a.b_1.dmp".
    const size_t dot = name.find(u'.', underscore == std::u16string_view::npos ? 0 : underscore + 1);
    if (dot == std::u16string_view::npos)
        return std::u16string(name) + u"_1.dmp";
    if (underscore == std::u16string_view::npos)
        return std::u16string(name.substr(0, dot)) + u"_1" + std::u16string(name.substr(dot));
    // Held in 64 bits so that adding 1 to the largest 32-bit number can't overflow.
    const int64_t number = ParsedOrZero(name.substr(underscore + 1, dot - underscore - 1));
    return std::u16string(name.substr(0, underscore + 1)) + FromWire(std::to_string(number + 1))
        + (number < 0 ? u"_1" : u"") + std::u16string(name.substr(dot));
}

QuellarPtr<WriteStreamInterface> Open(std::u16string_view value)
{
    std::u16string name = FileName(value);
    const QuellarPtr<FileSystemInterface> files = Create<FileSystemInterface>();
    const auto folders = QueryAs<ApplicationFoldersInterface>(files);
    const auto create = QueryAs<FileCreateInterface>(files);
    if (name.empty() || !files || !folders || !create || ReadDwordValue(std::u16string(kSetting).c_str()).value.value_or(0) == 0)
        return {};
    UStringPtr appData;
    folders->GetAppDataFolder(appData);
    // Without this check the path would shrink to the relative "dumps/".
    if (View(appData.get()).empty())
        return {};
    const std::u16string folder = std::u16string(View(appData.get())) + std::u16string(kFolder);
    files->CreateFolderPath(Make(folder).get());
    for (int32_t tried = 0; tried < kMostNames; ++tried, name = NextName(name)) {
        const UStringPtr url = Make(folder + name);
        QuellarPtr<ReadStreamInterface> existing;
        // A true result means the name is taken; the reader is released before the next try.
        if (files->Open(existing, url.get(), 0))
            continue;
        QuellarPtr<WriteStreamInterface> writer;
        create->Create(writer, url.get(), kCreateMode);
        return writer;
    }
    return {};
}

} // namespace quellar::streamdump
