/*
 * Turns a skin's XML document into controls and keeps the ones the application asks for later.
 * Load checks version and platform, sets up the working banks, and walks the tree, sending each
 * child tag by name to the colour bank, the image bank, the font reader, the conditional reader or
 * the control builder. A control reads its attributes only after its content is parsed, calling
 * back through the parser view for colours, images, fonts, styles and child controls. Failures
 * along the way collect in firstError_, which Load hands out at the end. The working banks last
 * for one load; stored images, stored controls and the main objects remain for the getters.
 */
#include "ui/skin/MobileSkin.h"

#include "kernel/container/Comparators.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/SkinSettingsInterfaces.h"
#include "ui/skin/SkinSyntax.h"

#include <vector>

namespace quellar {

namespace {

// Views of the main control that the application asks the skin for.
constexpr InterfaceId kPanelId = 404;
constexpr InterfaceId kBrowserId = 399;
constexpr InterfaceId kBrowserPagesId = 400;

// A null text equals no literal, so callers can pass a missing attribute or tag name straight in.
bool Is(const QuellarUString* text, const char16_t* literal)
{
    return text && UString::CompareText(text->text(), text->length(), literal, -1) == 0;
}

// The view borrows the characters of text and must not outlive it. Null gives an empty view.
std::u16string_view ViewOf(const QuellarUString* text)
{
    return text ? std::u16string_view(text->text(), static_cast<size_t>(text->length())) : std::u16string_view();
}

// The result owns the string, so taking get() from the temporary holds only until the end of the
// statement, which is how the calls below use it.
UStringPtr Literal(const char16_t* text)
{
    UStringPtr out;
    UString::FromLiteral(out, text);
    return out;
}

// Makes a bank that is to be looked up by name and hands it the string comparator for its keys.
// The result is null when the bank itself can't be created; PrepareBanks tests for that in one
// place.
template<class T>
QuellarPtr<T> MakeOrdered()
{
    auto bank = Create<T>();
    if (const auto comparator = Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId); bank && comparator)
        bank->SetKeyComparator(comparator.get());
    return bank;
}

// Collects the children that are tags and skips the rest. The vector holds a reference to each, so
// ParseList and ParseConditional can work on parts of it while the walk goes deeper. A null or
// empty element gives an empty vector.
std::vector<QuellarPtr<XMLTagInterface>> ChildTags(XMLTagInterface* element)
{
    std::vector<QuellarPtr<XMLTagInterface>> tags;
    QuellarPtr<BidirectionalEnumeratorInterface> children;
    // Most control elements hold nothing: no walk for them.
    if (!element || element->Count() == 0 || !element->EnumerateChildTags(children))
        return tags;
    while (children->MoveNext() == 1) {
        InterfaceView* child = nullptr;
        children->Current(child);
        if (auto tag = QueryAs<XMLTagInterface>(child))
            tags.push_back(std::move(tag));
    }
    return tags;
}

QuellarPtr<QuellarUString> NameOf(XMLTagInterface* element)
{
    QuellarPtr<QuellarUString> name;
    element->GetName(name);
    return name;
}

// The control a bank entry holds: the loader enters control views only, so the stored view is
// the control view itself and no further reference is taken (reference counts tell placements).
ControlInterface* ControlOf(const QuellarPtr<>& entry)
{
    return entry ? static_cast<ControlInterface*>(entry->QueryInterface(ControlInterface::kId)) : nullptr;
}

} // namespace

MobileSkin::MobileSkin()
    : MobileSkinInterface(ownRefBlock())
    , SkinParserInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , textCanvas_(Create<CanvasInterface>())
{
    // The canvas is never drawn on here: it serves to create fonts and is lent to controls through
    // GetTextCanvas. When it can't be set up it stays null, and each font element then fails with
    // "Can't create font".
    if (textCanvas_ && textCanvas_->Create(4, 4, 0, nullptr, 0) < 0)
        textCanvas_ = nullptr;
}

MobileSkin::~MobileSkin() = default;

InterfaceView* MobileSkin::QueryInterface(InterfaceId id)
{
    // Two bases could answer a request for any view; picking the skin view each time gives callers
    // one stable pointer.
    if (id == MobileSkinInterface::kId || id == kAnyInterfaceId)
        return static_cast<MobileSkinInterface*>(this);
    if (id == SkinParserInterface::kId)
        return static_cast<SkinParserInterface*>(this);
    return AnswerClassInfo(id);
}

// ---------------------------------------------------------------------------------------------
// Load

