#pragma once

#include "kernel/compiler/DynamicCodeInterfaces.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/module/DllManagerInterfaces.h"
#include "kernel/stream/StreamInterfaces.h"

#include <cstdint>

namespace quellar {

// A 32-bit PE image mapped into memory of its own: headers, sections, base relocations and
// imports. Every offset, size and address read from the file is checked against the file's
// reads and the image before it is used, so a damaged or hostile file fails the load instead of
// writing outside the image.
//
// The images are 32-bit (PE32) ARM or x86 code, which this 64-bit host cannot run: an ordinary
// load checks the file's machine and format against the host and fails before mapping, so the
// caller falls back to the system loader. A map-only load (only tests ask for one) maps the image
// all the same; nothing ever calls into it.
class PEImage {
public:
    PEImage() = default;
    PEImage(const PEImage&) = delete;
    PEImage& operator=(const PEImage&) = delete;

    // Maps the image read from `file`, resolving its imports through `resolver`; 0, or -1 with
    // nothing kept when any step fails.
    ResultCode Load(RandomReadStreamInterface& file, DllManagerInterface* resolver, bool mapOnly);

    // The address of a named export (case-sensitive), or 0; also 0 for a forwarded export, which
    // is not followed, and for an address outside the image.
    uintptr_t FindExport(const char* name) const;

    bool loaded() const { return base_ != nullptr; }
    uintptr_t base() const { return reinterpret_cast<uintptr_t>(base_); }
    uint32_t size() const { return size_; }

private:
    // Whether [rva, rva + count) lies inside the image.
    bool Contains(uint64_t rva, uint64_t count) const { return rva <= size_ && count <= size_ - rva; }
    uint32_t Word(uint32_t rva) const;
    // The length of the 0-terminated text at rva, or -1 when it runs past the image.
    int64_t TextLength(uint32_t rva) const;

    QuellarPtr<QuellarDynamicHost> memory_;
    QuellarPtr<QuellarSmartArray> imports_;
    uint8_t* base_ = nullptr;
    uint32_t size_ = 0;
    uint32_t ntOffset_ = 0; // checked at load: the NT headers lie inside the image
};

} // namespace quellar
