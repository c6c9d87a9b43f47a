/*
 * Holds the build's version data behind a lock and fills it lazily. The public getters are thin:
 * the five numbers go through Number and the strings through Text, and both call ParseLocked
 * before they read a field.
 */
#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/version/VersionInterface.h"

#include <array>

namespace quellar {

// The compiled-in version texts, turned into numbers and a wall-clock time on first use.
class QuellarVersion final
    : public LockableObjectBase
    , public VersionInterface
    , public ClassInfoView<"QuellarVersion", VersionInterface::kId, 1> {
public:
    QuellarVersion();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t GetMajor() override { return Number(0); }
    int32_t GetMinor() override { return Number(1); }
    int32_t GetPart3() override { return Number(2); }
    int32_t GetBuild() override { return Number(3); }
    int32_t GetPart5() override { return Number(4); }
    QuellarPtr<QuellarUString>& GetVersionText(QuellarPtr<QuellarUString>& out) override;
    int64_t GetBuildTime() override;
    QuellarPtr<QuellarUString>& GetBuildDateText(QuellarPtr<QuellarUString>& out) override;
    QuellarPtr<QuellarUString>& GetProductText(QuellarPtr<QuellarUString>& out) override;
    QuellarPtr<QuellarUString>& GetEditionText(QuellarPtr<QuellarUString>& out) override;

private:
    // Expects the caller to hold the lock, since it tests and sets parsed_ and writes all the
    // fields below.
    void ParseLocked();
    int32_t Number(size_t index);
    QuellarPtr<QuellarUString>& Text(QuellarPtr<QuellarUString>& out, const QuellarPtr<QuellarUString>& text);

    // True once parsing has begun its single run; until then the fields below hold only their
    // defaults.
    bool parsed_ = false;
    // Major, minor, part 3, build and part 5, in the index order the getters use.
    std::array<int32_t, 5> numbers_ {};
    int64_t buildTime_ = 0;
    QuellarPtr<QuellarUString> versionText_;
    QuellarPtr<QuellarUString> buildDateText_;
    QuellarPtr<QuellarUString> productText_;
    QuellarPtr<QuellarUString> editionText_;
};

} // namespace quellar
