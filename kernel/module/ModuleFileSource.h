#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/module/DllManagerInterfaces.h"
#include "kernel/module/ModuleManagerJoin.h"
#include "kernel/object/ObjectBase.h"

namespace quellar {

class QuellarServices;

// Interface 50: finds the plug-in modules of a folder and joins their classes.
class ModuleFileSourceInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 50;

    // Scans `folder` (null: the file system's application folder) for libraries named "*.dll" or
    // "*.dylib", loads each through `manager`, and adds the module factory of each that exports
    // the two plug-in entries to `join`. Always 0.
    virtual ResultCode LoadModules(const QuellarUString* folder, ModuleJoinInterface* join, DllManagerInterface* manager,
        FileSystemInterface* fileSystem) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ModuleFileSourceInterface() = default;
};

// Keeps every accepted library loaded until it is released, which the services do only after
// every object the plug-ins made is gone.
class ModuleFileSource final
    : public LockableObjectBase
    , public ModuleFileSourceInterface {
public:
    explicit ModuleFileSource(QuellarServices& services);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode LoadModules(const QuellarUString* folder, ModuleJoinInterface* join, DllManagerInterface* manager,
        FileSystemInterface* fileSystem) override;

private:
    void ScanFolder(const QuellarUString* folder, ModuleJoinInterface* join, DllManagerInterface* manager,
        FileSystemInterface* fileSystem);
    void Accept(LoadedModuleInterface& module, ModuleJoinInterface* join);

    QuellarServices& services_;
    QuellarPtr<QuellarSmartArray> loaded_;
};

} // namespace quellar
