/*
 * Registers the fake OSD classes and a recording receiver class on top of the media fixture, then
 * gives a test one receiver of its own. The raw receiver pointer is for looking at the records,
 * while receiverView keeps the object alive.
 */
#pragma once

#include "tests/media/FakeOSD.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/TestModule.h"

namespace quellar::testing {

// The media fixture with the fake OSD objects and the destination allocator as classes.
class FilterFixture : public MediaFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaFixture::BeforeInitialize(registry);
        // The fakes keep static state, so it is cleared before a test can make new ones.
        FakeSoftwareOSD::Reset();
        FakeHardwareOSD::Reset();
        QuellarPtr<TestModule> module(new TestModule);
        module->Add(OSDFilterInterface::kId, FakeSoftwareOSD::Make);
        module->Add(653, FakeHardwareOSD::Make);
        module->Add(MediaInterfaceIds::DestMediaAllocator, RecordingReceiver::Make);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }

    void SetUp() override
    {
        MediaFixture::SetUp();
        receiver = new RecordingReceiver(false);
        receiverView = QuellarPtr<MediaReceiverExInterface>(receiver);
    }

    void TearDown() override
    {
        receiverView = nullptr;
        MediaFixture::TearDown();
    }

    RecordingReceiver* receiver = nullptr;
    QuellarPtr<MediaReceiverExInterface> receiverView;
};

} // namespace quellar::testing