ResultCode MobileSkin::Load(XMLTagInterface* root, QuellarUString* baseURL, SkinColorBankInterface* colorBank,
    SkinBitmapBankInterface* bitmapBank, MobilePlayerSettingsInterface* host, QuellarPtr<QuellarUString>* error,
    intptr_t, FileSystemInterface* fileSystem, const int32_t* scale, BankInterface* defines, InterfaceView* context,
    BankInterface* fallbackImages, BankInterface* namedControls)
{
    // A null scale keeps the one in force. The value counts in 256ths, as the height calculation
    // in ParseFont shows: 256 leaves sizes alone, 512 doubles them. The lock pairs with the one in
    // GetScale.
    if (scale) {
        ObjectLock hold(lock());
        scale_ = *scale;
    }
    LogLine(u"Creating Skin Structures...");
    if (!root)
        return Result::Failed;

    // A missing requiredVersion counts as 0, and so does the player version when there is no host.
    // A skin that asks for 5 is refused by player 4 and accepted by player 5; without a host, any
    // positive requirement is refused.
    const QuellarUString* required = root->GetAttribute(u"requiredVersion", -1);
    const int32_t requiredVersion = required ? UString::ParseInt(required->text(), nullptr, nullptr) : 0;
    const QuellarUString* platform = root->GetAttribute(u"platform", -1);
    const int32_t playerVersion = host ? host->GetPlayerVersion() : 0;
    QuellarPtr<QuellarUString> platformName;
    if (host)
        host->GetPlatformName(platformName);
    // Refusals write straight to the caller's error and return before the objects, name and
    // version of an earlier load are replaced.
    const auto refuse = [&](const char* key, const char16_t* fallback) {
        if (error)
            TranslateOr(*error, key, fallback);
        return Result::Failed;
    };
    if (playerVersion < requiredVersion)
        return refuse("InvalidSkinVersion", u"Skin requires newer version of the player");
    if (platform && UString::Compare(platform, platformName.get()) != 0)
        return refuse("InvalidPlayerPlatform", u"Skin is incompatible with current platform");

    {
        ObjectLock hold(lock());
        skinName_ = QuellarPtr<QuellarUString>(root->GetAttribute(u"name", -1));
        skinVersion_ = QuellarPtr<QuellarUString>(root->GetAttribute(u"version", -1));
    }
    firstError_.Clear();
    skinHost_ = QuellarPtr<MobilePlayerSettingsInterface>(host);
    defines_ = QuellarPtr<BankInterface>(defines);
    context_ = QuellarPtr<>(context);
    // Given fallback images, the skin is laid over another: ParseChild then ignores failing image
    // elements, and DefineControl lets a later definition replace an earlier one of the same name.
    overlay_ = fallbackImages != nullptr;
    depth_ = 0;

    ResultCode result = Result::Failed;
    // When a bank is missing the walk is skipped and result stays Failed, but the cleanup below
    // still runs.
    if (PrepareBanks(colorBank, bitmapBank, namedControls)) {
        // The image bank needs its scale, colours and base before the walk, because image elements
        // are loaded as they are met.
        bitmapBank_->SetScale(&scale_);
        bitmapBank_->SetColorBank(colorBank_.get());
        bitmapBank_->SetBase(baseURL, fileSystem, fallbackImages);
        BuildTagDictionary(context);
        LogLine(u"Skin: Parsing Tags...");
        // No list is passed, so an unnamed control at the top level is built and then let go. Only
        // what is named or stored outlasts the walk.
        result = ParseTags(root, nullptr);
    }
    LogLine(u"Skin: Cleanup...");
    // Has to come before ReleaseWorkingState, which drops the bank of named controls that it
    // reads. It also runs after a failed walk, so the main objects then become whatever had been
    // defined by that point, or null.
    TakeNamedObjects();
    ReleaseWorkingState();
    // The caller's error is written only when there is a message, so on success it keeps its
    // earlier content.
    if (error && firstError_.message())
        *error = firstError_.message();
    firstError_.Clear();
    defines_ = nullptr;
    UStringPtr line;
    if (UString::FromInt(line, result))
        LogLine(line->text());
    return result;
}

// Uses the colour and image banks of the caller where given and makes new ones otherwise. The
// result is false when one of the banks can't be had.
bool MobileSkin::PrepareBanks(SkinColorBankInterface* colorBank, SkinBitmapBankInterface* bitmapBank,
    BankInterface* namedControls)
{
    colorBank_ = colorBank ? QuellarPtr<SkinColorBankInterface>(colorBank) : Create<SkinColorBankInterface>();
    bitmapBank_ = bitmapBank ? QuellarPtr<SkinBitmapBankInterface>(bitmapBank) : Create<SkinBitmapBankInterface>();
    // The stored images are carried over from load to load, including those put in by
    // SetStoredImage before the first one. The stored controls start anew each time.
    CreateIfEmpty(storedImages_);
    storedControls_ = MakeOrdered<BankInterface>();
    namedControls_ = MakeOrdered<QuellarSmartSimpleBank>();
    prototypes_ = Create<QuellarSmartArray>();
    tagIndex_ = MakeOrdered<BankInterface>();
    fonts_ = MakeOrdered<QuellarSmartSimpleBank>();
    if (!colorBank_ || !bitmapBank_ || !storedImages_ || !storedControls_ || !namedControls_ || !prototypes_
        || !tagIndex_ || !fonts_)
        return false;
    QuellarPtr<EnumeratorInterface> keys;
    QuellarPtr<EnumeratorInterface> values;
    // Controls handed in by the caller count as defined before the first tag. Keys and values are
    // walked in step, and the walk ends with the shorter of the two.
    if (namedControls && namedControls->EnumerateKeys(keys, 1) && namedControls->EnumerateValues(values, 1)) {
        while (keys->MoveNext() == 1 && values->MoveNext() == 1) {
            InterfaceView* key = nullptr;
            InterfaceView* value = nullptr;
            keys->Current(key);
            values->Current(value);
            // ControlOf expects entries to be control views, so each value is converted on entry.
            // A value that isn't a control is entered as null.
            namedControls_->Set(key, value ? value->QueryInterface(ControlInterface::kId) : nullptr);
        }
    }
    return true;
}

