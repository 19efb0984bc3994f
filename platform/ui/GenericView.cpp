/*
 * Builds one widget row per readable parameter of an audio unit and keeps widgets and unit in step
 * both ways. The constructor creates the listener, then the rows, then measures the columns and
 * places everything; each step uses what the one before left behind. A user's edit goes through
 * userChanged, which sets the parameter, reads it back and shows the result; a change announced
 * elsewhere arrives in parameterChanged and is only shown. Both paths end in show, which blocks
 * the control's signals so that displaying a value never counts as an edit. Rows live on the heap
 * in rows_, and lines_, the widget callbacks and the listener refer to them by plain pointer.
 */
#include "platform/ui/GenericView.h"

#include "platform/audiounit/EventListener.h"
#include "platform/audiounit/Registry.h"
#include "platform/audiounit/Unit.h"
#include "platform/core/Value.h"
#include "platform/ui/Control.h"
#include "platform/ui/Graphics.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace korvo::ui {

namespace {

namespace au = korvo::au;

// The layout of a row, left to right.
constexpr int kMargin = 10;
constexpr int kLineHeight = 26;
constexpr int kNameWidth = 170;
constexpr int kControlWidth = 220;
constexpr int kFieldWidth = 80;
constexpr int kUnitWidth = 60;
constexpr int kGap = 8;
// Positions of a continuous slider. A position holds a value only to a thousandth of the display
// curve, so a value must not be written back merely because the slider was moved to show it.
constexpr int kSliderSteps = 1000;

// The name of a parameter unit (a custom unit is named by the parameter).
std::string unitText(const au::ParameterInfo& info, const std::string& customName)
{
    // The parameter's own unit name wins over the table, whatever info.unit says. A unit with
    // neither a custom name nor a case below gets an empty label.
    if (!customName.empty())
        return customName;
    switch (info.unit) {
    case au::parameterUnit::percent: return "%";
    case au::parameterUnit::seconds: return "s";
    case au::parameterUnit::sampleFrames: return "frames";
    case au::parameterUnit::hertz: return "Hz";
    case au::parameterUnit::cents:
    case au::parameterUnit::absoluteCents: return "cents";
    case au::parameterUnit::relativeSemiTones: return "semitones";
    case au::parameterUnit::decibels: return "dB";
    case au::parameterUnit::degrees: return "\u00B0";
    case au::parameterUnit::octaves: return "octaves";
    case au::parameterUnit::bpm: return "BPM";
    case au::parameterUnit::beats: return "beats";
    case au::parameterUnit::milliseconds: return "ms";
    default: return {};
    }
}

// Parameters that move in whole steps: a slider position is then the offset from the minimum and
// does not pass through the display curve.
bool isIndexed(const au::ParameterInfo& info)
{
    return info.unit == au::parameterUnit::indexed || info.unit == au::parameterUnit::boolean;
}

// What a line edit puts around its text (frame, margins, the cursor's room;
// its size hint is that plus 17 widths of an "x"), and a few pixels so that a
// text that fits does not touch the frame.
int fieldPadding(const QLineEdit& field)
{
    // Taking 17 "x" widths off the hint leaves the padding alone. With a hint of 142 and an "x" of
    // 7 pixels: 142 - 119 + 4 = 27.
    return field.sizeHint().width() - 17 * field.fontMetrics().horizontalAdvance(QLatin1Char('x')) + 4;
}

// The width a line edit needs to show the text whole.
int fieldWidthFor(const QLineEdit& field, const QString& text)
{
    return field.fontMetrics().horizontalAdvance(text) + fieldPadding(field);
}

// Whether the line edit, as wide as it is, shows the text whole.
bool fieldShowsWhole(const QLineEdit& field, const QString& text) { return fieldWidthFor(field, text) <= field.width(); }

} // namespace

