#pragma once

// One services object for a fuzzing process, with every library's classes registered, made at
// the first input and kept for the life of the process: the entry points run for thousands of
// inputs, and tearing the object down between them would only measure start-up.

#include "codecs/CodecsClasses.h"
#include "controls/ControlsClasses.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/stream/DataBufferInterface.h"
#include "media/MediaClasses.h"
#include "mediaproc/MediaprocClasses.h"
#include "net/NetClasses.h"
#include "platform/linux/PlatformClasses.h"
#include "services/ServicesClasses.h"
#include "services/xml/XMLInterfaces.h"
#include "tvclient/TvclientClasses.h"
#include "ui/UiClasses.h"

namespace quellar::fuzzing {

inline QuellarServices& EnsureServices()
{
    static QuellarServices* const services = [] {
        static const struct {
            void* window = nullptr;
            void* instance = nullptr;
            void* frame = nullptr;
        } startupRecord;
        auto* made = new QuellarServices(&startupRecord, size_t { 0 });
        SetProcessServices(made);
        ClassRegistry& registry = made->classRegistry();
        RegisterServicesClasses(registry);
        RegisterPlatformClasses(registry);
        RegisterCodecsClasses(registry);
        RegisterNetClasses(registry);
        RegisterMediaClasses(registry);
        RegisterMediaprocClasses(registry);
        RegisterUiClasses(registry);
        RegisterControlsClasses(registry);
        RegisterTvclientClasses(registry);
        made->Initialize(0);
        return made;
    }();
    return *services;
}

// The element the XML reader makes of the bytes, whatever it could read of them (a failed read
// keeps what came before the fault); null only when the objects cannot be made.
inline QuellarPtr<XMLTagInterface> ReadDocument(const uint8_t* data, size_t size)
{
    const auto source = Create<DataBufferInterface>();
    auto document = Create<XMLTagInterface>();
    if (!source || !document)
        return nullptr;
    if (size > 0)
        source->CopyIn(data, static_cast<int32_t>(size));
    QuellarPtr<QuellarUString> error;
    document->Load(source.get(), &error);
    return document;
}

} // namespace quellar::fuzzing
