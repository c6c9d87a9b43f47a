#pragma once

// A services object with the TV client's classes, the network and the device fakes, and a fake
// content model that records what a location posts and keeps the values it sets.

#include "kernel/module/ClassRegistry.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "media/MediaClasses.h"
#include "media/events/MediaEventInterfaces.h"
#include "net/NetClasses.h"
#include "services/settings/ModuleSettingsInterface.h"
#include "tests/platform/DataFolderFixture.h"
#include "tests/support/ScopedVariable.h"
#include "tests/tvclient/DeviceFakes.h"
#include "tvclient/TvclientClasses.h"
#include "tvclient/catalogue/ContentLocationTV.h"
#include "tvclient/service/ServiceInterfaces.h"
#include "ui/interfaces/ContentLocationInterface.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quellar::testing {

class FakeLocationHost final
    : public ObjectBase
    , public LocationHostInterface {
public:
    struct Posted {
        int32_t code;
        std::u16string payload;
        bool nullPayload;
        QuellarPtr<> token;
    };

    FakeLocationHost()
        : LocationHostInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == LocationHostInterface::kId || id == kAnyInterfaceId ? static_cast<LocationHostInterface*>(this)
                                                                          : nullptr;
    }

    ResultCode PostEvent(InterfaceView* event, InterfaceView*) override
    {
        const auto media = QueryAs<MediaEventInterface>(event);
        if (!media || media->GetType() != 430)
            return 0;
        auto* command = static_cast<MediaObjectCodeEventInterface*>(media.get());
        QuellarPtr<> payload;
        command->GetPayload(payload);
        const auto text = QueryAs<QuellarUString>(payload);
        QuellarPtr<> token;
        command->GetParam(token);
        std::lock_guard guard(mutex_);
        posted_.push_back({ command->GetCode(), std::u16string(TextOf(text.get())), !payload, token });
        return 0;
    }
    QuellarPtr<>& GetThumbGenerator(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<ImageSurfaceInterface>& GetStockImage(QuellarPtr<ImageSurfaceInterface>& out, int32_t which,
        ImageSurfaceInterface*) override
    {
        std::lock_guard guard(mutex_);
        stockAsked_.push_back(which);
        return out = nullptr;
    }
    QuellarPtr<ImageSurfaceInterface>& GetNamedImage(QuellarPtr<ImageSurfaceInterface>& out, const char16_t*) override
    {
        return out = nullptr;
    }
    QuellarPtr<ImageSurfaceInterface>& FilterPicture(QuellarPtr<ImageSurfaceInterface>& out,
        ImageSurfaceInterface* picture) override
    {
        return out = QuellarPtr<ImageSurfaceInterface>(picture);
    }
    QuellarPtr<>& Reserved7(QuellarPtr<>& out) override { return out = nullptr; }
    ResultCode SetTextValue(QuellarUString* name, QuellarUString* text) override { return SetValue(name, text); }
    ResultCode SetValue(QuellarUString* name, InterfaceView* value) override
    {
        std::lock_guard guard(mutex_);
        values_[std::u16string(TextOf(name))] = QuellarPtr<>(value);
        return 0;
    }
    QuellarPtr<>& GetValue(QuellarPtr<>& out, QuellarUString* name) override
    {
        std::lock_guard guard(mutex_);
        const auto found = values_.find(std::u16string(TextOf(name)));
        return out = found == values_.end() ? nullptr : found->second;
    }

    // The text of a value; "<none>" when unset, "<null>" for a null or non-text value.
    std::u16string Text(std::u16string_view name)
    {
        std::lock_guard guard(mutex_);
        const auto found = values_.find(std::u16string(name));
        if (found == values_.end())
            return u"<none>";
        const auto text = QueryAs<QuellarUString>(found->second);
        return text ? std::u16string(TextOf(text.get())) : u"<null>";
    }
    QuellarPtr<> Value(std::u16string_view name)
    {
        std::lock_guard guard(mutex_);
        const auto found = values_.find(std::u16string(name));
        return found == values_.end() ? nullptr : found->second;
    }
    std::vector<Posted> posted()
    {
        std::lock_guard guard(mutex_);
        return posted_;
    }
    std::vector<int32_t> stockAsked()
    {
        std::lock_guard guard(mutex_);
        return stockAsked_;
    }

private:
    std::mutex mutex_;
    std::map<std::u16string, QuellarPtr<>> values_;
    std::vector<Posted> posted_;
    std::vector<int32_t> stockAsked_;
};

