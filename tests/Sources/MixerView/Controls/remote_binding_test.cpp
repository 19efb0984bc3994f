// A control-surface binding given to a strip control reaches the section that
// handles the control and gets the control's own value range.
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Controls/KRVPannerKnobs.h"
#include "Sources/MixerView/Controls/KRVVolumeSlider.h"
#include "Sources/MixerView/Controls/ROZRemoteBindingInfo.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewContainerView.h"
#include "support/RecordingControlHandler.h"
#include "tests/support/ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Stands in for a real binding: it keeps the last range a control hands to setLocalMin and passes
// remote values through unchanged, so the test can read back what was sent.
class Binding : public ROZRemoteBindingInfo {
public:
    void setLocalMin(double minimum, double maximum) override { range = {minimum, maximum}; }
    bool supportsWriteBack() const override { return false; }
    void sendRemoteFeedback(double) const override {}
    double transformRemoteValueToLocal(double x) const override { return x; }
    std::uint32_t remoteSpecifier() const override { return 0; }
    // The start value matches neither {0, 1} nor {-1, 1}, so a control that skips setLocalMin
    // fails those checks.
    std::pair<double, double> range{-1, -1};
};

class RemoteBinding : public korvo::test::OffscreenTest {};

TEST_F(RemoteBinding, ControlsPassTheBindingOnWithTheirRange)
{
    KRVPseudoViewContainerView host({{0, 0}, {80, 200}});
    RecordingControlHandler section;
    auto mute = std::make_shared<KRVLabelButton>(korvo::core::Rect{{0, 0}, {33, 17}}, false, &host);
    // The target goes in before the binding, because section.binding is filled only by way of the
    // control under test.
    mute->setTarget(&section);
    auto b = std::make_shared<Binding>();
    mute->setROZBindingInfo(b);
    EXPECT_EQ(section.binding, b);
    EXPECT_EQ(b->range, (std::pair<double, double>{0, 1}));

    auto fader = std::make_shared<KRVVolumeSlider>(korvo::core::Rect{{40, 0}, {13, 164}}, &host);
    fader->setTarget(&section);
    auto f = std::make_shared<Binding>();
    fader->setROZBindingInfo(f);
    EXPECT_EQ(section.binding, f);
    // The expected range is read from the fader itself, so the check holds whatever limits the
    // slider starts with.
    EXPECT_EQ(f->range, (std::pair<double, double>{fader->minValue(), fader->maxValue()}));

    auto knob = std::make_shared<KRVLimitedPannerKnob>(korvo::core::Rect{{0, 40}, {40, 41}}, &host);
    // The limits are set before the binding is handed over, so the range passed on is already -1
    // to 1.
    knob->setMin(-1);
    knob->setMax(1);
    knob->setTarget(&section);
    auto k = std::make_shared<Binding>();
    knob->setROZBindingInfo(k);
    EXPECT_EQ(section.binding, k);
    EXPECT_EQ(k->range, (std::pair<double, double>{-1, 1}));

    // Each control keeps the binding made for it: the section serves several.
    EXPECT_EQ(mute->remoteBinding(), b);
    // The shared section now holds k, the last binding, so only the controls themselves can still
    // tell f and b apart.
    EXPECT_EQ(fader->remoteBinding(), f);
    EXPECT_EQ(knob->remoteBinding(), k);
}

} // namespace
