#pragma once

#include "media/MediaClasses.h"
#include "media/types/MediaTypeInterfaces.h"
#include "platform/linux/sound/WaveOutRenderer.h"
#include "platform/linux/testing/ScriptedWaveDevice.h"
#include "tests/platform/DataFolderFixture.h"

#include <algorithm>

namespace quellar::testing {

// Services with the media classes (the renderer reads formats through them), a logger that
// keeps its lines, and a renderer on a scripted wave device.
class WaveOutFixture : public DataFolderFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        DataFolderFixture::BeforeInitialize(registry);
        RegisterMediaClasses(registry);
    }

    static QuellarPtr<MediaFormatInterface> AudioType(uint32_t rate, uint32_t channels, uint32_t bits = 16,
        uint32_t blockAlign = 0)
    {
        AudioFormatRecord record {};
        record.samplesPerSec = rate;
        record.channels = channels;
        record.bitsPerSample = bits;
        record.blockAlign = blockAlign;
        QuellarPtr<AudioFormatInterface> format;
        Create<MediaTypeConstructorInterface>()->NewAudioFormat(format, &record);
        return QueryAs<MediaFormatInterface>(format);
    }

    // One reference to a new renderer, with the class's own operations at hand.
    class RendererRef {
    public:
        explicit RendererRef(WaveDevice& device)
            : renderer_(new WaveOutRenderer(&device))
            , held_(static_cast<WaveOutRendererInterface*>(renderer_))
        {
        }
        WaveOutRenderer* operator->() const { return renderer_; }
        WaveOutRenderer& operator*() const { return *renderer_; }
        void Reset() { held_ = nullptr; }

    private:
        WaveOutRenderer* renderer_;
        QuellarPtr<WaveOutRendererInterface> held_;
    };

    bool LoggedLine(std::u16string_view text)
    {
        const auto lines = Logged();
        return std::any_of(lines.begin(), lines.end(),
            [&](const std::u16string& line) { return line.find(text) != std::u16string::npos; });
    }

    ScriptedWaveDevice device_;
};

} // namespace quellar::testing
