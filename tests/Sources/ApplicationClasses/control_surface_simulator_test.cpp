// The control-surface simulator: the commands its controls send, what it
// answers as a surface, and a mute button that mutes a strip of a real
// console in what the device plays.

#include "support/AuxWindowsTestSupport.h"

#include "Sources/ApplicationClasses/AppController.h"
#include "Sources/ApplicationClasses/ControlSurfaceManager.h"
#include "Sources/ApplicationClasses/ControlSurfaceSimController.h"
#include "Sources/ApplicationClasses/QuilletApp.h"
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"
#include "Sources/MixerView/DataObjects/InputBus.h"
#include "Sources/MixerView/DataObjects/Track.h"
#include "platform/ui/Control.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QGroupBox>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <numeric>
#include <tuple>

namespace korvo::shell {
namespace {

using Sent = std::tuple<std::int64_t, std::int64_t, double>;

QWidget* Tagged(QWidget* box, int tag)
{
    for (QWidget* w : box->findChildren<QWidget*>())
        if (ui::tag(w) == tag && (dynamic_cast<QPushButton*>(w) || dynamic_cast<QSlider*>(w)))
            return w;
    return nullptr;
}

class Simulator : public test::OffscreenTest {
protected:
    void SetUp() override
    {
        sim_ = std::make_unique<ControlSurfaceSimController>(&manager_);
        sim_->commandSink = [this](std::int64_t c, std::int64_t s, double v) { sent_.emplace_back(c, s, v); };
    }
    void TearDown() override
    {
        sim_.reset();
        test::OffscreenTest::TearDown();
    }
    KeyMappingManager keys_;
    ControlSurfaceManager manager_{keys_, {}, {}};
    std::unique_ptr<ControlSurfaceSimController> sim_;
    std::vector<Sent> sent_;
};

TEST_F(Simulator, ControlsSendTheirCommandsForTheirStrips)
{
    EXPECT_EQ(manager_.controlSurface(), sim_.get());
    struct Case {
        QGroupBox* box;
        int tag;
        Sent expected;
    };
    const Case cases[] = {
        {sim_->recMuteSoloGroup, 13, {1001, 3, 1.0}},
        {sim_->recMuteSoloGroup, 23, {1002, 3, 1.0}},
        {sim_->recMuteSoloGroup, 3, {1003, 3, 1.0}},
        {sim_->selectionGroup, 5, {1000, 5, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        sent_.clear();
        auto* button = dynamic_cast<QPushButton*>(Tagged(c.box, c.tag));
        ASSERT_TRUE(button);
        button->click();
        ASSERT_EQ(sent_.size(), 1u);
        EXPECT_EQ(sent_[0], c.expected);
    }
    // The sliders: volume at first, pan in pan mode, volume again after.
    auto* slider = dynamic_cast<QSlider*>(Tagged(sim_->panGroup, 2));
    ASSERT_TRUE(slider);
    EXPECT_FALSE(sim_->isPanning);
    sent_.clear();
    slider->setValue(40);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0], Sent(1005, 2, 40.0));
    sim_->panStateButton->click();
    EXPECT_TRUE(sim_->isPanning);
    EXPECT_FALSE(sim_->volumeStateButton->isChecked());
    slider->setValue(60);
    EXPECT_EQ(sent_.back(), Sent(1004, 2, 60.0));
    sim_->volumeStateButton->click();
    slider->setValue(70);
    EXPECT_EQ(sent_.back(), Sent(1005, 2, 70.0));
    sim_->writeToDisplay("Strip 3 muted");
    sim_->window()->orderFront();
    test::saveScreenshot(*sim_->window(), "simulator");
}

TEST_F(Simulator, AnswersAsASurface)
{
    bool writeable = false;
    double lo = -5, hi = -5;
    sim_->getCmdInfo(1001, 3, writeable, lo, hi);
    EXPECT_TRUE(writeable);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 1.0);
    sim_->getCmdInfo(1005, 4, writeable, lo, hi);
    EXPECT_TRUE(writeable);
    EXPECT_EQ(hi, 100.0);
    lo = hi = -5;
    sim_->getCmdInfo(1001, 42, writeable, lo, hi);
    EXPECT_FALSE(writeable);
    EXPECT_EQ(lo, -5.0);

