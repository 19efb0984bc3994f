// The generic editor of a unit: its rows and controls by kind of parameter,
// typed values, experts' parameters, and following changes made elsewhere.
#include "platform/ui/GenericView.h"

#include "platform/app/RunLoop.h"
#include "platform/audiounit/ParameterListener.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

using namespace korvo;
using namespace korvo::au;
using korvo::ui::GenericView;

namespace {

// A unit with one parameter of each kind the view tells apart, one for
// experts, one read only and one on an input element.
class Knobs final : public UnitBase {
public:
    Knobs() : UnitBase({componentType::effect, fourcc("knob"), fourcc("test")}, 1, 1)
    {
        auto add = [&](ParameterID id, const char* name, std::uint32_t unit, float lo, float hi, float value,
                       std::uint32_t flags = 0, bool readOnly = false, Scope scope = Scope::global) {
            ParameterDef d;
            d.name = name;
            d.unit = unit;
            d.minValue = lo;
            d.maxValue = hi;
            d.defaultValue = value;
            d.flags = flags;
            d.readOnly = readOnly;
            if (unit == parameterUnit::indexed)
                d.valueStrings = {"Soft", "Hard", "Brick"};
            addParameter(id, scope, d);
        };
        add(0, "Cutoff", parameterUnit::hertz, 20, 20000, 1000, parameterDisplay::logarithmic);
        add(1, "Active", parameterUnit::boolean, 0, 1, 1);
        add(2, "Knee", parameterUnit::indexed, 0, 2, 1);
        add(3, "Oversampling", parameterUnit::generic, 0, 1, 0.5f, parameterFlags::expertMode);
        add(4, "Reduction", parameterUnit::decibels, -60, 0, 0, 0, true);
        add(5, "Trim", parameterUnit::decibels, -12, 12, 0, 0, false, Scope::input);
    }

protected:
    Status process(RenderContext&) override { return status::ok; }
};

float value(Unit& unit, ParameterID id, Scope scope = Scope::global)
{
    Float32 v = 0;
    unit.getParameter(id, scope, 0, v);
    return v;
}

class UiGenericView : public test::OffscreenTest {};

} // namespace

TEST_F(UiGenericView, EachKindOfParameterGetsItsControlAndSetsTheUnit)
{
    Knobs unit;
    ui::Window window;
    window.setTitle("Generic");
    auto* view = new GenericView(&unit, GenericView::parameters, window.contentView());
    window.setContentSize(view->frame().size);
    view->move(0, 0);
    window.show();

    ASSERT_NE(view->rowFor(0), nullptr);
    EXPECT_NE(dynamic_cast<QSlider*>(view->rowFor(0)->control), nullptr);
    EXPECT_NE(dynamic_cast<QCheckBox*>(view->rowFor(1)->control), nullptr);
    auto* knee = dynamic_cast<QComboBox*>(view->rowFor(2)->control);
    ASSERT_NE(knee, nullptr);
    EXPECT_EQ(knee->currentText(), "Hard");
    EXPECT_FALSE(view->rowFor(4)->control->isEnabled());
    ASSERT_NE(view->rowFor(5, Scope::input), nullptr);

    // The slider runs along the logarithmic curve: its middle is the geometric middle.
    static_cast<QSlider*>(view->rowFor(0)->control)->setValue(500);
    EXPECT_NEAR(value(unit, 0), std::sqrt(20.0f * 20000.0f), 1.0f);
    static_cast<QCheckBox*>(view->rowFor(1)->control)->setChecked(false);
    EXPECT_EQ(value(unit, 1), 0.0f);
    knee->setCurrentIndex(2);
    emit knee->activated(2);
    EXPECT_EQ(value(unit, 2), 2.0f);

    // Typed values are clamped into the range; text that is no number changes nothing.
    QLineEdit* trim = view->rowFor(5, Scope::input)->field;
    for (auto [text, expected] : {std::pair{"6.5", 6.5f}, {"40", 12.0f}, {"loud", 12.0f}}) {
        trim->selectAll();
        QTest::keyClicks(trim, text);
        emit trim->editingFinished();
        EXPECT_EQ(value(unit, 5, Scope::input), expected) << text;
    }
    EXPECT_EQ(trim->text(), "12");
}

// Values of five figures and more read as numbers do, not in exponent form
// ("1.568e+04" for 15678 Hz), and none with a group separator ("1,235").
TEST_F(UiGenericView, ValuesShowInFourFiguresOrAsWholeNumbers)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Restore {
        QLocale locale;
        ~Restore() { QLocale::setDefault(locale); }
    } restore{before};
    Knobs unit;
    GenericView view(&unit);
    const GenericView::Row& cutoff = *view.rowFor(0);
    const std::pair<float, const char*> cases[] = {
        {15678.0f, "15678"}, {20000.0f, "20000"}, {1234.567f, "1235"}, {12.3456f, "12.35"}, {0.5f, "0.5"}, {-12.0f, "-12"},
    };
    for (const auto& [value, shown] : cases)
        EXPECT_EQ(view.textForValue(cutoff, value), shown) << value;
}

