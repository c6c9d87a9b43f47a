/*
 * Lets an owner object hand out two COM interfaces whose own operations do no work. Each stub
 * sends its three IUnknown calls to the owner, so it has no reference count or lifetime of its
 * own, and answers the rest with a fixed code. The two classes differ only in the interface they
 * fill in.
 */
#pragma once

#include "platform/linux/dshow/GraphInterfaces.h"

namespace quellar::dshow {

// Overlay views a filter or pin answers though it draws no overlay: every operation answers
// E_NOTIMPL, and the references are the owner's.
class OverlayStub final : public IOverlay {
public:
    // The owner is kept as a plain pointer and gains no reference here, so the stub must not be
    // used after the owner is gone.
    explicit OverlayStub(IUnknown* owner)
        : owner_(owner)
    {
    }

    // Asking the owner keeps COM identity: IUnknown queried through the stub is the same pointer
    // as IUnknown queried from the owner.
    HRESULT QueryInterface(const Guid& iid, void** out) override { return owner_->QueryInterface(iid, out); }
    uint32_t AddRef() override { return owner_->AddRef(); }
    // This may drop the owner's last reference, so a caller must not touch the stub after its
    // final Release.
    uint32_t Release() override { return owner_->Release(); }

    // Out parameters are left unwritten here and in the getters below, so a caller has to test the
    // result before reading them.
    HRESULT GetDefaultColorKey(void*) override { return Hr::NotImpl; }
    HRESULT GetColorKey(void*) override { return Hr::NotImpl; }
    HRESULT SetColorKey(void*) override { return Hr::NotImpl; }
    HRESULT GetWindowHandle(void**) override { return Hr::NotImpl; }
    HRESULT GetClipList(void*, void*, void**) override { return Hr::NotImpl; }
    HRESULT GetVideoPosition(void*, void*) override { return Hr::NotImpl; }
    HRESULT Advise(void*, uint32_t) override { return Hr::NotImpl; }
    HRESULT Unadvise() override { return Hr::NotImpl; }
    HRESULT GetPalette(uint32_t*, void**) override { return Hr::NotImpl; }
    HRESULT SetPalette(uint32_t, void*) override { return Hr::NotImpl; }

private:
    IUnknown* const owner_;
};

class MixerPinConfigStub final : public IMixerPinConfig {
public:
    explicit MixerPinConfigStub(IUnknown* owner)
        : owner_(owner)
    {
    }

    HRESULT QueryInterface(const Guid& iid, void** out) override { return owner_->QueryInterface(iid, out); }
    uint32_t AddRef() override { return owner_->AddRef(); }
    uint32_t Release() override { return owner_->Release(); }

    // Arguments are not looked at, so even null pointers or out-of-range values get the same
    // answer.
    HRESULT SetRelativePosition(uint32_t, uint32_t, uint32_t, uint32_t) override { return Hr::NotImpl; }
    HRESULT GetRelativePosition(uint32_t*, uint32_t*, uint32_t*, uint32_t*) override { return Hr::NotImpl; }
    HRESULT SetZOrder(uint32_t) override { return Hr::NotImpl; }
    HRESULT GetZOrder(uint32_t*) override { return Hr::NotImpl; }
    HRESULT SetColorKey(void*) override { return Hr::NotImpl; }
    HRESULT GetColorKey(void*, uint32_t*) override { return Hr::NotImpl; }
    HRESULT SetBlendingParameter(uint32_t) override { return Hr::NotImpl; }
    HRESULT GetBlendingParameter(uint32_t*) override { return Hr::NotImpl; }
    HRESULT SetAspectRatioMode(uint32_t) override { return Hr::NotImpl; }
    HRESULT GetAspectRatioMode(uint32_t*) override { return Hr::NotImpl; }
    HRESULT SetStreamTransparent(bool) override { return Hr::NotImpl; }
    HRESULT GetStreamTransparent(bool*) override { return Hr::NotImpl; }

private:
    IUnknown* const owner_;
};

} // namespace quellar::dshow