GenericView::GenericView(au::Unit* unit, std::uint32_t displayFlags, QWidget* parent)
    : View(parent), unit_(unit), flags_(displayFlags)
{
    // Created before any row, because buildRows registers each row with it. Delivery is asked for
    // on the main run loop since parameterChanged touches widgets, which Qt allows only on the
    // main thread.
    au::ParameterListener::create(&GenericView::parameterChanged, this, au::ParameterListener::Dispatch::mainRunLoop,
                                  0.05, listener_);
    if (unit_ && (flags_ & title)) {
        // The unit's name: the part of "Maker: Name" after the colon.
        std::string name = unit_->component() ? unit_->component()->name() : std::string();
        // "Maker:  Reverb" becomes "Reverb". A name without a colon stays whole, and one with
        // nothing but spaces after the colon gives an empty title.
        if (const auto colon = name.find(':'); colon != std::string::npos) {
            const auto start = name.find_first_not_of(' ', colon + 1);
            name = start == std::string::npos ? std::string() : name.substr(start);
        }
        titleLabel_ = new QLabel(QString::fromStdString(name), this);
        titleLabel_->setFont(boldSystemFont(systemFontSize));
    }
    if (unit_ && (flags_ & parameters)) {
        buildRows(au::Scope::global, 0, {});
        for (au::Scope scope : {au::Scope::input, au::Scope::output}) {
            std::uint32_t count = 0;
            // A scope that cannot report its element count is passed over; the other one still
            // gets its rows.
            if (unit_->getElementCount(scope, count) != status::ok)
                continue;
            // Elements count from 0 but headings from 1, so input element 0 reads "Input 1".
            for (au::Element e = 0; e < count; ++e)
                buildRows(scope, e,
                          (scope == au::Scope::input ? "Input " : "Output ") + std::to_string(e + 1));
        }
    }
    // Measuring comes first, as layOut places everything by the widths it leaves. Both run without
    // a unit too: the view is then the minimum columns wide, 574, and two margins high, 20.
    measureColumns();
    layOut();
}

// The listener holds this view and its Row pointers, so it goes first, while the rows still exist.
GenericView::~GenericView() { listener_.reset(); }

// Appends to rows_ and lines_ in display order, the heading before its rows; layOut relies on that
// order to tell which rows belong to a heading.
void GenericView::buildRows(au::Scope scope, au::Element element, const std::string& heading)
{
    const auto ids = au::parameterList(*unit_, scope, element);
    // Leaving before the heading is made keeps an element without parameters from showing a bare
    // heading.
    if (ids.empty())
        return;
    if (!heading.empty()) {
        auto* label = new QLabel(QString::fromStdString(heading), this);
        label->setFont(boldSystemFont(smallSystemFontSize));
        lines_.push_back({label, nullptr});
    }
    for (au::ParameterID id : ids) {
        auto row = std::make_unique<Row>();
        row->address = {unit_, id, scope, element};
        std::string unitName;
        // This check and the readable check below come before any widget is made, so a skipped
        // parameter leaves nothing behind in the view.
        if (!au::parameterInfo(*unit_, scope, id, row->info, &row->name, &unitName))
            continue;
        unitName = unitText(row->info, unitName);
        if (!(row->info.flags & au::parameterFlags::isReadable))
            continue;
        // The names are copied into the row, so the array is not needed after this block. If none
        // come back, valueNames stays empty and the row gets a slider with whole steps instead of
        // a pop-up.
        if (row->info.unit == au::parameterUnit::indexed) {
            const core::Value* names = nullptr;
            std::uint32_t n = sizeof names;
            if (unit_->getProperty(au::property::parameterValueStrings, scope, id, &names, &n) == status::ok && names) {
                core::Ref<core::Value> owned = core::Ref<core::Value>::adopt(const_cast<core::Value*>(names));
                if (const auto* list = core::valueCast<core::Array>(owned.get()))
                    for (const auto& v : list->values())
                        if (const auto* text = core::valueCast<core::String>(v.get()))
                            row->valueNames.push_back(text->utf8());
            }
        }

        // These texts do not choose the control; measureColumns uses them to make the value column
        // wide enough.
        if (row->info.flags & au::parameterFlags::valuesHaveStrings) {
            const core::Value* labels = nullptr;
            std::uint32_t n = sizeof labels;
            if (unit_->getProperty(au::property::parameterValueLabels, scope, id, &labels, &n) == status::ok && labels) {
                core::Ref<core::Value> owned = core::Ref<core::Value>::adopt(const_cast<core::Value*>(labels));
                if (const auto* list = core::valueCast<core::Array>(owned.get()))
                    for (const auto& v : list->values())
                        if (const auto* text = core::valueCast<core::String>(v.get()))
                            row->valueLabels.push_back(text->utf8());
            }
        }

        // The callbacks below and the listener keep this pointer. It stays good when row is moved
        // into rows_ and when that vector grows, because only the unique_ptr moves, not the Row.
        Row* r = row.get();
        const bool writable = (r->info.flags & au::parameterFlags::isWritable) != 0;
        r->label = new QLabel(QString::fromStdString(r->name), this);
        r->label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (r->info.unit == au::parameterUnit::boolean) {
            auto* box = new QCheckBox(this);
            QObject::connect(box, &QCheckBox::toggled, box,
                             [this, r](bool on) { userChanged(*r, on ? r->info.maxValue : r->info.minValue); });
            r->control = box;
        } else if (!r->valueNames.empty()) {
            auto* menu = new QComboBox(this);
            for (const std::string& name : r->valueNames)
                menu->addItem(QString::fromStdString(name));
            // Qt emits activated only when the user picks an entry, not when show sets the index.
            // Entry 0 stands for the minimum: with a minimum of 1, the third entry (index 2) sets
            // 3.
            QObject::connect(menu, &QComboBox::activated, menu,
                             [this, r](int index) { userChanged(*r, r->info.minValue + au::Float32(index)); });
            r->control = menu;
        } else {
            auto* slider = new QSlider(Qt::Horizontal, this);
            const bool steps = isIndexed(r->info);
            // A stepped parameter from 0 to 7 gets positions 0 to 7. The floor of 1 keeps a range
            // without extent from giving a slider with no travel.
            slider->setRange(0, steps ? std::max(1, int(r->info.maxValue - r->info.minValue)) : kSliderSteps);
            // valueChanged also fires when the program moves the slider, which is why show has to
            // block it. Position 250 of a continuous slider is 0.25 along the display curve.
            QObject::connect(slider, &QSlider::valueChanged, slider, [this, r, steps](int position) {
                const au::Float32 value =
                    steps ? r->info.minValue + au::Float32(position)
                          : au::parameterValueFromLinear(au::Float32(position) / kSliderSteps, r->info);
                userChanged(*r, value);
            });
            // Holding the handle is a change gesture of the parameter.
            const auto gesture = [r](bool held) {
                const au::ParameterAddress& a = r->address;
                au::notifyParameterGesture(held ? au::UnitEvent::beginGesture(a.unit, a.id, a.scope, a.element)
                                                : au::UnitEvent::endGesture(a.unit, a.id, a.scope, a.element));
            };
            QObject::connect(slider, &QSlider::sliderPressed, slider, [gesture] { gesture(true); });
            QObject::connect(slider, &QSlider::sliderReleased, slider, [gesture] { gesture(false); });
            r->control = slider;
        }
        r->unitLabel = new QLabel(QString::fromStdString(unitName), this);
        r->control->setEnabled(writable);
        // A pop-up shows the value's name and chooses it: no field beside it.
        if (!dynamic_cast<QComboBox*>(r->control))
            addField(*r);
        au::Float32 value = 0;
        unit_->getParameter(id, scope, element, value);
        // The control is already connected here, and the blocker in show is what keeps this first
        // display from setting the parameter.
        show(*r, value);
        // The Row pointer is the key of the registration: it comes back as object in
        // parameterChanged, and userChanged passes the same pointer when it announces an edit.
        if (listener_)
            listener_->addParameter(r, r->address);
        lines_.push_back({nullptr, r});
        rows_.push_back(std::move(row));
    }
}

