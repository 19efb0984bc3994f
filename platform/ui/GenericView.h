#pragma once
// The generic editor of a unit: a title with the unit's name, then one row
// per parameter the unit lists (the global scope first, then each input and
// output element that has parameters, under its own heading): the
// parameter's name, a control, its value as text and its unit. A parameter
// shows a check box when it is boolean, a pop-up of its value names when it
// is indexed and has names (the pop-up shows the value: no text beside it),
// and otherwise a slider that covers its range along its display curve
// (ParameterListener.h). Each column is as wide as its longest entry needs,
// so that names, units and every value text the unit names for a parameter
// (parameterValueLabels) show whole; a value text longer than that shows
// from its start, whole in the field's tool tip. Typing a value into the
// field sets it (through the unit's own value parsing where the parameter
// has value strings). Parameters the unit marks for experts show only while
// showsExpertParameters() is on; parameters that cannot be written show
// disabled.
//
//   auto* editor = new GenericView(unit, GenericView::title | GenericView::parameters, parent);
//   editor->setShowsExpertParameters(true);
//
// What the rows change is set on the unit and announced to the parameter's
// other listeners; holding a slider's handle announces the begin of a change
// gesture of its parameter, and letting it go the end (EventListener.h); a
// change announced elsewhere (another editor, a preset, a control surface)
// moves the row's control. The view's size follows its
// rows: it is not resized from outside.
//
// Threads. Main thread.

#include "platform/audiounit/ParameterListener.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;

namespace korvo::au {
class Unit;
}

namespace korvo::ui {

class GenericView : public View {
public:
    // What the view shows.
    enum DisplayFlags : std::uint32_t { title = 1, properties = 2, parameters = 4 };

    explicit GenericView(au::Unit* unit, std::uint32_t displayFlags = title | properties | parameters,
                         QWidget* parent = nullptr);
    ~GenericView() override;

    bool isFlipped() const override { return true; }
    au::Unit* audioUnit() const { return unit_; }

    bool showsExpertParameters() const { return showsExpert_; }
    void setShowsExpertParameters(bool on);

    struct Row {
        au::ParameterAddress address;
        au::ParameterInfo info;
        std::string name;
        std::vector<std::string> valueNames;  // an indexed parameter's names, from its minimum
        std::vector<std::string> valueLabels; // the unit's texts for particular values
        QWidget* control = nullptr;           // QSlider, QCheckBox or QComboBox
        QLineEdit* field = nullptr;           // none beside a pop-up, which shows the value
        QLabel* label = nullptr;
        QLabel* unitLabel = nullptr;
    };
    // The row of a parameter; null when the view has none.
    const Row* rowFor(au::ParameterID id, au::Scope scope = au::Scope::global, au::Element element = 0) const;
    const std::vector<std::unique_ptr<Row>>& rows() const { return rows_; }

    // The text the row shows for a value.
    std::string textForValue(const Row& row, au::Float32 value) const;

private:
    void buildRows(au::Scope scope, au::Element element, const std::string& heading);
    void addField(Row& row);
    void measureColumns();
    void layOut();
    void fitValueText(Row& row);
    void show(Row& row, au::Float32 value);
    void userChanged(Row& row, au::Float32 value);
    static void parameterChanged(void* refCon, void* object, const au::ParameterAddress& parameter,
                                 au::Float32 value);

    au::Unit* unit_;
    std::uint32_t flags_;
    bool showsExpert_ = false;
    QLabel* titleLabel_ = nullptr;
    int nameWidth_ = 0, controlWidth_ = 0, fieldWidth_ = 0, unitWidth_ = 0, width_ = 0;
    std::vector<std::unique_ptr<Row>> rows_;
    struct Line {
        QLabel* heading = nullptr; // a heading line, or
        Row* row = nullptr;        // a parameter's line
    };
    std::vector<Line> lines_;
    std::unique_ptr<au::ParameterListener> listener_;
};

} // namespace korvo::ui
