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
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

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

// A filter whose resonance the unit names at three values, with texts longer
// than a number, a slope chosen from long names, and names longer than most.
class Resonance final : public UnitBase {
public:
    static constexpr ParameterID resonance = 0, slope = 1, corner = 2;
    static constexpr const char* kUnlisted = "+4dB @freq, self-oscillating: keep the gain low";

    Resonance() : UnitBase({componentType::effect, fourcc("reso"), fourcc("test")}, 1, 1)
    {
        ParameterDef q;
        q.name = "HighPass Resonance";
        q.maxValue = 1.4f;
        q.defaultValue = 0.7f;
        q.flags = parameterFlags::valuesHaveStrings;
        for (const auto& [v, label] : kLabels)
            q.valueLabels.push_back(label);
        addParameter(resonance, Scope::global, q);
        ParameterDef s;
        s.name = "Slope";
        s.unit = parameterUnit::indexed;
        s.maxValue = 2;
        s.valueStrings = {"6 dB per octave", "12 dB per octave", "24 dB per octave, steep and resonant"};
        addParameter(slope, Scope::global, s);
        ParameterDef c;
        c.name = "Corner Frequency of the High-Pass Filter";
        c.unit = parameterUnit::customUnit;
        c.unitName = "cycles per second";
        c.minValue = 20;
        c.maxValue = 2000;
        c.defaultValue = 80;
        addParameter(corner, Scope::global, c);
    }

protected:
    Status process(RenderContext&) override { return status::ok; }
    Status stringFromValue(ParameterID id, const Float32* value, std::string& text) const override
    {
        if (id != resonance || !value)
            return status::invalidParameter;
        text = std::to_string(*value);
        for (const auto& [v, label] : kLabels)
            if (std::fabs(*value - v) < 1e-4f)
                text = label;
        if (std::fabs(*value - 1.2f) < 1e-4f) // a text the unit does not list
            text = kUnlisted;
        return status::ok;
    }

private:
    static constexpr std::pair<float, const char*> kLabels[] = {
        {0.0f, "-6dB @freq, no resonance"}, {0.7f, "-3dB @freq, flat"}, {1.0f, "0dB @freq, resonant"}};
};

// A unit that takes only whole steps: what it is given is rounded.
class Steps final : public UnitBase {
public:
    Steps() : UnitBase({componentType::effect, fourcc("step"), fourcc("test")}, 1, 1)
    {
        ParameterDef d;
        d.name = "Steps";
        d.maxValue = 10;
        addParameter(0, Scope::global, d);
    }
    Status setParameter(ParameterID id, Scope scope, Element element, Float32 value, std::uint32_t offset) override
    {
        return UnitBase::setParameter(id, scope, element, std::nearbyint(value), offset);
    }

protected:
    Status process(RenderContext&) override { return status::ok; }
};

// The columns of the widget's picture that hold ink: pixels that differ from
// the colour at the picture's middle left edge of its text area by more than
// a third of the way to black or white. Answers (first, last) in logical
// pixels, rendered at the widget's own pixel ratio, or (-1, -1).
std::pair<double, double> inkColumns(QWidget& widget, const QRect& area)
{
    const double ratio = widget.devicePixelRatioF();
    QImage image(widget.size() * ratio, QImage::Format_ARGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(widget.palette().color(widget.backgroundRole()));
    QPainter painter(&image);
    widget.render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    painter.end();
    const QRect device(area.topLeft() * ratio, area.size() * ratio);
    const QColor paper = widget.palette().color(widget.foregroundRole() == QPalette::Text ? QPalette::Base
                                                                                           : QPalette::Window);
    int first = -1, last = -1;
    for (int x = device.left(); x <= device.right(); ++x)
        for (int y = device.top(); y <= device.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.lightness() - paper.lightness()) > 85) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    if (first < 0)
        return {-1, -1};
    return {first / ratio, (last + 1) / ratio};
}

// Screenshots of a run at another scale ("-at-2x") stand beside the others.
std::string atScale(QWidget& widget)
{
    const int ratio = int(std::lround(widget.devicePixelRatioF()));
    return ratio == 1 ? std::string() : "-at-" + std::to_string(ratio) + "x";
}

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

