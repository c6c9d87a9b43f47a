/*
 * Puts a test-built skin where the application would load one. The test fills a skin with
 * children, values and a background and stores it in the loader's static slot; a load then hands
 * out that same object and is counted beside the chosen scale and defines. The state of the loader
 * and of the device class lives in function-local statics, so all instances share it, a test needs
 * no instance to reach it, and it lasts from one test to the next unless reset. The loader's
 * methods take a static mutex around that state, and a test must do so too while a load may be
 * running on another thread.
 */
#pragma once

// A skin loader that hands out a skin a test built: the main control is a container of test
// controls, and the skin values and pictures are the test's. It records the defines and the scale
// the application chose.

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "tests/support/TestControls.h"
#include "tvclient/service/ServiceInterfaces.h"
#include "ui/interfaces/MobileSkinInterface.h"
#include "ui/interfaces/SkinSettingsInterfaces.h"
#include "ui/properties/PropertyNames.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quellar::testing {

// A leaf that takes the input at its points, as a skin's buttons do.
class TargetElement final : public MobileGlyphPosition {
public:
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    const char16_t* GetTag() override { return u"target"; }
    QuellarPtr<ControlInterface>& GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t, int32_t) override
    {
        // Names itself for any point without checking its own rect, so a caller must already have
        // decided that the point belongs to this child.
        return out = QuellarPtr<ControlInterface>(controlView());
    }
};

// The skin's main control: a container whose input a test may watch, and which may pose as a
// dialog control (645).
class FakeMainControl final : public ControlContainer {
public:
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    const char16_t* GetTag() override { return u"main"; }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Read on each query, so a test can switch the pose on after construction. The answer is
        // the ordinary control view; with `dialog` false the container decides about 645 like any
        // other id.
        if (id == 645 && dialog)
            return controlView();
        return ControlContainer::QueryInterface(id);
    }
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override
    {
        // A watcher replaces the container's handling and its return value goes to the caller, so
        // the children get nothing from this call unless the watcher passes the input on.
        return input ? input(x, y, type, flags) : ControlContainer::Input(x, y, type, flags);
    }

    std::function<int32_t(int32_t, int32_t, int32_t, int32_t)> input;
    bool dialog = false;
};

