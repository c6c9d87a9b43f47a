/*
 * Carries a context object, a file name and a stream number from the code that fills it to the
 * code that reads it. The values arrive through the two-argument constructor, which leaves the
 * context null, or through Set, which replaces all three.
 */
#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/filesettings/FileSettingsInterfaces.h"

namespace quellar {

// Names one elementary stream of one file. It takes no lock: it is filled by its creator before
// it is shared and only read afterwards.
class UserStreamInfo final
    : public ObjectBase
    , public UserStreamInfoInterface
    , public ClassInfoView<"UserStreamInfo", UserStreamInfoInterface::kId> {
public:
    UserStreamInfo()
        : UserStreamInfoInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    UserStreamInfo(UStringPtr fileName, int32_t number)
        : UserStreamInfo()
    {
        fileName_ = std::move(fileName);
        number_ = number;
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The wildcard id yields the same view as the stream's own id; other ids go on to the
        // class information.
        if (id == UserStreamInfoInterface::kId || id == kAnyInterfaceId)
            return static_cast<UserStreamInfoInterface*>(this);
        return AnswerClassInfo(id);
    }

    QuellarPtr<>& GetContext(QuellarPtr<>& out) override { return out = context_; }
    UStringPtr& GetFileName(UStringPtr& out) override { return out = fileName_; }
    int32_t GetStreamNumber() override { return number_; }
    // The three assignments are separate steps, so a reader running beside Set could see the new
    // context with the old number.
    void Set(InterfaceView* context, QuellarUString* fileName, int32_t number) override
    {
        context_ = QuellarPtr<>(context);
        fileName_ = UStringPtr(fileName);
        number_ = number;
    }

private:
    QuellarPtr<> context_;
    UStringPtr fileName_;
    // Stays 0 until a number is given, so 0 alone does not tell an unfilled object from stream 0.
    int32_t number_ = 0;
};

} // namespace quellar
