/*
 * Fakes that answer the playback page with mostly fixed values and keep a trace of its calls, so a
 * test can steer the page and then check what it did. The filter is the hub: it hands out panels
 * by name from its own map, and a panel's dependents array is the chain a test reads back. Shown
 * or hidden is kept only in the filter's set of names; the panels' own answers about visibility do
 * not change. The backlight and the user task record into static members, which outlive the
 * objects, while the filter records into the instance that `last` points at.
 */
#pragma once

// What the playback page drives besides its controller: the OSD filter with its panels, the
// backlight, and the objects plug-in modules may supply. Each records what the page asked.

#include "kernel/control/OSDPanelInterfaces.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/filter/FilterInterfaces.h"
#include "services/platform/BacklightInterface.h"
#include "services/url/UrlText.h"
#include "tvclient/pages/PlaybackPlugins.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quellar::testing {

// An OSD panel as the page sees it through the filter: only its focus chain is real.
class FakeOSDPanel final
    : public ObjectBase
    , public OSDPanelInterface {
public:
    FakeOSDPanel()
        : OSDPanelInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == OSDPanelInterface::kId ? this : nullptr; }

    ResultCode AttachOverlay(OSDFilterInterface*) override { return 0; }
    ResultCode DetachOverlay() override { return 0; }
    ResultCode ReleaseOverlay() override { return 0; }
    ResultCode Tick() override { return 0; }
    void Reposition() override { }
    void Idle() override { }
    int32_t AutoShowRequest(int32_t) override { return 1; }
    int32_t IsAutoHide() override { return 0; }
    int32_t ReleaseHiding() override { return 1; }
    int32_t ShowIfAllowed(int32_t) override { return 1; }
    ResultCode HideNow(int32_t) override { return 1; }
    ResultCode FinishNow() override { return 1; }
    ResultCode SetVideoState(int32_t, int32_t) override { return 0; }
    QuellarPtr<QuellarUString>& GetSingleShow(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }
    QuellarPtr<QuellarUString>& GetSingleShowGroup(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }
    QuellarPtr<QuellarUString>& GetDepends(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }
    ResultCode SetShowGroup(OSDPanelGroupInterface*) override { return 0; }
    ResultCode FadeOut() override { return 0; }
    ResultCode OnGroupPanelShown(OSDPanelInterface*) override { return 0; }
    ResultCode ShowNow() override { return 0; }
    // Counted rather than acted on, so a test can tell one restore from several.
    void RestoreHold() override { ++holdsRestored; }
    QuellarPtr<FocusGroupInterface>& GetFocusGroup(QuellarPtr<FocusGroupInterface>& out) override
    {
        return out = nullptr;
    }
    // These three answers are constants, not tied to the filter's `shown` set: a panel still says
    // it is hidden after ShowPanelOf() was called with its name. Ask the filter, not the panel,
    // whether something is shown.
    int32_t IsSwitchedOn() override { return 1; }
    int32_t IsHidden() override { return 1; }
    int32_t IsFullyHidden() override { return 1; }
    QuellarPtr<QuellarSmartArray>& GetDependents(QuellarPtr<QuellarSmartArray>& out) override
    {
        // Hands out the same array SetDependents() stored, not a copy, so a panel added to it
        // through either pointer also turns up in Chain().
        return out = dependents;
    }
    ResultCode SetDependents(QuellarSmartArray* panels) override
    {
        dependents = QuellarPtr<QuellarSmartArray>(panels);
        return 0;
    }
    ResultCode SetOsdScale(const int32_t*) override { return 0; }
    QuellarPtr<LayerManagerInterface>& GetLayerGroup(QuellarPtr<LayerManagerInterface>& out) override
    {
        return out = nullptr;
    }

    // The panels of the chain, in order.
    std::vector<OSDPanelInterface*> Chain()
    {
        std::vector<OSDPanelInterface*> chain;
        // A null array, as before the first SetDependents() or after SetDependents(nullptr), gives
        // an empty chain just as an empty array does.
        for (int32_t i = 0; dependents && i < dependents->Count(); ++i) {
            QuellarPtr<> item;
            // The chain holds plain pointers without a reference of their own, since `item` lets
            // go at the end of each pass. Use them only while the dependents array or the test
            // keeps the panels alive.
            chain.push_back(QueryAs<OSDPanelInterface>(dependents->GetAt(item, i)).get());
        }
        return chain;
    }

    QuellarPtr<QuellarSmartArray> dependents;
    int holdsRestored = 0;
};