class FakeSkin final
    : public ObjectBase
    , public MobileSkinInterface {
public:
    FakeSkin()
        : MobileSkinInterface(ownRefBlock())
        , values(MakeNameBank())
        , main(MakeControl<FakeMainControl>())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == MobileSkinInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    // A child of the main control at `rect`.
    TargetElement& AddChild(const Rect& rect)
    {
        children.push_back(MakeControl<TargetElement>());
        // The child joins the main control before it is given a rect, and the visible rect is
        // updated last, so that it is worked out from the new rect.
        QueryAs<ChildListInterface>(main.view())->AddChild(children.back().view(), 0, 0, 1, nullptr);
        children.back()->controlView()->SetRect(&rect, 0);
        children.back()->controlView()->UpdateVisibleRect();
        return *children.back();
    }
    void SetValue(const char16_t* name, std::u16string_view value)
    {
        // Both temporaries live until the end of this statement, so the raw pointers are good only
        // for the duration of the call.
        values->Set(LiteralName(name).get(), MakeUString(value).get());
    }

    ResultCode Load(XMLTagInterface*, QuellarUString*, SkinColorBankInterface*, SkinBitmapBankInterface*,
        MobilePlayerSettingsInterface*, QuellarPtr<QuellarUString>*, intptr_t, FileSystemInterface*, const int32_t*,
        BankInterface*, InterfaceView*, BankInterface*, BankInterface*) override
    {
        // The skin comes ready-made from its fields, so there is nothing to parse here.
        return NotImplementedStub();
    }
    QuellarPtr<ImageSurfaceInterface>& GetStoredImage(QuellarPtr<ImageSurfaceInterface>& out,
        const char16_t* name) override
    {
        // Any other name gives null, and so does this one until the test sets `background`.
        out = std::u16string_view(name) == u"background-image" ? background : nullptr;
        return out;
    }
    // Hands out the bank itself, so a value set after the skin was loaded is seen by whoever holds
    // it.
    QuellarPtr<BankInterface>& GetStoredControls(QuellarPtr<BankInterface>& out) override { return out = values; }
    ResultCode SetStoredImage(const char16_t*, ImageSurfaceInterface*) override { return NotImplementedStub(); }
    QuellarPtr<>& GetMainPanel(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<ControlInterface>& GetStoredControl(QuellarPtr<ControlInterface>& out, const char16_t* name) override
    {
        out = std::u16string_view(name) == u"main" ? QuellarPtr<ControlInterface>(main.view()) : nullptr;
        return out;
    }
    QuellarPtr<>& GetMainBrowser(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<>& GetMainBrowserPages(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<ControlInterface>& GetContextMenu(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    QuellarPtr<ControlInterface>& GetSortMenu(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    QuellarPtr<ControlInterface>& GetTreeMenu(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    QuellarPtr<QuellarUString>& GetSkinName(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }
    QuellarPtr<QuellarUString>& GetSkinVersion(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }

    QuellarPtr<BankInterface> values;
    QuellarPtr<ImageSurfaceInterface> background;
    HeldControl<FakeMainControl> main;
    std::vector<HeldControl<TargetElement>> children;
};

// The device class (560): its class is the speed grade a test chose, which manual speeds change.
class FakeTVClass final
    : public ObjectBase
    , public TVClassInterface
    , public ClassInfoView<"QuellarTVClass", TVClassInterface::kId> {
public:
    FakeTVClass()
        : TVClassInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == TVClassInterface::kId || id == kAnyInterfaceId)
            return static_cast<TVClassInterface*>(this);
        return AnswerClassInfo(id);
    }
    // The info is left unwritten; GetDeviceClass ignores it and answers from the shared grade
    // alone.
    ResultCode GetInfo(TVClassInfo*) override { return 0; }
    int32_t GetDeviceClass(const TVClassInfo*) override { return Grade(); }
    uint32_t GetStreamProfile(int32_t) override { return 0; }
    UStringPtr& GetCodecName(UStringPtr& out, int32_t) override { return out = nullptr; }
    int32_t GetPlatformClass() override { return 0; }
    // Passes the class through unchanged, so the grade survives both steps: with 3 chosen,
    // GetDeviceClass gives 3 and GetSpeedGrade(3) gives 3.
    int32_t GetSpeedGrade(int32_t deviceClass) override { return deviceClass; }
    ResultCode SetManualSpeed(int32_t grade) override
    {
        // Overwrites the value the test chose, for every instance, and it stays after this object
        // is gone. No lock guards it, unlike the loader's state.
        Grade() = grade;
        return 0;
    }
    ResultCode SetToken(InterfaceView*) override { return 0; }
    QuellarPtr<>& GetToken(QuellarPtr<>& out) override { return out = nullptr; }

    // Returns a reference, so a test sets the grade by assigning to the call.
    static int32_t& Grade()
    {
        static int32_t grade = 0;
        return grade;
    }
};

// The loader (387): it gives the skin the test set, and keeps what it was told.
class FakeSkinSettings final
    : public ObjectBase
    , public MobileSkinSettingsInterface
    , public ClassInfoView<"QuellarMobileSkinSettings", MobileSkinSettingsInterface::kId> {
public:
    struct Record {
        std::vector<std::u16string> defines;
        int32_t scale = 0;
        int32_t loads = 0;
    };

    FakeSkinSettings()
        : MobileSkinSettingsInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == MobileSkinSettingsInterface::kId || id == kAnyInterfaceId)
            return static_cast<MobileSkinSettingsInterface*>(this);
        return AnswerClassInfo(id);
    }

    QuellarPtr<MobileSkinInterface>& LoadSkin(QuellarPtr<MobileSkinInterface>& out, QuellarUString*,
        MobilePlayerSettingsInterface*, QuellarPtr<QuellarUString>*, intptr_t, InterfaceView*, XMLTagInterface*,
        BankInterface*, BankInterface*, BankInterface*) override
    {
        std::lock_guard guard(Mutex());
        // Counted even when no skin has been set, in which case the caller gets null. Each load
        // gives the same object, so changes made to the skin after the first load are still there
        // at the second.
        ++Recorded().loads;
        out = QuellarPtr<MobileSkinInterface>(Skin().get());
        return out;
    }
    void SetBaseColor(const uint32_t*) override { }
    void SetScale(const int32_t* scale) override
    {
        std::lock_guard guard(Mutex());
        // Only the latest scale is kept, and the pointer is read at once, so it must not be null.
        Recorded().scale = *scale;
    }
    ResultCode AddDefine(QuellarUString* name) override
    {
        std::lock_guard guard(Mutex());
        // Appended in call order with duplicates kept. A load doesn't clear the list, so a test
        // that checks it should start from an empty Record.
        Recorded().defines.emplace_back(TextOf(name));
        return 0;
    }

    // The worker loads through it; the test reads after the skin-loaded event.
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    // Takes no lock itself, because the loader's methods call it with the mutex already held, and
    // locking again would hang.
    static Record& Recorded()
    {
        static Record record;
        return record;
    }
    // Must be filled before the application loads. The static holds on to the skin until a test
    // assigns another or null.
    static QuellarPtr<FakeSkin>& Skin()
    {
        static QuellarPtr<FakeSkin> skin;
        return skin;
    }
};

} // namespace quellar::testing
