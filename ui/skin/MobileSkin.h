#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "ui/interfaces/MobileSkinInterface.h"
#include "ui/interfaces/SkinBankInterfaces.h"
#include "ui/interfaces/SkinParserInterface.h"
#include "ui/skin/SkinBankMessage.h"

#include <span>

namespace quellar {

class CanvasInterface;

// A skin: the control tree built from a skin document, and the objects the application takes
// from it afterwards. While Load runs, its parser view (619) serves the controls reading their
// attributes; the banks it reads from live only during the load. Load runs on one thread; the
// getters the user-interface thread calls later take the object lock.
class MobileSkin final
    : public LockableObjectBase
    , public MobileSkinInterface
    , public SkinParserInterface
    , public ClassInfoView<"MobileSkin", MobileSkinInterface::kId> {
public:
    // Levels of control content and conditionals a document may nest. The loader recurses once
    // per level and skin fragments come from the network.
    static constexpr int32_t kMaxNesting = 64;

    MobileSkin();
    ~MobileSkin() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // MobileSkinInterface
    ResultCode Load(XMLTagInterface* root, QuellarUString* baseURL, SkinColorBankInterface* colorBank,
        SkinBitmapBankInterface* bitmapBank, MobilePlayerSettingsInterface* host, QuellarPtr<QuellarUString>* error,
        intptr_t passThrough, FileSystemInterface* fileSystem, const int32_t* scale, BankInterface* defines,
        InterfaceView* context, BankInterface* fallbackImages, BankInterface* namedControls) override;
    QuellarPtr<ImageSurfaceInterface>& GetStoredImage(QuellarPtr<ImageSurfaceInterface>& out,
        const char16_t* name) override;
    QuellarPtr<BankInterface>& GetStoredControls(QuellarPtr<BankInterface>& out) override;
    ResultCode SetStoredImage(const char16_t* name, ImageSurfaceInterface* image) override;
    QuellarPtr<>& GetMainPanel(QuellarPtr<>& out) override;
    QuellarPtr<ControlInterface>& GetStoredControl(QuellarPtr<ControlInterface>& out, const char16_t* name) override;
    QuellarPtr<>& GetMainBrowser(QuellarPtr<>& out) override;
    QuellarPtr<>& GetMainBrowserPages(QuellarPtr<>& out) override;
    QuellarPtr<ControlInterface>& GetContextMenu(QuellarPtr<ControlInterface>& out) override;
    QuellarPtr<ControlInterface>& GetSortMenu(QuellarPtr<ControlInterface>& out) override;
    QuellarPtr<ControlInterface>& GetTreeMenu(QuellarPtr<ControlInterface>& out) override;
    QuellarPtr<QuellarUString>& GetSkinName(QuellarPtr<QuellarUString>& out) override;
    QuellarPtr<QuellarUString>& GetSkinVersion(QuellarPtr<QuellarUString>& out) override;

    // SkinParserInterface
    QuellarPtr<QuellarUString>& ReadParameter(QuellarPtr<QuellarUString>& out, XMLTagInterface* element,
        const char16_t* attribute, int32_t* error) override;
    SkinColor* ReadColor(SkinColor* out, QuellarUString* text, int32_t* error) override;
    Size* ParseSize(Size* out, QuellarUString* text, int32_t* error) override;
    QuellarPtr<>& ReadImage(QuellarPtr<>& out, QuellarUString* reference, int32_t* error, int32_t scale2) override;
    QuellarPtr<ControlInterface>& FindStyle(QuellarPtr<ControlInterface>& out, QuellarUString* name, int32_t* error,
        uint8_t cloneWhenShared) override;
    ControlAnchor* ParsePosition(ControlAnchor* out, QuellarUString* text, int32_t* error, int32_t scale2) override;
    QuellarPtr<>& FindFont(QuellarPtr<>& out, QuellarUString* name, int32_t* error) override;
    QuellarPtr<CanvasTextInterface>& GetTextCanvas(QuellarPtr<CanvasTextInterface>& out) override;
    void SetError(QuellarUString* message, int32_t* error) override;
    int32_t ReadScaledInt(XMLTagInterface* element, const char16_t* attribute, int32_t defaultValue, int32_t* error,
        uint8_t scaled) override;
    int32_t ReadCondition(XMLTagInterface* element, const char16_t* attribute, int32_t defaultValue,
        int32_t* error) override;
    int32_t ReadPercent(XMLTagInterface* element, const char16_t* attribute, int32_t defaultValue,
        int32_t* error) override;
    int32_t GetScale() override;
    QuellarPtr<QuellarUString>& ExpandParameters(QuellarPtr<QuellarUString>& out, QuellarUString* text,
        intptr_t dollarForm) override;
    QuellarPtr<QuellarSmartArray>& GetChildList(QuellarPtr<QuellarSmartArray>& out) override;

    SkinParserInterface* parserView() { return this; }

private:
    using Children = std::span<const QuellarPtr<XMLTagInterface>>;

    bool PrepareBanks(SkinColorBankInterface* colorBank, SkinBitmapBankInterface* bitmapBank,
        BankInterface* namedControls);
    void BuildTagDictionary(InterfaceView* context);
    void TakeNamedObjects();
    void ReleaseWorkingState();

    ResultCode ParseTags(XMLTagInterface* element, QuellarSmartArray* list);
    // One level of content: `parent` is the control element whose content it is.
    ResultCode ParseList(Children children, XMLTagInterface* parent, QuellarSmartArray* list);
    ResultCode ParseChild(XMLTagInterface* child, XMLTagInterface* parent, QuellarSmartArray* list);
    ResultCode ParseConditional(XMLTagInterface* element, XMLTagInterface* parent, QuellarSmartArray* list);
    ResultCode ParseFont(XMLTagInterface* element);
    ResultCode ParseControl(XMLTagInterface* element, int32_t tagIndex, bool store, XMLTagInterface* parent,
        QuellarSmartArray* list);
    // A new control of the tag, its content parsed and its attributes read.
    ResultCode BuildControl(QuellarPtr<ControlInterface>& out, XMLTagInterface* element, int32_t tagIndex,
        Children content);
    ResultCode DefineControl(ControlInterface* control, QuellarUString* name, bool store);
    ResultCode PlaceControl(ControlInterface* control, XMLTagInterface* element, QuellarSmartArray* list);
    // The named control, cloned when asked to and already placed somewhere.
    QuellarPtr<ControlInterface> NamedControl(QuellarUString* name, bool cloneWhenShared);
    // The tag's index in the dictionary, or -1.
    int32_t TagIndexOf(QuellarUString* name);

    // The field's object under the lock; the old content of `out` goes before the lock is taken.
    template<class T>
    QuellarPtr<T>& CopyLocked(QuellarPtr<T>& out, const QuellarPtr<T>& field);

    // The error protocol: the first message is kept, and the error value becomes -1.
    void Fail(int32_t* error, const char* key, const char16_t* fallback, const char16_t* opening,
        const QuellarUString* text, const char16_t* closing);
    ResultCode FailElement(const char* key, const char16_t* fallback, const char16_t* opening,
        const QuellarUString* text, const char16_t* closing);
    ResultCode FailUntranslated(const char16_t* text, const QuellarUString* subject, const char16_t* closing);

    QuellarPtr<QuellarUString> skinName_;
    QuellarPtr<QuellarUString> skinVersion_;
    int32_t scale_ = 256;
    SkinBankMessage firstError_;
    QuellarPtr<SkinColorBankInterface> colorBank_;
    QuellarPtr<SkinBitmapBankInterface> storedImages_;
    QuellarPtr<SkinBitmapBankInterface> bitmapBank_;
    QuellarPtr<QuellarSmartSimpleBank> namedControls_;
    QuellarPtr<BankInterface> storedControls_;
    QuellarPtr<QuellarSmartArray> prototypes_;
    QuellarPtr<BankInterface> tagIndex_;
    QuellarPtr<BankInterface> defines_;
    QuellarPtr<QuellarSmartSimpleBank> fonts_;
    QuellarPtr<QuellarSmartArray> currentChildren_;
    QuellarPtr<CanvasInterface> textCanvas_;
    QuellarPtr<> mainBrowserPages_;
    QuellarPtr<> mainBrowser_;
    QuellarPtr<ControlInterface> mainControl_;
    QuellarPtr<> mainPanel_;
    QuellarPtr<ControlInterface> contextMenu_;
    QuellarPtr<ControlInterface> sortMenu_;
    QuellarPtr<ControlInterface> treeMenu_;
    QuellarPtr<MobilePlayerSettingsInterface> skinHost_;
    QuellarPtr<> context_;
    bool overlay_ = false;
    int32_t depth_ = 0;
};

} // namespace quellar