// Learns which tag belongs to which control class by creating one control per index, from 0 until
// creation fails. If the control at index 2 answers with some tag, that tag maps to 2, and
// BuildControl later passes 2 back to Create. A gap in the indices would hide everything behind
// it.
void MobileSkin::BuildTagDictionary(InterfaceView* context)
{
    for (int32_t index = 0;; ++index) {
        auto prototype = Create<ControlInterface>(ControlInterface::kId, index);
        if (!prototype)
            break;
        prototype->SetContext(context, 0);
        prototypes_->Add(prototype.get());
        auto number = Create<QuellarInt>();
        UStringPtr tag;
        // A tag that can't be entered is left out, and the loop goes on, since stopping would lose
        // the controls after it.
        if (!number || !UString::FromLiteral(tag, prototype->GetTag()))
            continue;
        number->Set(index);
        tagIndex_->Set(tag.get(), number.get());
    }
}

// Looks up the few names the application depends on and puts them in the fields behind the
// getters. A name the skin doesn't define leaves null, which also clears the object of an earlier
// load.
void MobileSkin::TakeNamedObjects()
{
    const auto named = [&](const char16_t* name) {
        QuellarPtr<> entry;
        if (namedControls_)
            namedControls_->Get(entry, Literal(name).get());
        return QuellarPtr<ControlInterface>(ControlOf(entry));
    };
    QuellarPtr<ControlInterface> main = named(u"main");
    QuellarPtr<> panel;
    QuellarPtr<> pages;
    QuellarPtr<> browser;
    if (main) {
        panel = QuellarPtr<>(main->QueryInterface(kPanelId));
        QuellarPtr<ControlInterface> found;
        main->FindByName(found, Literal(u"ControlBrowserPages_mainBrowser").get(), 1);
        pages = QuellarPtr<>(found ? found->QueryInterface(kBrowserPagesId) : nullptr);
        // The plain browser is looked for only when there are no browser pages, so after a load at
        // most one of the two fields is set.
        if (!pages) {
            main->FindByName(found, Literal(u"mainBrowser").get(), 1);
            browser = QuellarPtr<>(found ? found->QueryInterface(kBrowserId) : nullptr);
        }
    }
    QuellarPtr<ControlInterface> contextMenu = named(u"contextMenu");
    QuellarPtr<ControlInterface> sortMenu = named(u"sortMenu");
    QuellarPtr<ControlInterface> treeMenu = named(u"treeMenu");
    // The replaced objects of an earlier load go after the lock is left.
    ObjectLock hold(lock());
    // The locals were declared before the lock holder and so are destroyed after it. Moving their
    // declarations below it would release the old controls while the lock is held.
    std::swap(mainControl_, main);
    std::swap(mainPanel_, panel);
    std::swap(mainBrowserPages_, pages);
    std::swap(mainBrowser_, browser);
    std::swap(contextMenu_, contextMenu);
    std::swap(sortMenu_, sortMenu);
    std::swap(treeMenu_, treeMenu);
}

