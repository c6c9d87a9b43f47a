/*
 * Loads a text file and tells whether its whole text is the single character 0; a null path, a
 * missing file service or absent text gives false.
 */
#include "platform/linux/fs/SwitchOffFile.h"

#include "kernel/services/Create.h"
#include "services/fs/FileOpsInterface.h"
#include "services/text/TextStreamInterfaces.h"
#include "services/url/UrlText.h"

namespace quellar {

bool IsFileTextZero(const char16_t* path)
{
    const auto files = Create<FileOpsInterface>();
    if (!files || !path)
        return false;
    UStringPtr text;
    files->LoadText(text, MakeUString(path).get(), CodePage::kUtf8);
    return text && text->length() == 1 && text->text()[0] == u'0';
}

} // namespace quellar
