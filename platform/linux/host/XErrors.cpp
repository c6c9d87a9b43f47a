#include "platform/linux/host/XErrors.h"

#include "kernel/log/KernelLog.h"
#include "kernel/text/CodePage.h"
#include "platform/linux/system/DynamicLibrary.h"

#include <X11/Xlib.h>

#include <string>

namespace quellar::host {

namespace {

// Xlib's soname since X11R6.
constexpr const char* kXlibSoname = "libX11.so.6";

// Runs on whichever thread read the error; logs, and lets the request's caller go on.
int LogXError(Display*, XErrorEvent* error)
{
    const std::string line = "X error " + std::to_string(error->error_code) + " on request "
        + std::to_string(error->request_code) + "." + std::to_string(error->minor_code) + " for resource "
        + std::to_string(error->resourceid) + ": ignored";
    LogLine(DecodeUtf8(line).c_str());
    return 0;
}

} // namespace

void KeepXErrorsFromEndingTheProcess()
{
    const DynamicLibrary xlib = DynamicLibrary::LoadDependency(kXlibSoname);
    XErrorHandler (*setErrorHandler)(XErrorHandler) = nullptr;
    if (xlib.Bind("XSetErrorHandler", setErrorHandler))
        setErrorHandler(LogXError);
}

} // namespace quellar::host
