/*
 * Runs the playback page inside a started application and gives tests the means to feed it events
 * and to read what reached the host. A test calls StartWith() first, which builds the skin, the
 * model and the channels, then Play(), and only then uses page() or player(). Controller events
 * are made with Opened() or Status() under an open's token and sent with Deliver(). The checks in
 * StartWith() and Play() end only the helper that fails, so the test body goes on unless it looks
 * for a fatal failure itself.
 */
#pragma once

// The application with the playback page over a content model of a few channels, each playing
// "http://127.0.0.1/<id>", and a controller that records what the page asks of it.

#include "tests/tvclient/AppFixture.h"
#include "tests/tvclient/FakePlayer.h"
#include "tests/tvclient/FakeSkin.h"
#include "tests/tvclient/ModelFakes.h"

#include "kernel/value/BoxedValues.h"
#include "mediaproc/MediaprocClasses.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/pages/PlaybackPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace quellar::testing {

class PlaybackFixture : public AppFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        AppFixture::BeforeInitialize(registry);
        // The real classes go in before the replacements, so that for each replaced id the fake is
        // the one set last.
        RegisterMediaprocClasses(registry);
        registry.Replace(MobileSkinSettingsInterface::kId, 0, &MakeObject<FakeSkinSettings>);
        // Read while the application initializes, so a test that wants the real controller must
        // clear the flag before that.
        if (fakePlayer_)
            registry.Replace(QuellarMobilePlayInterface::kId, 0, &MakeObject<FakePlayer>);
        registry.Replace(BrowserThumbLoaderInterface::kId, 0, &MakeObject<FakeThumbLoader>);
    }
    void SetUp() override
    {
        AppFixture::SetUp();
        // These records and the skin are static and would otherwise carry over from the test
        // before. The skin must exist before StartWith(), which adds the video window to it.
        FakePlayer::made = 0;
        FakeSkinSettings::Recorded() = {};
        FakeSkinSettings::Skin() = QuellarPtr<FakeSkin>(new FakeSkin);
        WriteAppFile("skin/skin.xml", kSkin);
    }
    void TearDown() override
    {
        channels_.clear();
        catalogue_ = nullptr;
        // The model is cut off from the application while both are still alive, since others may
        // hold the model after `model_` lets go. It is null when a test never got as far as making
        // one.
        if (model_)
            TVBrowserModel::Of(model_.get())->SetApplication(nullptr);
        model_ = nullptr;
        StopApp();
        // The skin goes only after the application has stopped using it.
        FakeSkinSettings::Skin() = nullptr;
        AppFixture::TearDown();
    }

    // The application with a video window of `video` in its skin and a model holding the
    // channels, each playing "http://127.0.0.1/<id>".
    void StartWith(const Rect& video, std::initializer_list<const char16_t*> ids = {u"A", u"B", u"C"})
    {
        // The window is added and named before Start(), so the skin already has it when the
        // application loads.
        TargetElement& window = FakeSkinSettings::Skin()->AddChild(video);
        window.controlView()->SetName(MakeUString(u"main-video-window").get());
        ASSERT_EQ(Start(), 0);
        DeliverSkinLoaded();
        app->SwitchScreen(TVScreen::List, 0, 1);

        model_ = TVBrowserModel::Make(TVBrowserModel::kTVMode);
        TVBrowserModel* model = TVBrowserModel::Of(model_.get());
        // Read right after Make(), so that the newest loader is the one belonging to this model
        // and not one made during the start.
        FakeThumbLoader* loader = FakeThumbLoader::last;
        ASSERT_NE(loader, nullptr);
        model->SetApplication(app);
        catalogue_ = QuellarPtr<FakeModelLocation>(new FakeModelLocation(u"tv", u"Channels", 4));
        model->SetLocation(catalogue_.get());
        auto rows = Create<QuellarSmartArray>();
        for (const char16_t* id : ids) {
            QuellarPtr<FakeModelLocation> channel(new FakeModelLocation(id));
            channel->clickAction = 2;
            channel->playUrl = u"http://127.0.0.1/" + std::u16string(id);
            auto row = Create<BrowserItemInterface>();
            row->SetLocation(channel->mainView());
            rows->Add(row.get());
            channels_.push_back(channel);
        }
        // The request comes before the reply, and the token is read after it, so the list carries
        // the loader's current token. The result 0 confirms that the model took the rows; without
        // them there are no channels to move between.
        model->RequestSublocations(true);
        QuellarPtr<MediaEventInterface> listed;
        app->eventFactory()->FilesListed(listed, rows.get());
        ASSERT_EQ(model_->HandleEvent(WithToken(listed.get(), loader->tokens[1]).get()), 0);
    }

    // Plays channel `index` as a list page does.
    void Play(size_t index = 0)
    {
        // The index follows the order of the ids given to StartWith(): with the default list,
        // Play(1) plays B. It is not range-checked.
        ASSERT_EQ(app->PlayLocation(channels_[index]->mainView(), nullptr, model_.get(), 0), 0);
        ASSERT_EQ(app->currentScreen(), TVScreen::Playback);
    }

    PlaybackPage& page()
    {
        QuellarPtr<TVPageView> view = app->ScreenView(TVScreen::Playback);
        // The cast is unchecked and relies on the playback screen holding the real page. The
        // reference outlives `view`, so it is good only while the application keeps that page.
        return *static_cast<PlaybackPage*>(view.get());
    }
    // Needs a fake player to have been made, so it is not for tests that clear `fakePlayer_`.
    FakePlayer& player() { return *FakePlayer::last; }

    static QuellarPtr<MediaEventInterface> WithToken(MediaEventInterface* event, int32_t token)
    {
        // The token travels as a boxed integer in a clone, and the event passed in keeps its own
        // parameter.
        auto boxed = Create<QuellarInt>();
        boxed->Set(token);
        QuellarPtr<MediaEventInterface> withToken;
        return event->CloneWithParam(withToken, boxed.get());
    }
    // The controller's events carry the token of the open they belong to.
    QuellarPtr<MediaEventInterface> Opened(int32_t token)
    {
        QuellarPtr<MediaEventInterface> event;
        return WithToken(app->eventFactory()->SourceOpened(event).get(), token);
    }
    // The token of the latest open; there must have been at least one. Save it before playing
    // another channel to build a late event of the earlier open.
    int32_t OpenToken() { return player().opens.back().token; }
    QuellarPtr<MediaEventInterface> Status(int32_t token)
    {
        QuellarPtr<MediaEventInterface> event;
        return WithToken(app->eventFactory()->ProgressTick(event).get(), token);
    }
    // Goes in through the application, so its own handling and routing to the page are exercised
    // too.
    void Deliver(MediaEventInterface* event) { app->HandleEvent(event); }
    // A short press of a key, as the host sends it.
    void Key(int32_t code)
    {
        app->OnEvent(code, Pressed(true).get(), 0);
        app->OnEvent(code, Pressed(false).get(), 0);
    }
    int Commands(int32_t code)
    {
        const std::vector<int32_t> codes = host->delegate->Commands();
        return static_cast<int>(std::count(codes.begin(), codes.end(), code));
    }
    QuellarPtr<QuellarSmartArray> Payload(int32_t code)
    {
        const QuellarPtr<> event = host->delegate->WaitForCommand(code);
        // A plain pointer borrowed from `event`, which must stay in scope until the payload is
        // taken. The payload has its own reference and may outlive both.
        auto* command = static_cast<MediaObjectCodeEventInterface*>(event->QueryInterface(430));
        QuellarPtr<> payload;
        command->GetPayload(payload);
        return QueryAs<QuellarSmartArray>(payload);
    }
    int MessageBoxes(std::u16string_view caption)
    {
        const std::vector<std::u16string> lines = Logged();
        // The closing quote is part of the prefix, so "Error" does not also count a box captioned
        // "Error 5". Whatever follows the caption is ignored.
        const std::u16string start = u"Message box \"" + std::u16string(caption) + u"\"";
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [&](const std::u16string& line) { return line.starts_with(start); }));
    }

    // Cleared by a test that plays through the real controller.
    bool fakePlayer_ = true;
    // Held as an event sink, which is how loader replies reach it; TVBrowserModel::Of() gets the
    // model itself back.
    QuellarPtr<EventSinkInterface> model_;
    // The location whose children the channels are.
    QuellarPtr<FakeModelLocation> catalogue_;
    // In the order of the model's rows, so an index here and a row there mean the same channel.
    std::vector<QuellarPtr<FakeModelLocation>> channels_;
};

} // namespace quellar::testing