class CatalogueFixture : public DataFolderFixture {
protected:
    CatalogueFixture() { Facts() = DeviceFacts {}; }

    void BeforeInitialize(ClassRegistry& registry) override
    {
        DataFolderFixture::BeforeInitialize(registry);
        RegisterMediaClasses(registry);
        RegisterNetClasses(registry);
        RegisterTvclientClasses(registry);
        registry.Replace(SystemInfoInterface::kId, 0, &MakeObject<FakeSystemInfo>);
        registry.Replace(SingleMonitorInterface::kId, 0, &MakeObject<FakeMonitor>);
    }

    void SetUp() override
    {
        DataFolderFixture::SetUp();
        host = QuellarPtr<FakeLocationHost>(new FakeLocationHost);
    }
    void TearDown() override
    {
        host = nullptr;
        DataFolderFixture::TearDown();
    }

    // A service location of the class factory: 0 the playlist, 1 the catalogue service.
    static QuellarPtr<ContentLocationTVBase> Service(int32_t index)
    {
        const auto location = Create<ContentLocationInterface>(ContentLocationInterface::kId, index);
        return QuellarPtr<ContentLocationTVBase>(static_cast<ContentLocationTVBase*>(location.get()));
    }

    // The document of a text, or null when it does not parse.
    static QuellarPtr<XMLTagInterface> Document(std::string_view text);

    // The texts of an enumerator's locations by the given slot.
    template<class Read>
    static std::vector<std::u16string> Each(EnumeratorInterface* children, Read read)
    {
        std::vector<std::u16string> texts;
        while (children && children->MoveNext()) {
            InterfaceView* current = nullptr;
            const auto location = QueryAs<ContentLocationInterface>(children->Current(current));
            UStringPtr text;
            if (location)
                read(*location, text);
            texts.emplace_back(text ? TextOf(text.get()) : u"<null>");
        }
        return texts;
    }
    static std::vector<std::u16string> Names(EnumeratorInterface* children)
    {
        return Each(children, [](ContentLocationInterface& location, UStringPtr& text) { location.GetName(text); });
    }
    static std::vector<QuellarPtr<ContentLocationInterface>> Locations(QuellarSmartArray* list)
    {
        std::vector<QuellarPtr<ContentLocationInterface>> locations;
        for (int32_t i = 0; list && i < list->Count(); ++i) {
            QuellarPtr<> entry;
            locations.push_back(QueryAs<ContentLocationInterface>(list->GetAt(entry, i)));
        }
        return locations;
    }

    // Logged lines that begin with one of the prefixes, in order.
    std::vector<std::u16string> LoggedWith(std::initializer_list<std::u16string_view> prefixes)
    {
        std::vector<std::u16string> lines;
        for (const std::u16string& line : Logged()) {
            for (const std::u16string_view prefix : prefixes) {
                if (line.find(prefix) != std::u16string::npos) {
                    lines.push_back(line.substr(line.find(prefix)));
                    break;
                }
            }
        }
        return lines;
    }

    QuellarPtr<FakeLocationHost> host;
};

inline QuellarPtr<XMLTagInterface> CatalogueFixture::Document(std::string_view text)
{
    auto buffer = Create<DataBufferInterface>();
    auto document = Create<XMLTagInterface>();
    if (!buffer || !document)
        return nullptr;
    buffer->CopyIn(text.data(), static_cast<int32_t>(text.size()));
    return document->Load(buffer.get(), nullptr) < 0 ? nullptr : document;
}

} // namespace quellar::testing
