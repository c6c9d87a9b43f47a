#include "platform/linux/display/BacklightControl.h"

#include "services/fs/RegistryDword.h"

#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileManagementInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/log/FlushInterface.h"
#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/stream/StreamInterfaces.h"
#include "media/types/FormatBlocks.h"
#include "services/platform/SystemInfoInterfaces.h"
#include "services/url/UrlText.h"

#include <algorithm>
#include <string>

namespace quellar {

namespace {

constexpr const char16_t* kBacklightKey = u"registry://HKEY_CURRENT_USER/ControlPanel/BackLight/";
constexpr const char16_t* kBrightness = u"registry://HKEY_CURRENT_USER/ControlPanel/BackLight/Brightness.dword";
constexpr const char16_t* kAcBrightness = u"registry://HKEY_CURRENT_USER/ControlPanel/BackLight/ACBrightness.dword";
constexpr const char16_t* kLightDetectOn = u"registry://HKEY_CURRENT_USER/ControlPanel/BackLight/LightDetectOn.dword";

void WriteDword(const char16_t* url, uint32_t value)
{
    const auto files = Create<FileSystemInterface>();
    const auto create = QueryAs<FileCreateInterface>(files);
    if (!files || !create || files->CreateFolderPath(MakeUString(kBacklightKey).get()) != 0)
        return;
    QuellarPtr<WriteStreamInterface> writer;
    create->Create(writer, MakeUString(url).get(), 3);
    uint8_t bytes[4];
    LE::Put32(bytes, value);
    const auto flush = QueryAs<FlushInterface>(writer);
    if (writer && writer->Write(bytes, sizeof bytes) == 0 && flush)
        flush->Flush();
}

bool IsSupportedModel()
{
    const auto info = Create<SystemInfoInterface>();
    UStringPtr name;
    if (!info || !info->GetDeviceName(name) || !name)
        return false;
    return std::u16string_view(name->text(), static_cast<size_t>(name->length())) == BacklightControl::kSupportedModel;
}

} // namespace

// Puts a value back as it was: written when it was read, removed when there was none. One that
// could not be read is left alone; writing it as 0 would darken the screen.
void BacklightControl::Restore(const char16_t* url, const SavedValue& saved)
{
    if (saved.value) {
        WriteDword(url, *saved.value);
        return;
    }
    if (saved.present)
        return;
    if (const auto manage = QueryAs<FileManagementInterface>(Create<FileSystemInterface>()))
        manage->DeleteFile(MakeUString(url).get());
}

BacklightControl::BacklightControl()
    : BacklightControlInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , brightness_(ReadDwordValue(kBrightness))
    , acBrightness_(ReadDwordValue(kAcBrightness))
{
    if (ReadDwordValue(kLightDetectOn).value.value_or(0) != 0)
        return;
    supported_ = IsSupportedModel();
}

BacklightControl::~BacklightControl()
{
    // Only a level once set changed the user's values; putting back what could not be read
    // would set the brightness to 0 or create values that were not there.
    if (level_ < 0)
        return;
    Restore(kBrightness, brightness_);
    Restore(kAcBrightness, acBrightness_);
    Apply();
}

InterfaceView* BacklightControl::QueryInterface(InterfaceId id)
{
    if (id == BacklightControlInterface::kId || id == kAnyInterfaceId)
        return static_cast<BacklightControlInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode BacklightControl::SetBrightness(int32_t percent)
{
    const int32_t level = std::clamp(static_cast<int32_t>(static_cast<int64_t>(percent) * 10 / 100), 0, 9);
    ObjectLock guard(lock());
    if (level == level_)
        return 0;
    level_ = level;
    WriteDword(kBrightness, static_cast<uint32_t>(level));
    WriteDword(kAcBrightness, static_cast<uint32_t>(level));
    Apply();
    return 0;
}

int32_t BacklightControl::GetLevel()
{
    ObjectLock guard(lock());
    if (!supported_)
        return -1;
    return level_ < 0 ? 50 : level_;
}

void BacklightControl::Apply()
{
    // No backlight driver and no change broadcast on this host: the settings are all there is.
    const std::string level = std::to_string(level_);
    LogLine((u"Backlight: brightness level " + std::u16string(level.begin(), level.end())).c_str());
}

} // namespace quellar
