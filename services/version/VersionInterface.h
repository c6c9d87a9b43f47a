#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// Interface 684: which build this is. The TV client stores GetBuild as its "version" setting and
// compares it with the version the service announces.
class VersionInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 684;

    virtual int32_t GetMajor() = 0;
    virtual int32_t GetMinor() = 0;
    // The third of the five version numbers (0).
    virtual int32_t GetPart3() = 0;
    virtual int32_t GetBuild() = 0;
    // The fifth of the five version numbers, equal to the build number.
    virtual int32_t GetPart5() = 0;
    virtual QuellarPtr<QuellarUString>& GetVersionText(QuellarPtr<QuellarUString>& out) = 0;
    // Milliseconds since 1970 UTC; 0 without a calendar service.
    virtual int64_t GetBuildTime() = 0;
    virtual QuellarPtr<QuellarUString>& GetBuildDateText(QuellarPtr<QuellarUString>& out) = 0;
    virtual QuellarPtr<QuellarUString>& GetProductText(QuellarPtr<QuellarUString>& out) = 0;
    virtual QuellarPtr<QuellarUString>& GetEditionText(QuellarPtr<QuellarUString>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~VersionInterface() = default;
};

} // namespace quellar