    sim_->writeValue(1001, 3, 1.0);
    EXPECT_TRUE(dynamic_cast<QPushButton*>(Tagged(sim_->recMuteSoloGroup, 13))->isChecked());
    sent_.clear();
    sim_->writeValue(1005, 2, 30.0); // shown, not sent back
    EXPECT_EQ(dynamic_cast<QSlider*>(Tagged(sim_->panGroup, 2))->value(), 30);
    EXPECT_TRUE(sent_.empty());
    sim_->writeValue(1001, 42, 1.0); // no control: nothing

    // Another surface registered later stays registered when the simulator goes.
    struct Other : ControlSurface {
        void writeValue(std::int64_t, std::int64_t, double) override {}
        void getCmdInfo(std::int64_t, std::int64_t, bool&, double&, double&) override {}
    };
    auto other = std::make_shared<Other>();
    manager_.registerControlSurface(other);
    sim_.reset();
    EXPECT_EQ(manager_.controlSurface(), other.get());
}

// End to end: button 13 of the simulator mutes the fourth strip (specifier
// 3) of the console of the current document, which the device then no longer
// plays.
class SimulatorOnAConsole : public documenttest::DocumentSession {
protected:
    void TearDown() override
    {
        sim_.reset();
        if (document_)
            controller_.closeDocument(document_);
        app::processPendingEvents();
        documenttest::DocumentSession::TearDown();
    }
    float Played(TrackDocument& document)
    {
        const auto samples = Render(document);
        return samples.empty() ? 0.0f : samples.back();
    }
    AppController controller_;
    QuilletApp application_{controller_};
    TrackDocument* document_ = nullptr;
    std::unique_ptr<ControlSurfaceSimController> sim_;
};

TEST_F(SimulatorOnAConsole, MuteButtonMutesTheStripInWhatThedevicePlays)
{
    auto document = NewDocument();
    ASSERT_TRUE(document);
    const float levels[] = {0.0625f, 0.125f, 0.25f, 0.5f};
    for (float level : levels)
        ASSERT_TRUE(AddGenerator(*document, level));
    EXPECT_NEAR(Played(*document), 0.9375f, 1e-4);

    controller_.documentWindowFactory = [](const std::shared_ptr<TrackDocument>& d, const std::string& name) {
        auto window = std::make_unique<KRVMixerDocumentWindowController>(d);
        window->window()->setTitle(name);
        return window;
    };
    controller_.addDocument(document, std::nullopt);
    document_ = document.get();
    ASSERT_EQ(controller_.currentDocument(), document_);
    application_.setSurfaceManager(std::make_unique<ControlSurfaceManager>(controller_.keyManager()));
    ASSERT_TRUE(application_.surfaceManager()->bindingForCommand(1001));
    sim_ = std::make_unique<ControlSurfaceSimController>(application_.surfaceManager());
    sim_->commandSink = [this](std::int64_t c, std::int64_t s, double v) {
        application_.handleRemoteCommand(std::int32_t(c), std::int32_t(s), v);
    };

    auto* mute = dynamic_cast<QPushButton*>(Tagged(sim_->recMuteSoloGroup, 13));
    ASSERT_TRUE(mute);
    mute->click();
    Track* fourth = document->inputBusAtIndex(3)->trackAtIndex(0).get();
    EXPECT_TRUE(fourth->isMuted());
    EXPECT_NEAR(Played(*document), 0.4375f, 1e-4);
    mute->click();
    EXPECT_FALSE(fourth->isMuted());
    EXPECT_NEAR(Played(*document), 0.9375f, 1e-4);
}

} // namespace
} // namespace korvo::shell
