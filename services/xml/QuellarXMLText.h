#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/xml/XMLInterfaces.h"

namespace quellar {

// One run of character data in an element. Takes no lock: a tree is used by one thread at a time.
// Not final: a loaded document places its texts in its arena.
class QuellarXMLText
    : public ObjectBase
    , public XMLTextInterface
    , public ClassInfoView<"QuellarXMLText", XMLTextInterface::kId> {
public:
    QuellarXMLText()
        : XMLTextInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    explicit QuellarXMLText(QuellarPtr<QuellarUString> text)
        : XMLTextInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
        , text_(std::move(text))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == XMLTextInterface::kId || id == kAnyInterfaceId)
            return static_cast<XMLTextInterface*>(this);
        return AnswerClassInfo(id);
    }

    ResultCode SetText(QuellarUString* text) override
    {
        text_ = QuellarPtr<QuellarUString>(text);
        return Result::Ok;
    }
    QuellarPtr<QuellarUString>& GetText(QuellarPtr<QuellarUString>& out) override { return out = text_; }

    // The text without a new reference, for readers that only look.
    const QuellarUString* text() const { return text_.get(); }

private:
    QuellarPtr<QuellarUString> text_;
};

} // namespace quellar