void GenericView::addField(Row& row)
{
    Row* r = &row;
    r->field = new QLineEdit(this);
    r->field->setAlignment(Qt::AlignRight);
    r->field->setEnabled((r->info.flags & au::parameterFlags::isWritable) != 0);
    // Only a value typed since the field last showed the unit's is taken
    // (the text shows the value rounded, and taken again it rounded the
    // parameter).
    onEditingEnded(r->field, [this, r] {
        const std::string text = r->field->text().toStdString();
        au::Float32 value = 0;
        bool parsed = false;
        if (r->info.flags & au::parameterFlags::valuesHaveStrings) {
            // The request carries a bare pointer to this string, so the string has to stay alive
            // until getProperty has returned.
            const auto string = core::String::create(text);
            au::ParameterValueFromString request{r->address.id, string.get(), 0};
            std::uint32_t n = sizeof request;
            parsed = unit_->getProperty(au::property::parameterValueFromString, r->address.scope, 0, &request, &n)
                     == status::ok;
            value = request.value;
        }
        // Without an answer from the unit, the user's locale reads the text first, so "0,5" works
        // where the comma is the decimal sign. What the locale refuses is read again with a point
        // as the decimal sign.
        if (!parsed) {
            value = QLocale().toFloat(r->field->text(), &parsed);
            if (!parsed)
                value = r->field->text().toFloat(&parsed);
        }
        // Qt also parses "inf" and "nan", and clamping would let a NaN through, hence the finite
        // test. In a range of 0 to 100, a typed 250 sets 100. Text that gives no usable number is
        // replaced by the parameter's present value.
        if (parsed && std::isfinite(value))
            userChanged(*r, std::clamp(value, r->info.minValue, r->info.maxValue));
        else {
            au::Float32 now = 0;
            unit_->getParameter(r->address.id, r->address.scope, r->address.element, now);
            show(*r, now);
        }
    });
}