// Leaving a field ends its editing too: the value text, the parameter rounded
// to four figures, was taken again, so that tabbing through the view rounded
// the plug-in's value (and the document saved it so).
TEST_F(UiGenericView, LeavingAFieldWithoutTypingLeavesTheValueAsItWas)
{
    Knobs unit;
    GenericView view(&unit);
    const struct {
        ParameterID id;
        Scope scope;
        float exact;
    } cases[] = {{0, Scope::global, 12345.678f}, {5, Scope::input, 1.23456f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exact);
        ASSERT_EQ(setParameterAndNotify(nullptr, nullptr, {&unit, c.id, c.scope, 0}, c.exact), status::ok);
        app::runFor(std::chrono::milliseconds(120));
        QLineEdit* field = view.rowFor(c.id, c.scope)->field;
        ASSERT_NE(field->text().toFloat(), c.exact) << "the text shows the value rounded";
        emit field->editingFinished(); // the field left without an edit
        EXPECT_EQ(value(unit, c.id, c.scope), c.exact);
        // Typed and confirmed, then left: taken once, as typed.
        field->selectAll();
        QTest::keyClicks(field, "2.5");
        emit field->editingFinished();
        EXPECT_EQ(value(unit, c.id, c.scope), std::clamp(2.5f, c.id == 0 ? 20.0f : -12.0f, 20000.0f));
        ASSERT_EQ(setParameterAndNotify(nullptr, nullptr, {&unit, c.id, c.scope, 0}, c.exact), status::ok);
        app::runFor(std::chrono::milliseconds(120));
        emit field->editingFinished();
        EXPECT_EQ(value(unit, c.id, c.scope), c.exact);
    }
}

TEST_F(UiGenericView, ExpertsParametersShowOnlyWhenAsked)
{
    Knobs unit;
    GenericView view(&unit);
    const double height = view.frame().size.height;
    EXPECT_TRUE(view.rowFor(3)->control->isHidden());
    view.setShowsExpertParameters(true);
    EXPECT_FALSE(view.rowFor(3)->control->isHidden());
    EXPECT_GT(view.frame().size.height, height);
}

TEST_F(UiGenericView, FollowsChangesAnnouncedElsewhereAndShowsTheUnitsValueTexts)
{
    korvo::testunits::registerTestUnits();
    std::unique_ptr<Unit> unit;
    ASSERT_EQ(Registry::shared().open(korvo::testunits::stateful, unit), status::ok);
    GenericView view(unit.get());
    EXPECT_EQ(view.rowFor(korvo::testunits::param::amount)->field->text(), "25 %");
    ASSERT_EQ(setParameterAndNotify(nullptr, nullptr, {unit.get(), korvo::testunits::param::mode, Scope::global, 0}, 2),
              status::ok);
    app::runFor(std::chrono::milliseconds(120));
    EXPECT_EQ(static_cast<QComboBox*>(view.rowFor(korvo::testunits::param::mode)->control)->currentText(), "High");
}

// A knob turned on a MIDI controller that the unit maps onto a parameter moves
// the parameter in a render, where the unit may tell nobody: the editor's
// slider and value text follow it all the same.
TEST_F(UiGenericView, FollowsAParameterMovedByAMappedControllerWhileTheUnitRenders)
{
    namespace tu = korvo::testunits;
    std::unique_ptr<Unit> unit;
    ASSERT_EQ(tu::openMappedStateUnit(7, unit), status::ok);
    ui::Window window;
    window.setTitle("Mapped");
    auto* view = new GenericView(unit.get(), GenericView::parameters, window.contentView());
    window.setContentSize(view->frame().size);
    view->move(0, 0);
    window.show();
    const GenericView::Row* row = view->rowFor(tu::param::amount);
    auto* slider = dynamic_cast<QSlider*>(row->control);
    ASSERT_NE(slider, nullptr);
    const int quarter = slider->minimum() + (slider->maximum() - slider->minimum()) / 4;
    EXPECT_EQ(slider->value(), quarter);
    const QRect area(slider->mapTo(view, QPoint(0, 0)), slider->size());
    const QImage before = test::render(*view).copy(area);

    double sample = 0;
    for (std::uint32_t value : {30u, 90u, 127u}) {
        std::vector<std::vector<float>> out;
        ASSERT_EQ(unit->midiEvent(0xB0, 7, value, 0), status::ok);
        ASSERT_EQ(tu::renderToVectors(*unit, 0, 1, 64, sample, out), status::ok);
        sample += 64;
    }
    EXPECT_TRUE(app::runUntil([&] { return row->field->text() == "100 %"; }, std::chrono::seconds(2)))
        << row->field->text().toStdString();
    EXPECT_EQ(slider->value(), slider->maximum());
    EXPECT_EQ(value(*unit, tu::param::amount), 1.0f); // the editor wrote nothing back
    EXPECT_NE(test::render(*view).copy(area), before);
    ASSERT_EQ(unit->uninitialize(), status::ok);
}
