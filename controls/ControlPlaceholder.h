#pragma once

#include "controls/ControlBody.h"

namespace quellar {

class ClassRegistry;

// Stands in for a skin control that is not built yet: a body that answers the tag of its class
// index, so the skin loader's tag dictionary is complete and documents using the tag still load
// (as containers of their content).
class ControlPlaceholder final : public ControlBody {
public:
    static constexpr const char* kClassName = "ControlPlaceholder";
    // The skin control classes, by implementation index of interface 618.
    static constexpr int32_t kTagCount = 25;

    explicit ControlPlaceholder(int32_t index);

    const char* GetClassName() override { return kClassName; }

    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override;

    int32_t index() const { return index_; }

private:
    ControlPlaceholder(const ControlPlaceholder& source) = default;

    int32_t index_;
};

// Registers a placeholder at every implementation index of interface 618.
void RegisterControlPlaceholders(ClassRegistry& registry);

} // namespace quellar