void GenericView::measureColumns()
{
    // Each column as wide as its widest entry, and no narrower than it was
    // made for short names and numbers: names, units and every value a row's
    // field can show (the unit's texts for its named values, the ends of the
    // range, the default and the present value) show whole, at any font size.
    nameWidth_ = kNameWidth;
    controlWidth_ = kControlWidth;
    fieldWidth_ = kFieldWidth;
    unitWidth_ = kUnitWidth;
    int popUpWidth = 0;
    for (const auto& row : rows_) {
        nameWidth_ = std::max(nameWidth_, row->label->sizeHint().width());
        unitWidth_ = std::max(unitWidth_, row->unitLabel->sizeHint().width());
        if (!row->field) {
            // Collected apart because a pop-up spans two columns. One that needs 340 beside a
            // control column of 220 asks 340 - 220 - 8 = 112 of the field column, which then grows
            // from 80 to 112.
            popUpWidth = std::max(popUpWidth, row->control->sizeHint().width());
            continue;
        }
        au::Float32 now = row->info.defaultValue;
        unit_->getParameter(row->address.id, row->address.scope, row->address.element, now);
        std::vector<std::string> texts = row->valueLabels;
        for (au::Float32 v : {row->info.minValue, row->info.maxValue, row->info.defaultValue, now})
            texts.push_back(textForValue(*row, v));
        for (const std::string& text : texts)
            fieldWidth_ = std::max(fieldWidth_, fieldWidthFor(*row->field, QString::fromStdString(text)));
    }
    // A pop-up takes the control's and the field's room.
    fieldWidth_ = std::max(fieldWidth_, popUpWidth - controlWidth_ - kGap);
    width_ = kMargin * 2 + nameWidth_ + controlWidth_ + fieldWidth_ + unitWidth_ + 3 * kGap;
    // A long title widens the view but not the columns; the extra room stays at the right.
    if (titleLabel_)
        width_ = std::max(width_, kMargin * 2 + titleLabel_->sizeHint().width());
}

void GenericView::fitValueText(Row& row)
{
    // A text wider than the field (a value the unit names beyond what it
    // listed) shows from its start, whole in the tool tip.
    const QString text = row.field->text();
    const bool whole = fieldShowsWhole(*row.field, text);
    // While the user is in the field the cursor is left where it is, or typing would jump to the
    // start.
    if (!whole && !row.field->hasFocus())
        row.field->setCursorPosition(0);
    // The empty string clears a tool tip left by an earlier, longer text.
    row.field->setToolTip(whole ? QString() : text);
}

// One pass from top to bottom, with y as the next free line. It sets visibility as well as
// position, so running it again is enough after the expert switch changes.
void GenericView::layOut()
{
    int y = kMargin;
    if (titleLabel_) {
        titleLabel_->setGeometry(kMargin, y, width_ - 2 * kMargin, kLineHeight);
        y += kLineHeight + 4;
    }
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (line.heading) {
            // A heading shows when a row under it does.
            bool any = false;
            // Looks ahead to the next heading or the end, so rows of another element do not count.
            for (std::size_t j = i + 1; j < lines_.size() && !lines_[j].heading; ++j)
                any = any || showsExpert_ || !(lines_[j].row->info.flags & au::parameterFlags::expertMode);
            line.heading->setVisible(any);
            if (any) {
                line.heading->setGeometry(kMargin, y + 4, width_ - 2 * kMargin, kLineHeight - 4);
                y += kLineHeight;
            }
            continue;
        }
        Row& r = *line.row;
        const bool visible = showsExpert_ || !(r.info.flags & au::parameterFlags::expertMode);
        for (QWidget* w : {static_cast<QWidget*>(r.label), r.control, static_cast<QWidget*>(r.field),
                           static_cast<QWidget*>(r.unitLabel)})
            if (w)
                w->setVisible(visible);
        // A hidden row does not advance y, so the rows below close up.
        if (!visible)
            continue;
        int x = kMargin;
        r.label->setGeometry(x, y, nameWidth_, kLineHeight - 4);
        x += nameWidth_ + kGap;
        if (r.field) {
            r.control->setGeometry(x, y, controlWidth_, kLineHeight - 4);
            r.field->setGeometry(x + controlWidth_ + kGap, y, fieldWidth_, kLineHeight - 4);
            // Repeated here because show ran before the field had its final width, and whether the
            // text fits depends on that width.
            fitValueText(r);
        } else {
            r.control->setGeometry(x, y, controlWidth_ + kGap + fieldWidth_, kLineHeight - 4);
        }
        // The same step with or without a field, so the unit labels line up. At minimum widths the
        // name starts at 10, the control at 188, the field at 416 and the unit at 504.
        x += controlWidth_ + kGap + fieldWidth_ + kGap;
        r.unitLabel->setGeometry(x, y, unitWidth_, kLineHeight - 4);
        y += kLineHeight;
    }
    setFrameSize({double(width_), double(y + kMargin)});
}

