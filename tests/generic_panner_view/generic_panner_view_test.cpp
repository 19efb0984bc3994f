// The generic panner view on the built-in panner: the controls follow the
// unit's parameters and set them, the attenuation curve follows the
// coordinate scale, a unit without a curve, and the highlight while a control
// of the azimuth is held.
#include "generic_panner_view/KorvoPannerView.h"

#include "platform/app/RunLoop.h"
#include "platform/audiounit/ParameterListener.h"
#include "platform/audiounit/Registry.h"
#include "platform/ui/GenericView.h"
#include "platform/ui/Window.h"
#include "platform/units/BuiltInUnits.h"
#include "platform/units/Panner.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

using namespace korvo;
using namespace korvo::au;

namespace {

// The six panner parameters, without the attenuation record.
class CurvelessPanner final : public UnitBase {
public:
    // The tests build this unit directly and hand the view a pointer to it, so it needs no
    // registry entry.
    CurvelessPanner() : UnitBase({componentType::panner, fourcc("nocv"), fourcc("test")}, 1, 1)
    {
        // Ids 0 to 5 share one wide range, which leaves room for the azimuth of -90 set below.
        for (ParameterID id = 0; id < 6; ++id) {
            ParameterDef d;
            d.name = "P" + std::to_string(id);
            d.minValue = -180;
            d.maxValue = 1000;
            // Only the coordinate scale starts above zero. The azimuth starts at 0, so reading -90
            // later proves that the control set it.
            d.defaultValue = id == pannerParameter::coordScale ? 10.0f : 0.0f;
            addParameter(id, Scope::global, d);
        }
    }

protected:
    // Nothing here renders the unit. The view is exercised through parameters alone, so the output
    // is left untouched.
    Status process(RenderContext&) override { return status::ok; }
};

class UiGenericPannerView : public test::OffscreenTest {
protected:
    void SetUp() override
    {
        // The components must be registered before open can find the panner. This runs before each
        // test, and a failed ASSERT here keeps the test body from running.
        units::registerBuiltIns();
        ASSERT_EQ(Registry::shared().open(units::Panner::componentDescription, mPanner), status::ok);
    }
    // Puts a view for the given unit into a fresh window and shows it. The unit is passed as a
    // bare pointer, so the caller keeps it alive for as long as the view is bound to it.
    KorvoPannerViewPriv* Show(Unit* unit)
    {
        mWindow = std::make_unique<ui::Window>();
        mWindow->setTitle("Generic Panner View");
        auto* view = static_cast<KorvoPannerViewPriv*>(KorvoPannerView::AUPannerViewWithAudioUnit(unit));
        EXPECT_NE(view, nullptr);
        view->setParent(mWindow->contentView());
        view->setAudioUnit(unit); // taken into a parent: bound again, as the inspector does
        view->move(0, 0);
        // The window takes the view's own size, so the whole view is visible for mouse events and
        // the screenshot.
        mWindow->setContentSize({double(view->width()), double(view->height())});
        mWindow->show();
        return view;
    }
    // Reads from the built-in panner itself and not from the view, so a check on it proves that a
    // change reached the unit. The tests compare it with values other than the initial 0.
    float Value(ParameterID id)
    {
        Float32 v = 0;
        mPanner->getParameter(id, Scope::global, 0, v);
        return v;
    }

    // Members are destroyed in reverse order, so the window goes before the panner that its view
    // is bound to. Keep the window declared last.
    std::unique_ptr<Unit> mPanner;
    std::unique_ptr<ui::Window> mWindow;
};

// Where a slider draws its handle, as its style places it.
QPoint HandleCentre(const QSlider& slider)
{
    // QSlider's own initStyleOption is protected, so the option is filled by hand. initFrom
    // supplies only the general widget state, such as rectangle and palette.
    QStyleOptionSlider o;
    o.initFrom(&slider);
    o.orientation = slider.orientation();
    o.minimum = slider.minimum();
    o.maximum = slider.maximum();
    o.sliderPosition = slider.sliderPosition();
    o.sliderValue = slider.value();
    o.singleStep = slider.singleStep();
    o.pageStep = slider.pageStep();
    o.upsideDown = slider.invertedAppearance();
    if (slider.orientation() == Qt::Horizontal)
        o.state |= QStyle::State_Horizontal;
    // The centre is in the slider's own coordinates, as QTest::mousePress expects. A press on the
    // groove could page the slider instead of holding its handle.
    return slider.style()->subControlRect(QStyle::CC_Slider, &o, QStyle::SC_SliderHandle, &slider).center();
}

} // namespace