// Drops what only the walk needs. The parser view tests most of these for null, so a control that
// still calls it after a load gets defaults or a "can't find" error. Stored images and stored
// controls stay.
void MobileSkin::ReleaseWorkingState()
{
    colorBank_ = nullptr;
    bitmapBank_ = nullptr;
    namedControls_ = nullptr;
    prototypes_ = nullptr;
    tagIndex_ = nullptr;
    fonts_ = nullptr;
    currentChildren_ = nullptr;
    context_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The walk over the document

ResultCode MobileSkin::ParseTags(XMLTagInterface* element, QuellarSmartArray* list)
{
    // ParseList gets only a view of this vector, which therefore has to live until the call
    // returns.
    const std::vector<QuellarPtr<XMLTagInterface>> children = ChildTags(element);
    return ParseList(children, element, list);
}

// Parses the children in order and stops at the first failure. An empty list is a success. The
// depth counts lists, not controls: a control's content and the chosen part of a conditional each
// add one level, which bounds the recursion for deeply nested documents.
ResultCode MobileSkin::ParseList(Children children, XMLTagInterface* parent, QuellarSmartArray* list)
{
    if (depth_ >= kMaxNesting)
        return FailUntranslated(u"Skin nesting is too deep", nullptr, nullptr);
    ++depth_;
    ResultCode result = Result::Ok;
    for (const QuellarPtr<XMLTagInterface>& child : children) {
        result = ParseChild(child.get(), parent, list);
        if (result < 0)
            break;
    }
    // Reached after a failure too, so the count stays balanced.
    --depth_;
    return result;
}

ResultCode MobileSkin::ParseChild(XMLTagInterface* child, XMLTagInterface* parent, QuellarSmartArray* list)
{
    const bool store = GetBoolAttribute(child, u"store", 0) == 1;
    const QuellarPtr<QuellarUString> name = NameOf(child);
    // The conditional passes on its own parent and list, so the tags it lets through behave as if
    // they stood in its place.
    if (Is(name.get(), u"if"))
        return ParseConditional(child, parent, list);
    QuellarPtr<QuellarUString> message;
    if (Is(name.get(), u"color")) {
        const ResultCode result = colorBank_->LoadElement(child, &message);
        firstError_.Adopt(message);
        return result;
    }
    if (Is(name.get(), u"alphamask") || Is(name.get(), u"alphabrightness") || Is(name.get(), u"image")
        || Is(name.get(), u"changehue") || Is(name.get(), u"replacecolor")) {
        const ResultCode result = bitmapBank_->LoadElement(child, &message, storedImages_.get(), store ? 1 : 0);
        // In overlay mode both the result and the message are dropped, and the walk goes on
        // without the image.
        if (overlay_)
            return Result::Ok;
        firstError_.Adopt(message);
        return result;
    }
    if (Is(name.get(), u"font"))
        return ParseFont(child);
    const int32_t tagIndex = TagIndexOf(name.get());
    if (tagIndex >= 0)
        return ParseControl(child, tagIndex, store, parent, list);
    // A tag that nothing claims is skipped together with its content and doesn't fail the load.
    return Result::Ok;
}

// Parses at most one part of a conditional. The else tags are separators among the children, not
// containers: each ends the part before it and carries the condition for the part after it.
// Without defines the whole element is skipped, else parts included.
ResultCode MobileSkin::ParseConditional(XMLTagInterface* element, XMLTagInterface* parent, QuellarSmartArray* list)
{
    if (!defines_)
        return Result::Ok;
    const std::vector<QuellarPtr<XMLTagInterface>> children = ChildTags(element);
    Children part(children);
    QuellarPtr<QuellarUString> condition(element->GetAttribute(u"condition", -1));
    // Take the children x, else, y, else, z. The first round finds the separator at 1, and x is
    // parsed if the condition holds. Otherwise the condition of that else is taken and the part
    // becomes y, else, z, then in the next round z. Each round shortens the part, so the loop
    // ends.
    for (;;) {
        size_t elseAt = 0;
        while (elseAt < part.size() && !Is(NameOf(part[elseAt].get()).get(), u"else"))
            ++elseAt;
        if (SkinSyntax::EvaluateCondition(condition.get(), true, defines_.get()))
            return ParseList(part.first(elseAt), parent, list);
        if (elseAt == part.size())
            return Result::Ok;
        condition = QuellarPtr<QuellarUString>(part[elseAt]->GetAttribute(u"condition", -1));
        part = part.subspan(elseAt + 1);
    }
}

// Creates a font and enters it under its name in the current scope, where FindFont finds it until
// the enclosing control is finished.
ResultCode MobileSkin::ParseFont(XMLTagInterface* element)
{
    int32_t error = 0;
    QuellarPtr<QuellarUString> name;
    QuellarPtr<QuellarUString> face;
    QuellarPtr<QuellarUString> heightText;
    // The three reads share one error: the first missing attribute is reported and the later reads
    // return at once. The check below must stay ahead of the use of heightText, which is null
    // after a failure.
    ReadParameter(name, element, u"name", &error);
    ReadParameter(face, element, u"font", &error);
    ReadParameter(heightText, element, u"fontHeight", &error);
    if (error < 0)
        return error;
    // The product is taken in 64 bits so that a large height can't overflow before the division. A
    // height of 12 at scale 384 gives 4608 / 256 = 18.
    const int32_t height = static_cast<int32_t>(
        int64_t {UString::ParseInt(heightText->text(), nullptr, nullptr)} * scale_ / 256);
    const int32_t bold = GetBoolAttribute(element, u"fontBold", 0) == 1 ? 1 : 0;
    const int32_t italic = GetBoolAttribute(element, u"fontItalic", 0) == 1 ? 1 : 0;
    const QuellarUString* qualityText = element->GetAttribute(u"fontQuality", -1);
    // A missing or unknown quality falls to the middle value, 1.
    const int32_t quality = Is(qualityText, u"bit") ? 0 : Is(qualityText, u"cleartype") ? 2 : 1;

    QuellarPtr<> font;
    if (const auto text = QueryAs<CanvasTextInterface>(textCanvas_))
        text->CreateFont(font, reinterpret_cast<intptr_t>(face.get()), height, 1, bold, italic, 0, quality);
    if (!font)
        return FailElement("CantCreateFont", u"Can't create font", u": <", face.get(), u">");
    QuellarPtr<> existing;
    // Fonts of the enclosing scopes are still in the bank, so an inner scope can't redefine an
    // outer name.
    if (fonts_->Get(existing, name.get()))
        return FailElement("FontAlreadyDefined", u"Font is already defined", u": <", name.get(), u">");
    return fonts_->Set(name.get(), font.get()) < 0 ? Result::Failed : Result::Ok;
}

// An element ends in one of three ways. With use or style it places a control defined earlier;
// with a name or parameter it defines one without placing it; otherwise it builds a control and
// places it at once.
ResultCode MobileSkin::ParseControl(XMLTagInterface* element, int32_t tagIndex, bool store, XMLTagInterface* parent,
    QuellarSmartArray* list)
{
    QuellarUString* style = element->GetAttribute(u"style", -1);
    QuellarUString* use = element->GetAttribute(u"use", -1);
    if (use || style) {
        QuellarUString* reference = use ? use : style;
        // If both are given, use wins. It takes the named control itself, while style gets a clone
        // once the control is placed elsewhere. On this path only the geometry is read from the
        // element, and its content isn't parsed.
        const QuellarPtr<ControlInterface> control = NamedControl(reference, !use);
        if (!control)
            return FailElement("StyleNotDefined", u"Style isn't defined", u"< ", reference, u">");
        return PlaceControl(control.get(), element, list);
    }

    QuellarPtr<QuellarUString> name(element->GetAttribute(u"name", -1));
    // A template named cell sets the attribute cell to "cell" on the parent's element. An
    // attribute already present there, whether written in the skin or set by another template, is
    // refused.
    if (QuellarUString* parameter = element->GetAttribute(u"parameter", -1)) {
        // The parent control reads its attributes after its content, and so learns which
        // templates it holds.
        if (!parent || parent->GetAttribute(parameter) || parent->SetAttribute(parameter, parameter) < 0)
            return FailElement("ParameterAlreadyDefined", u"parameter is already defined", u"< ", parameter, u">");
        name = QuellarPtr<QuellarUString>(parameter);
    }
    const std::vector<QuellarPtr<XMLTagInterface>> content = ChildTags(element);
    QuellarPtr<ControlInterface> control;
    // The content is parsed inside BuildControl, so this control gets its name only afterwards and
    // can't be referred to from within itself.
    ResultCode result = BuildControl(control, element, tagIndex, content);
    if (result < 0)
        return result;
    // This name comes from the parameter attribute, not from the name attribute, so the control is
    // told it here.
    if (element->GetAttribute(u"parameter", -1))
        control->SetName(name.get());
    if (name)
        return DefineControl(control.get(), name.get(), store);
    return PlaceControl(control.get(), element, list);
}

// Builds a control from the inside out: first its content, then its own attributes, all within one
// scope. What the content defines is thus visible to the control while it reads its attributes,
// and gone for the tags that follow.
ResultCode MobileSkin::BuildControl(QuellarPtr<ControlInterface>& out, XMLTagInterface* element, int32_t tagIndex,
    Children content)
{
    out = Create<ControlInterface>(ControlInterface::kId, tagIndex);
    if (!out)
        return FailUntranslated(u"Can't create control< ", NameOf(element).get(), u">");
    out->SetContext(context_.get(), 0);
    // A control without content needs no scope and gets no child list.
    if (content.empty())
        return out->LoadAttributes(element, parserView());

    const int32_t colorScope = colorBank_->PushScope();
    const int32_t bitmapScope = bitmapBank_->PushScope();
    const int32_t namedScope = namedControls_->GetCheckpoint();
    const int32_t fontScope = fonts_->GetCheckpoint();
    const auto children = Create<QuellarSmartArray>();
    ResultCode result = children ? ParseList(content, element, children.get()) : Result::Failed;
    // Publishes the children for GetChildList while the control loads its attributes. The former
    // list is kept and put back, so one control never sees the children of another.
    QuellarPtr<QuellarSmartArray> outer = std::exchange(currentChildren_, children);
    if (result >= 0)
        result = out->LoadAttributes(element, parserView());
    currentChildren_ = std::move(outer);
    // The scopes are closed on failure as well. Leaving early between the checkpoints and here
    // would leak inner names into the rest of the document.
    colorBank_->PopScope(colorScope);
    bitmapBank_->PopScope(bitmapScope);
    namedControls_->TruncateTo(namedScope);
    fonts_->TruncateTo(fontScope);
    return result;
}

ResultCode MobileSkin::DefineControl(ControlInterface* control, QuellarUString* name, bool store)
{
    // Removing the name first makes the check below pass, which is how an overlay replaces a
    // control of the base skin. Otherwise a name may be defined once among all scopes still open
    // and the controls the caller handed in.
    if (overlay_)
        namedControls_->Remove(name);
    QuellarPtr<> existing;
    if (namedControls_->Get(existing, name))
        return FailElement("StyleAlreadyDefined", u"Style is already defined", u"< ", name, u">");
    if (namedControls_->Set(name, control) < 0)
        return Result::Failed;
    // The stored bank outlives both the scope and the load. The first control stored under a name
    // stays, even if an overlay defines the name again.
    if (store && !storedControls_->Get(existing, name))
        storedControls_->Set(name, control);
    return Result::Ok;
}

// Geometry is read from the element that places the control, so a control taken by use or style
// gets its position there and not from its definition. It joins the list only when that succeeds.
ResultCode MobileSkin::PlaceControl(ControlInterface* control, XMLTagInterface* element, QuellarSmartArray* list)
{
    const ResultCode result = control->LoadGeometry(element, parserView());
    if (result >= 0 && list)
        list->Add(control);
    return result;
}

// Finds a control among the open scopes; null when the name is missing or unknown. With
// cloneWhenShared, the first style reference sees a count of 2 and gets the original. Once that
// sits in a child list the count is 3, and the next reference gets a clone. An extra reference
// held during the lookup would cause needless clones.
QuellarPtr<ControlInterface> MobileSkin::NamedControl(QuellarUString* name, bool cloneWhenShared)
{
    QuellarPtr<ControlInterface> control;
    {
        QuellarPtr<> entry;
        if (!namedControls_ || !name || !namedControls_->Get(entry, name))
            return control;
        ControlInterface* found = ControlOf(entry);
        // The bank and `entry` hold two references: more means it is placed somewhere already.
        if (found && cloneWhenShared && found->GetRefCount() > 2) {
            // If cloning fails the result is null, which callers report in the same way as an
            // unknown name.
            found->Clone(control);
            return control;
        }
        control = QuellarPtr<ControlInterface>(found);
    }
    return control;
}

// Index 0 is a valid control class, so -1 stands for a tag that isn't a control.
int32_t MobileSkin::TagIndexOf(QuellarUString* name)
{
    QuellarPtr<> entry;
    if (!tagIndex_ || !name || !tagIndex_->Get(entry, name))
        return -1;
    const auto number = QueryAs<QuellarInt>(entry);
    return number ? number->Get() : -1;
}

// ---------------------------------------------------------------------------------------------
// The error protocol

void MobileSkin::Fail(int32_t* error, const char* key, const char16_t* fallback, const char16_t* opening,
    const QuellarUString* text, const char16_t* closing)
{
    // The message is recorded even when the caller passes no error to set.
    firstError_.Report(key, fallback, opening, text, closing);
    if (error)
        *error = Result::Failed;
}

// Lets a tag handler record the message and leave with one return statement.
ResultCode MobileSkin::FailElement(const char* key, const char16_t* fallback, const char16_t* opening,
    const QuellarUString* text, const char16_t* closing)
{
    Fail(nullptr, key, fallback, opening, text, closing);
    return Result::Failed;
}

ResultCode MobileSkin::FailUntranslated(const char16_t* text, const QuellarUString* subject, const char16_t* closing)
{
    QuellarUStringBuilder builder;
    builder.Insert(0, text, -1);
    if (subject)
        builder.AppendUString(subject);
    if (closing)
        builder.Insert(builder.length(), closing, -1);
    UStringPtr message;
    builder.ToUString(message);
    // SetError does nothing when the error is already negative, so it is given a fresh 0 to make
    // sure the message is taken.
    int32_t error = 0;
    SetError(message.get(), &error);
    return Result::Failed;
}

// ---------------------------------------------------------------------------------------------
// The parser view

QuellarPtr<QuellarUString>& MobileSkin::ReadParameter(QuellarPtr<QuellarUString>& out, XMLTagInterface* element,
    const char16_t* attribute, int32_t* error)
{
    // An error that is already negative makes this and most reads below return empty at once. A
    // control can therefore do a run of reads and check once at the end, with the first failure
    // kept.
    out = nullptr;
    if ((error && *error < 0) || !element || !attribute)
        return out;
    out = QuellarPtr<QuellarUString>(element->GetAttribute(attribute, -1));
    // Passing no error makes the attribute optional: its absence gives null and no message.
    if (!out && error)
        Fail(error, "UndefinedParameter", u"Undefined parameter:", u" ", Literal(attribute).get(), u"");
    return out;
}

SkinColor* MobileSkin::ReadColor(SkinColor* out, QuellarUString* text, int32_t* error)
{
    if (!out)
        return out;
    *out = SkinColor {};
    if ((error && *error < 0) || !colorBank_)
        return out;
    QuellarPtr<QuellarUString> message;
    // The bank signals failure through the message, so that is what is tested.
    colorBank_->ParseColor(out, text, &message);
    if (message) {
        firstError_.Adopt(message);
        if (error)
            *error = Result::Failed;
    }
    return out;
}

Size* MobileSkin::ParseSize(Size* out, QuellarUString* text, int32_t* error)
{
    if (!out)
        return out;
    // A failed parse may have filled in part of the size, so it is reset to zero. A missing text
    // counts as a syntax error.
    if (!text || !SkinSyntax::ParseSize(ViewOf(text), scale_, *out)) {
        *out = Size {0, 0};
        Fail(error, "SizeSyntaxError", u"Size Syntax Error", u" <", text, u">");
    }
    return out;
}

QuellarPtr<>& MobileSkin::ReadImage(QuellarPtr<>& out, QuellarUString* reference, int32_t* error, int32_t scale2)
{
    out = nullptr;
    if ((error && *error < 0) || !bitmapBank_)
        return out;
    QuellarPtr<ImageSurfaceInterface> image;
    QuellarPtr<QuellarUString> message;
    bitmapBank_->GetImage(image, reference, &message, scale2);
    if (message) {
        firstError_.Adopt(message);
        if (error)
            *error = Result::Failed;
        // With a message the output stays null, even if the bank also supplied an image.
        return out;
    }
    out = QuellarPtr<>(image.get());
    return out;
}

QuellarPtr<ControlInterface>& MobileSkin::FindStyle(QuellarPtr<ControlInterface>& out, QuellarUString* name,
    int32_t* error, uint8_t cloneWhenShared)
{
    out = nullptr;
    if (error && *error < 0)
        return out;
    // Works while the asking control loads its attributes, when the templates defined in its
    // content are still in scope.
    out = NamedControl(name, cloneWhenShared != 0);
    if (!out)
        Fail(error, "CantFindStyle", u"Can't find style", u": ", name, u"");
    return out;
}

ControlAnchor* MobileSkin::ParsePosition(ControlAnchor* out, QuellarUString* text, int32_t* error, int32_t scale2)
{
    if (!out)
        return out;
    *out = ControlAnchor {0, 0, 0, 0};
    if (error && *error < 0)
        return out;
    // The scale comes from the caller's mode together with the skin's scale. As with sizes, a
    // failed parse is reset to zeros.
    if (!text || !SkinSyntax::ParsePosition(ViewOf(text), SkinSyntax::ScaleForMode(scale2, scale_), *out)) {
        *out = ControlAnchor {0, 0, 0, 0};
        Fail(error, "CantParsePosition", u"Can't parse position", u" <", text, u">");
    }
    return out;
}

QuellarPtr<>& MobileSkin::FindFont(QuellarPtr<>& out, QuellarUString* name, int32_t* error)
{
    out = nullptr;
    if (error && *error < 0)
        return out;
    // A null name isn't looked up but ends in the same error as an unknown one.
    if (fonts_ && name)
        fonts_->Get(out, name);
    if (!out)
        Fail(error, "CantFindFont", u"Can't find font", u": ", name, u"");
    return out;
}

QuellarPtr<CanvasTextInterface>& MobileSkin::GetTextCanvas(QuellarPtr<CanvasTextInterface>& out)
{
    out = QueryAs<CanvasTextInterface>(textCanvas_);
    return out;
}

// Takes a message from a control. A failure already noted in the caller's error wins, and the new
// message is then dropped.
void MobileSkin::SetError(QuellarUString* message, int32_t* error)
{
    if (error && *error < 0)
        return;
    firstError_.Replace(QuellarPtr<QuellarUString>(message));
    if (error)
        *error = Result::Failed;
}

int32_t MobileSkin::ReadScaledInt(XMLTagInterface* element, const char16_t* attribute, int32_t defaultValue,
    int32_t* error, uint8_t scaled)
{
    QuellarPtr<QuellarUString> text;
    ReadParameter(text, element, attribute, error);
    // The default is returned as given and never scaled, so callers pass it in final units.
    if (!text)
        return defaultValue;
    int32_t value = 0;
    // Text that isn't a number sets the error but records no message.
    if (!SkinSyntax::ParseNumber(ViewOf(text.get()), value)) {
        if (error)
            *error = Result::Failed;
        return defaultValue;
    }
    return scaled ? SkinSyntax::Scale(value, scale_) : value;
}

int32_t MobileSkin::ReadCondition(XMLTagInterface* element, const char16_t* attribute, int32_t defaultValue,
    int32_t* error)
{
    const QuellarUString* text = (error && *error < 0) || !element || !attribute
        ? nullptr
        : element->GetAttribute(attribute, -1);
    if (!text)
        return defaultValue;
    // The answer depends on the defines, which are held only during a load. This method never sets
    // the error.
    return SkinSyntax::EvaluateCondition(text, true, defines_.get()) ? 1 : 0;
}

int32_t MobileSkin::ReadPercent(XMLTagInterface* element, const char16_t* attribute, int32_t defaultValue,
    int32_t* error)
{
    if ((error && *error < 0) || !element || !attribute)
        return defaultValue;
    QuellarUString* text = element->GetAttribute(attribute, -1);
    if (!text || !colorBank_)
        return defaultValue;
    QuellarPtr<QuellarUString> message;
    const int32_t value = colorBank_->ParsePercent(text, &message);
    firstError_.Adopt(message);
    return value;
}

int32_t MobileSkin::GetScale()
{
    ObjectLock hold(lock());
    return scale_;
}

QuellarPtr<QuellarUString>& MobileSkin::ExpandParameters(QuellarPtr<QuellarUString>& out, QuellarUString* text,
    intptr_t dollarForm)
{
    return SkinSyntax::ExpandParameters(out, text, dollarForm != 0, defines_.get());
}

// Gives the child array itself, not a copy. It belongs to the control that is loading its
// attributes at that moment.
QuellarPtr<QuellarSmartArray>& MobileSkin::GetChildList(QuellarPtr<QuellarSmartArray>& out)
{
    out = currentChildren_;
    return out;
}

// ---------------------------------------------------------------------------------------------
// The getters

template<class T>
QuellarPtr<T>& MobileSkin::CopyLocked(QuellarPtr<T>& out, const QuellarPtr<T>& field)
{
    // The output is emptied before the lock is taken, so releasing what it held can't run foreign
    // code under the lock. The copy adds a reference, which keeps the object alive if a later load
    // replaces the field.
    out = nullptr;
    ObjectLock hold(lock());
    out = field;
    return out;
}

QuellarPtr<ImageSurfaceInterface>& MobileSkin::GetStoredImage(QuellarPtr<ImageSurfaceInterface>& out,
    const char16_t* name)
{
    out = nullptr;
    UStringPtr reference;
    if (storedImages_ && name && UString::FromLiteral(reference, name))
        storedImages_->GetImage(out, reference.get(), nullptr, 0);
    return out;
}

QuellarPtr<BankInterface>& MobileSkin::GetStoredControls(QuellarPtr<BankInterface>& out)
{
    // Hands out the bank itself. The next load makes a new one instead of emptying it, so a caller
    // holding this one keeps the old set.
    out = storedControls_;
    return out;
}

ResultCode MobileSkin::SetStoredImage(const char16_t* name, ImageSurfaceInterface* image)
{
    UStringPtr reference;
    // Creates the bank when there is none yet, so images can be set before the first load, which
    // then keeps them.
    if (!name || !UString::FromLiteral(reference, name) || !CreateIfEmpty(storedImages_))
        return Result::Failed;
    return storedImages_->Replace(reference.get(), image);
}

QuellarPtr<>& MobileSkin::GetMainPanel(QuellarPtr<>& out)
{
    return CopyLocked(out, mainPanel_);
}

QuellarPtr<ControlInterface>& MobileSkin::GetStoredControl(QuellarPtr<ControlInterface>& out, const char16_t* name)
{
    out = nullptr;
    QuellarPtr<> entry;
    UStringPtr key;
    if (storedControls_ && name && UString::FromLiteral(key, name))
        storedControls_->Get(entry, key.get());
    // Gives the stored control itself and not a clone, so all callers share one instance.
    out = QuellarPtr<ControlInterface>(ControlOf(entry));
    return out;
}

QuellarPtr<>& MobileSkin::GetMainBrowser(QuellarPtr<>& out)
{
    return CopyLocked(out, mainBrowser_);
}

QuellarPtr<>& MobileSkin::GetMainBrowserPages(QuellarPtr<>& out)
{
    return CopyLocked(out, mainBrowserPages_);
}

QuellarPtr<ControlInterface>& MobileSkin::GetContextMenu(QuellarPtr<ControlInterface>& out)
{
    return CopyLocked(out, contextMenu_);
}

QuellarPtr<ControlInterface>& MobileSkin::GetSortMenu(QuellarPtr<ControlInterface>& out)
{
    return CopyLocked(out, sortMenu_);
}

QuellarPtr<ControlInterface>& MobileSkin::GetTreeMenu(QuellarPtr<ControlInterface>& out)
{
    return CopyLocked(out, treeMenu_);
}

QuellarPtr<QuellarUString>& MobileSkin::GetSkinName(QuellarPtr<QuellarUString>& out)
{
    return CopyLocked(out, skinName_);
}

QuellarPtr<QuellarUString>& MobileSkin::GetSkinVersion(QuellarPtr<QuellarUString>& out)
{
    return CopyLocked(out, skinVersion_);
}

} // namespace quellar