void GenericView::setShowsExpertParameters(bool on)
{
    if (on == showsExpert_)
        return;
    // Only the layout is redone: measureColumns already counted the hidden expert rows, so the
    // columns keep their widths when those appear.
    showsExpert_ = on;
    layOut();
}

const GenericView::Row* GenericView::rowFor(au::ParameterID id, au::Scope scope, au::Element element) const
{
    for (const auto& r : rows_)
        if (r->address.id == id && r->address.scope == scope && r->address.element == element)
            return r.get();
    return nullptr;
}

std::string GenericView::textForValue(const Row& row, au::Float32 value) const
{
    // Names are tried first, by the nearest whole step from the minimum: with a minimum of 1, 2.6
    // gives index 2, the third name. An index outside the list falls through to the unit's own
    // text, then to a number.
    const std::int64_t index = std::int64_t(std::lround(value - row.info.minValue));
    if (!row.valueNames.empty() && index >= 0 && index < std::int64_t(row.valueNames.size()))
        return row.valueNames[std::size_t(index)];
    if (row.info.flags & au::parameterFlags::valuesHaveStrings) {
        au::ParameterStringFromValue request{row.address.id, &value, nullptr};
        std::uint32_t n = sizeof request;
        if (unit_->getProperty(au::property::parameterStringFromValue, row.address.scope, 0, &request, &n)
                == status::ok
            && request.string) {
            // The text is copied before the release, since the string the unit returned is given
            // up here.
            std::string text = request.string->utf8();
            request.string->release();
            return text;
        }
    }
    // Four figures, as a number reads: 15678 Hz shows as 15678, not in the
    // exponent form four figures take beyond 9999, and without the group
    // separator ("1,235" reads as a decimal in many languages).
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    const double v = double(value);
    // 15678.4 shows as "15678" through this branch, and 0.123456 with four figures as 0.1235
    // through the last one. From 1e9 on, the exponent form is accepted to keep the text short.
    if (std::fabs(v) >= 1e4 && std::fabs(v) < 1e9)
        return locale.toString(v, 'f', 0).toStdString();
    return locale.toString(v, 'g', 4).toStdString();
}

void GenericView::show(Row& row, au::Float32 value)
{
    // Without the blocker, setting the slider would emit valueChanged and userChanged would write
    // the value back, rounded to a slider position. The check box is ticked strictly above the
    // middle of its range: from 0 to 1, 0.5 leaves it clear.
    const QSignalBlocker quietControl(row.control);
    if (auto* box = dynamic_cast<QCheckBox*>(row.control))
        box->setChecked(value > (row.info.minValue + row.info.maxValue) / 2);
    else if (auto* menu = dynamic_cast<QComboBox*>(row.control))
        menu->setCurrentIndex(int(std::lround(value - row.info.minValue)));
    else if (auto* slider = dynamic_cast<QSlider*>(row.control))
        slider->setValue(isIndexed(row.info)
                             ? int(std::lround(value - row.info.minValue))
                             : int(std::lround(au::parameterValueToLinear(value, row.info) * kSliderSteps)));
    if (row.field) {
        row.field->setText(QString::fromStdString(textForValue(row, value)));
        fitValueText(row);
    }
}

// Every edit from a control or field comes through here. The show at the end does not lead back
// in, because it blocks the control's signals.
void GenericView::userChanged(Row& row, au::Float32 value)
{
    au::setParameterAndNotify(listener_.get(), &row, row.address, value);
    // The row shows what the unit took (a toggle one of its ends, a stepped
    // control a whole step), not what was typed.
    unit_->getParameter(row.address.id, row.address.scope, row.address.element, value);
    show(row, value);
}

// Static because the listener takes a plain function; refCon is the view given to create, object
// the Row given to addParameter. It shows the value without setting it, so a change from elsewhere
// is not announced a second time.
void GenericView::parameterChanged(void* refCon, void* object, const au::ParameterAddress&, au::Float32 value)
{
    auto* self = static_cast<GenericView*>(refCon);
    if (auto* row = static_cast<Row*>(object))
        self->show(*row, value);
}

} // namespace korvo::ui
