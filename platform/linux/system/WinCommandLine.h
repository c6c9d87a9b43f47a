#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/platform/CommandLineInterface.h"

namespace quellar {

// A command line as a list of argument strings (740). Not locked: one thread fills it and others
// only read it afterwards.
class WinCommandLine final
    : public ObjectBase
    , public CommandLineInterface
    , public ClassInfoView<"WinCommandLine", CommandLineInterface::kId> {
public:
    WinCommandLine();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Blanks are space, tab and line feed. A double quote starts an argument that runs to the
    // next quote or the end; there are no escapes, so no argument holds a quote. Empty arguments
    // are left out.
    ResultCode Parse(const char16_t* text) override;
    ResultCode SetArguments(int32_t count, const char16_t* const* arguments) override;
    ResultCode SetArgumentsMultiByte(int32_t count, const char* const* arguments) override;
    int32_t Count() override;
    UStringPtr& GetArgument(UStringPtr& out, int32_t index) override;
    QuellarPtr<QuellarSmartArray>& GetArguments(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<>& Reserved7(QuellarPtr<>& out) override
    {
        out = nullptr;
        return out;
    }
    ResultCode Reserved8() override { return Result::Failed; }
    ResultCode Reserved9() override { return NotImplementedStub(); }

private:
    void Append(std::u16string_view argument);

    const QuellarPtr<QuellarSmartArray> arguments_;
};

} // namespace quellar