// The skin OSD filter: a control name counts as shown while the test or the page showed it, and
// the panels it finds are the test's. Its input view records the keys it is given and takes them
// only when the test says so.
class FakeOSDFilter final
    : public ObjectBase
    , public MobileOSDFilterInterface
    , public OverlayControlInterface
    , public InputTargetInterface
    , public ClassInfoView<"MobileOSDFilter", MobileOSDFilterInterface::kId> {
public:
    FakeOSDFilter()
        : MobileOSDFilterInterface(ownRefBlock())
        , OverlayControlInterface(ownRefBlock())
        , InputTargetInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
        last = this;
    }
    ~FakeOSDFilter() override
    {
        // Clears the pointer only if it still means this filter. If filter 2 is made before filter
        // 1 dies, `last` already points at 2, and the end of 1 must not wipe it.
        if (last == this)
            last = nullptr;
    }
    // The newest living filter, or null. The test has no other handle here on a filter that the
    // application makes for itself, so check for null before use.
    static inline FakeOSDFilter* last = nullptr;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Each interface is a separate base with its own address, so the cast decides which view
        // the caller gets. Id 1 is answered with the filter's main view; ids not listed here go on
        // to the class info.
        if (id == 1 || id == MobileOSDFilterInterface::kId)
            return static_cast<MobileOSDFilterInterface*>(this);
        if (id == OverlayControlInterface::kId)
            return static_cast<OverlayControlInterface*>(this);
        if (id == InputTargetInterface::kId)
            return static_cast<InputTargetInterface*>(this);
        return AnswerClassInfo(id);
    }

    // MobileOSDFilterInterface
    ResultCode OnPropertyChanged(QuellarUString*, InterfaceView*) override { return 0; }
    ResultCode SetControl(ControlInterface*) override { return 0; }
    ResultCode Detach() override { return 0; }
    ResultCode SetResolutionSource(InterfaceView*) override { return 0; }
    ResultCode SetHost(PropertyHostInterface*) override { return 0; }
    ResultCode ReleaseVideo() override { return 0; }
    int32_t ShowPanelOf(const char16_t* name) override
    {
        // `shown` is a set and `showCalls` a list: showing the same name twice leaves one entry in
        // the first and two in the second. Check `shown` for the present state and `showCalls` for
        // how often and in what order the page asked.
        shown.insert(name);
        showCalls.push_back(name);
        return 0;
    }
    int32_t HidePanelOf(const char16_t* name, int32_t) override
    {
        // Hiding a name that is not shown changes nothing, and the record in `showCalls` stays.
        shown.erase(name);
        return 0;
    }
    int32_t AreAllHidden() override { return shown.empty() ? 1 : 0; }
    // A name that was never shown counts as hidden, whether or not `panels` has an entry for it.
    int32_t IsPanelHidden(const char16_t* name) override { return shown.count(name) ? 0 : 1; }
    ResultCode SetPanelShowConditions(const char16_t*, int32_t, int32_t) override { return 0; }
    ResultCode SetShowConditions(int32_t, int32_t) override { return 0; }
    int32_t AutoShowAll() override
    {
        // Only counts the request. No name enters `shown`, so AreAllHidden() still answers 1 after
        // an auto-show on a fresh filter.
        ++autoShows;
        return 0;
    }
    ResultCode HideAll(int32_t) override
    {
        shown.clear();
        return 0;
    }
    QuellarPtr<OSDPanelInterface>& FindPanelOf(QuellarPtr<OSDPanelInterface>& out, const char16_t* name) override
    {
        // Looks only at the panels the test put in the map; showing a name does not create one. An
        // unknown name gives null, so the page sees a skin without that panel.
        const auto found = panels.find(name);
        return out = found == panels.end() ? nullptr : QuellarPtr<OSDPanelInterface>(found->second.get());
    }

    // OverlayControlInterface
    ResultCode SetWindowValue(int32_t, int32_t) override { return 0; }
    ResultCode SetWindowParams(const VideoWindowParams*) override { return 0; }
    ResultCode SetOverlayFlag(uint8_t) override { return 0; }
    int32_t IsHardwareOverlay() override { return 0; }
    ResultCode SetOptions(const uint32_t*) override { return 0; }
    void UpdateOverlayWord(const uint32_t*) override { }
    ResultCode Update() override { return 0; }
    int32_t QueryOverlayUsage(int32_t, int32_t) override { return 0; }
    ResultCode SetListener(EventSinkInterface*) override { return 0; }
    ResultCode EnableInputMapping() override { return 0; }
    int32_t GetOverlayValue() override { return 0; }
    int32_t MapInput(int32_t, int32_t, int32_t, int32_t) override { return 1; }

    // InputTargetInterface
    struct KeyInput {
        int32_t x, y, type, flags;
        // Lets a test compare the whole `inputs` list with the keys it expects, field by field and
        // in order.
        bool operator==(const KeyInput&) const = default;
    };
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override
    {
        // Recorded before the answer is chosen, so a key the filter refuses is in the list as
        // well.
        inputs.push_back({x, y, type, flags});
        return takesKeys ? InputTargetInterface::kTaken : 0;
    }

    std::set<std::u16string> shown;
    std::vector<std::u16string> showCalls;
    std::map<std::u16string, QuellarPtr<FakeOSDPanel>> panels;
    int autoShows = 0;
    std::vector<KeyInput> inputs;
    bool takesKeys = false;
};