// A value text wider than the fixed value field (the resonance the unit names
// "-3dB @freq, flat") showed only its end, "B @freq, flat", and a long name
// only its end too: each column is now as wide as the texts the unit can show
// in it, at any scale.
TEST_F(UiGenericView, ALongValueTextShowedOnlyItsEndInAFixedNarrowField)
{
    Resonance unit;
    ui::Window window;
    window.setTitle("Resonance");
    auto* view = new GenericView(&unit, GenericView::title | GenericView::parameters, window.contentView());
    window.setContentSize(view->frame().size);
    view->move(0, 0);
    window.show();
    const GenericView::Row& q = *view->rowFor(Resonance::resonance);
    const GenericView::Row& corner = *view->rowFor(Resonance::corner);
    ASSERT_NE(q.field, nullptr);
    ASSERT_NE(corner.field, nullptr);

    // The whole text lies within its widget: its ink as wide as the text is
    // (and, in a field, right of the field's left edge).
    const auto showsWhole = [](QWidget& widget, const QString& text, const QRect& area) {
        const QFontMetricsF metrics(widget.font());
        const auto [first, last] = inkColumns(widget, area);
        const bool clear = !dynamic_cast<QLineEdit*>(&widget) || first > area.left() + 1;
        return ::testing::AssertionResult(clear && last - first >= 0.85 * metrics.horizontalAdvance(text))
               << text.toStdString() << ": ink from " << first << " to " << last << " in " << area.left() << ".."
               << area.right() << ", the text is " << metrics.horizontalAdvance(text) << " wide";
    };
    const auto fieldArea = [](QLineEdit& field) { return field.rect().adjusted(2, 3, -2, -3); };
    for (const float v : {0.0f, 0.7f, 1.0f}) {
        ASSERT_EQ(setParameterAndNotify(nullptr, nullptr, {&unit, Resonance::resonance, Scope::global, 0}, v),
                  status::ok);
        app::runFor(std::chrono::milliseconds(120));
        const QString text = q.field->text();
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(text.toStdString(), view->textForValue(q, v));
        EXPECT_EQ(q.field->cursorPositionAt(QPoint(3, q.field->height() / 2)), 0) << "the start is scrolled away";
        EXPECT_TRUE(showsWhole(*q.field, text, fieldArea(*q.field)));
        EXPECT_TRUE(q.field->toolTip().isEmpty());
        if (v == 0.7f)
            test::saveScreenshot(*window.contentView(), "flat" + atScale(window));
    }
    EXPECT_TRUE(showsWhole(*q.label, q.label->text(), q.label->rect()));
    EXPECT_TRUE(showsWhole(*corner.label, corner.label->text(), corner.label->rect()));
    EXPECT_TRUE(showsWhole(*corner.unitLabel, corner.unitLabel->text(), corner.unitLabel->rect()));
    // Every field of the view is as wide (one column), the window as wide as the view.
    EXPECT_EQ(corner.field->width(), q.field->width());
    EXPECT_LE(q.field->mapTo(view, QPoint(q.field->width(), 0)).x(), view->width());

    // A text the unit did not list shows from its start, whole in the tool tip.
    ASSERT_EQ(setParameterAndNotify(nullptr, nullptr, {&unit, Resonance::resonance, Scope::global, 0}, 1.2f),
              status::ok);
    app::runFor(std::chrono::milliseconds(120));
    EXPECT_EQ(q.field->text(), Resonance::kUnlisted);
    EXPECT_EQ(q.field->cursorPositionAt(QPoint(3, q.field->height() / 2)), 0);
    EXPECT_EQ(q.field->toolTip(), Resonance::kUnlisted);
}

// An enumeration's row showed a pop-up and beside it the same name again in a
// field too narrow for it; the pop-up now shows the value alone, as wide as
// its longest name needs.
TEST_F(UiGenericView, AnEnumerationRowShowedItsValueTwiceInACutOffField)
{
    Resonance unit;
    ui::Window window;
    window.setTitle("Slope");
    auto* view = new GenericView(&unit, GenericView::parameters, window.contentView());
    window.setContentSize(view->frame().size);
    view->move(0, 0);
    window.show();
    const GenericView::Row& slope = *view->rowFor(Resonance::slope);
    auto* menu = dynamic_cast<QComboBox*>(slope.control);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(slope.field, nullptr);
    menu->setCurrentIndex(2);
    emit menu->activated(2);
    EXPECT_EQ(value(unit, Resonance::slope), 2.0f);
    EXPECT_GE(menu->width(), menu->sizeHint().width());
    // The pop-up reaches to the unit's column: nothing else in the row.
    const GenericView::Row& q = *view->rowFor(Resonance::resonance);
    EXPECT_EQ(menu->geometry().right(), q.field->geometry().right());
    const QPoint middle(q.field->geometry().center().x(), menu->geometry().center().y());
    EXPECT_EQ(view->childAt(middle), menu);
    // Its text shows whole (a pop-up too narrow elides it).
    const QRect text = menu->rect().adjusted(4, 3, -menu->height(), -3);
    const auto [first, last] = inkColumns(*menu, text);
    EXPECT_GE(last - first, 0.95 * QFontMetricsF(menu->font()).horizontalAdvance(menu->currentText()))
        << first << ".." << last;
    test::saveScreenshot(*window.contentView(), "slope" + atScale(window));
}

// A unit may take another value than it is given (a toggle takes one of its
// ends, a stepped control a whole step): the field shows, and every other
// control of the parameter hears, the value the unit took. The field kept the
// typed text and a plug-in's own editor was told the typed value.
TEST_F(UiGenericView, ShowsAndTellsTheValueTheUnitTookNotTheOneTyped)
{
    Steps unit;
    GenericView view(&unit);
    std::vector<Float32> heard;
    std::unique_ptr<ParameterListener> other;
    ASSERT_EQ(ParameterListener::create(
                  [](void* refCon, void*, const ParameterAddress&, Float32 v) {
                      static_cast<std::vector<Float32>*>(refCon)->push_back(v);
                  },
                  &heard, ParameterListener::Dispatch::immediate, 0, other),
              status::ok);
    other->addParameter(nullptr, {&unit, 0, Scope::global, 0});

    QLineEdit* field = view.rowFor(0)->field;
    field->selectAll();
    QTest::keyClicks(field, "2.4");
    emit field->editingFinished();
    EXPECT_EQ(value(unit, 0), 2.0f);
    EXPECT_EQ(field->text(), "2");
    EXPECT_EQ(heard, std::vector<Float32>{2.0f});
    other->removeParameter(nullptr, {&unit, 0, Scope::global, 0});
}