TEST_F(UiGenericPannerView, ControlsFollowTheParametersAndSetThem)
{
    KorvoPannerViewPriv* view = Show(mPanner.get());
    EXPECT_EQ(view->unitNameTextField->text(), "Panner Unit: Stereo Panner");
    EXPECT_EQ(view->manufacturerTextField->text(), "Manufacturer: Norva");
    ASSERT_NE(view->genericView(), nullptr);
    EXPECT_NE(view->genericView()->rowFor(pannerParameter::azimuth), nullptr);

    // Changes made on the unit's side have to be announced to listeners, or the view would not
    // hear of them.
    ASSERT_EQ(setParameterAndNotify(nullptr, nullptr, {mPanner.get(), pannerParameter::elevation, Scope::global, 0}, 45),
              status::ok);
    ASSERT_EQ(setParameterAndNotify(nullptr, nullptr, {mPanner.get(), pannerParameter::azimuth, Scope::global, 0}, -30),
              status::ok);
    // The view takes up the announced changes while the run loop turns, so they are checked only
    // afterwards.
    app::runFor(std::chrono::milliseconds(150));
    // The control counts elevation in units of 90 degrees, so 45 reads as 0.5, while the angle
    // stays in degrees.
    EXPECT_DOUBLE_EQ(view->pannerView->elevation(), 0.5);
    EXPECT_DOUBLE_EQ(view->pannerView->angle(), -30);

    // The control's elevation 0.5 sets the parameter to 45; its angle the azimuth.
    view->pannerView->setElevation(-0.5);
    // The test posts the notification itself after moving the control. The parameter is read
    // straight afterwards with no run loop turn, so the view must set it during the post: -0.5
    // times 90 gives -45.
    app::NotificationCenter::defaultCenter().post(kPannerElevationChangedNotification, view->pannerView);
    EXPECT_FLOAT_EQ(Value(pannerParameter::elevation), -45);
    view->pannerView->setAngle(60);
    app::NotificationCenter::defaultCenter().post(kPannerAngleChangedNotification, view->pannerView);
    EXPECT_FLOAT_EQ(Value(pannerParameter::azimuth), 60);
    EXPECT_EQ(view->azimuthTextField->text(), "60.00");

    // setText does not emit editingFinished, which normally comes with Return or loss of focus, so
    // it is emitted by hand.
    view->gainTextField->setText("0.25");
    emit view->gainTextField->editingFinished();
    EXPECT_FLOAT_EQ(Value(pannerParameter::gain), 0.25f);
}

TEST_F(UiGenericPannerView, TheCurveFollowsTheCoordinateScale)
{
    KorvoPannerViewPriv* view = Show(mPanner.get());
    EXPECT_TRUE(view->attenuationView->isEnabled());
    EXPECT_EQ(view->attenuationView->maxXValue(), 10);
    // A flat curve has exactly 5 points, as the graph view tests show, so more than 5 means that
    // real gains were plotted.
    EXPECT_GT(view->attenuationView->curvePointCount(), 5);
    // The distance 20 lies beyond the first axis, which ends at 10, and fits only once the scale
    // is 100. The point must then stand a fifth of the way across.
    ASSERT_EQ(setParameterAndNotify(nullptr, nullptr, {mPanner.get(), pannerParameter::refDistance, Scope::global, 0}, 20),
              status::ok);
    ASSERT_EQ(setParameterAndNotify(nullptr, nullptr, {mPanner.get(), pannerParameter::coordScale, Scope::global, 0}, 100),
              status::ok);
    app::runFor(std::chrono::milliseconds(150));
    EXPECT_EQ(view->attenuationView->maxXValue(), 100);
    EXPECT_DOUBLE_EQ(view->attenuationView->referenceDistance(), 20);
    // The point's place across is read anew for the new axis.
    EXPECT_NEAR(view->attenuationView->pointCenter().x,
                view->attenuationView->locationForHorizontalValue(20), 1e-9);
}