// The display backlight of a device that supports it, or of one that does not.
class FakeBacklight final
    : public ObjectBase
    , public BacklightControlInterface
    , public ClassInfoView<"BacklightControl", BacklightControlInterface::kId> {
public:
    FakeBacklight()
        : BacklightControlInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == 1 || id == BacklightControlInterface::kId)
            return static_cast<BacklightControlInterface*>(this);
        return AnswerClassInfo(id);
    }
    ResultCode SetBrightness(int32_t percent) override
    {
        // Keeps the value as given, without a range check and whatever `supported` says, so a test
        // can also prove that the page left an unsupported backlight alone by finding the list
        // unchanged.
        levels.push_back(percent);
        return 0;
    }
    // 5 is the level of a device with a backlight control, -1 the answer of one without. The level
    // does not follow SetBrightness(): after a call with 80 it is still 5.
    int32_t GetLevel() override { return supported ? 5 : -1; }

    // Static, so a test can choose the kind of device before the object exists. The value stays
    // for later tests in the same process until it is set again, and so do the recorded levels.
    static inline bool supported = false;
    static inline std::vector<int32_t> levels;
};

// A plug-in's user task: takes the entries the test marks as its own.
class FakeUserTask final
    : public ObjectBase
    , public UserTaskInterface
    , public ClassInfoView<"UserTask", UserTaskInterface::kId> {
public:
    FakeUserTask()
        : UserTaskInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == 1 || id == UserTaskInterface::kId)
            return static_cast<UserTaskInterface*>(this);
        return AnswerClassInfo(id);
    }
    ResultCode Configure(InterfaceView* entry) override
    {
        // The text is stored before it is judged, so a refused entry also replaces the previous
        // one, and Start() logs whichever entry was configured last.
        entry_ = std::u16string(TextOf(QueryAs<QuellarUString>(entry).get()));
        // Only the beginning counts, and case matters: "task 1" is taken with 0, while "my task"
        // and "Task 1" are refused with -1.
        return entry_.starts_with(u"task") ? 0 : -1;
    }
    ResultCode Start() override
    {
        started.push_back(entry_);
        return 0;
    }

    // Entries in the order they were started, across all task objects, so a test can read them
    // after the page has let its task go.
    static inline std::vector<std::u16string> started;

private:
    std::u16string entry_;
};

} // namespace quellar::testing