TEST_F(UiGenericPannerView, AUnitWithoutACurveDisablesOnlyTheCurveUntilAnotherUnitComes)
{
    // This local unit dies before the fixture's window does. By the end of the test the view has
    // been given the built-in panner instead.
    CurvelessPanner curveless;
    KorvoPannerViewPriv* view = Show(&curveless);
    EXPECT_FALSE(view->attenuationView->isEnabled());
    EXPECT_TRUE(view->pannerView->isEnabled());
    view->pannerView->setAngle(-90);
    app::NotificationCenter::defaultCenter().post(kPannerAngleChangedNotification, view->pannerView);
    Float32 azimuth = 0;
    curveless.getParameter(pannerParameter::azimuth, Scope::global, 0, azimuth);
    EXPECT_EQ(azimuth, -90);

    // The same view for the built-in panner: the curve is back, and each
    // control notification sets the parameter once.
    view->setAudioUnit(mPanner.get());
    EXPECT_TRUE(view->attenuationView->isEnabled());
    int sets = 0;
    std::unique_ptr<ParameterListener> counter;
    // Immediate dispatch calls the function during the set itself, so the count can be read
    // without running the loop. The counter is reached through refCon.
    ParameterListener::create([](void* refCon, void*, const ParameterAddress&, Float32) { ++*static_cast<int*>(refCon); },
                              &sets, ParameterListener::Dispatch::immediate, 0, counter);
    counter->addParameter(nullptr, {mPanner.get(), pannerParameter::azimuth, Scope::global, 0});
    view->pannerView->setAngle(30);
    app::NotificationCenter::defaultCenter().post(kPannerAngleChangedNotification, view->pannerView);
    // The view has been bound several times by now. An observer left over from an earlier binding
    // would set the azimuth again and make this 2.
    EXPECT_EQ(sets, 1);
    counter->removeParameter(nullptr, {mPanner.get(), pannerParameter::azimuth, Scope::global, 0});
}

// While a person holds the generic editor's azimuth slider the surround panner
// control is highlighted, and no longer once it is let go; holding the knob
// announces the gestures of the azimuth and the distance to other listeners.
TEST_F(UiGenericPannerView, HoldingAControlOfTheAzimuthHighlightsThePanner)
{
    KorvoPannerViewPriv* view = Show(mPanner.get());
    ASSERT_NE(view->genericView(), nullptr);
    const ui::GenericView::Row* row = view->genericView()->rowFor(pannerParameter::azimuth);
    ASSERT_NE(row, nullptr);
    auto* slider = dynamic_cast<QSlider*>(row->control);
    ASSERT_NE(slider, nullptr);
    // Lets the window settle and confirms that the highlight is off, so that the later one can
    // only come from the press.
    app::runFor(std::chrono::milliseconds(100));
    ASSERT_FALSE(view->pannerView->isHighlighted());

    const QPoint handle = HandleCentre(*slider);
    QTest::mousePress(slider, Qt::LeftButton, {}, handle);
    // Confirms that the press hit the handle. Otherwise the wait below would run its full five
    // seconds before failing.
    ASSERT_TRUE(slider->isSliderDown());
    EXPECT_TRUE(app::runUntil([&] { return view->pannerView->isHighlighted(); }, std::chrono::seconds(5)));
    test::saveScreenshot(*mWindow->contentView(), "azimuth_held");
    QTest::mouseRelease(slider, Qt::LeftButton, {}, handle);
    EXPECT_TRUE(app::runUntil([&] { return !view->pannerView->isHighlighted(); }, std::chrono::seconds(5)));

    // The knob held and let go: another listener hears both gestures of both parameters.
    struct Heard {
        std::vector<UnitEvent> events;
        // The listener takes a plain function, so this is static and finds its object through
        // refCon. The object is declared before the listener and therefore outlives it.
        static void proc(void* refCon, void*, const UnitEvent& e, std::uint64_t, Float32)
        {
            static_cast<Heard*>(refCon)->events.push_back(e);
        }
    } heard;
    std::unique_ptr<EventListener> listener;
    ASSERT_EQ(EventListener::create(&Heard::proc, &heard, 0, 0, listener), status::ok);
    std::vector<UnitEvent> expected;
    // The expected events are stored per parameter: azimuth begin and end at 0 and 1, distance
    // begin and end at 2 and 3.
    for (ParameterID id : {pannerParameter::azimuth, pannerParameter::distance})
        for (const UnitEvent& e : {UnitEvent::beginGesture(mPanner.get(), id, Scope::global, 0),
                                   UnitEvent::endGesture(mPanner.get(), id, Scope::global, 0)}) {
            ASSERT_EQ(listener->addEventType(nullptr, e), status::ok);
            expected.push_back(e);
        }
    const core::Point knob = view->pannerView->knobCentre();
    test::mousePress(*view->pannerView, knob);
    // Waits for both begin events before letting go, so that the press is heard on its own.
    EXPECT_TRUE(app::runUntil([&] { return heard.events.size() >= 2; }, std::chrono::seconds(5)));
    test::mouseRelease(*view->pannerView, knob);
    EXPECT_TRUE(app::runUntil([&] { return heard.events.size() >= 4; }, std::chrono::seconds(5)));
    // Events are heard by phase and not by parameter: both begins on the press (0, 2), then both
    // ends on the release (1, 3). Comparing the whole list also catches extra events.
    EXPECT_EQ(heard.events, (std::vector<UnitEvent>{expected[0], expected[2], expected[1], expected[3]}));
    EXPECT_FALSE(view->pannerView->isHighlighted());
}
