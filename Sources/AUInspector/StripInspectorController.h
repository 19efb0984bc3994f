#pragma once
// The information window of the strip library: the name of one saved strip,
// its source unit, the number of strips it holds, the channels entering its
// first and leaving its last effects ("2", or "1-2" when they differ), and the
// units it uses.
//
//   info.showInfoForStrip(strips.propertyListForSelectedItem());   // null: "No strip selected"
//
// Threads. Main thread.

#include "platform/core/Value.h"
#include "platform/ui/OutlineView.h"
#include "platform/ui/WindowController.h"

class QLabel;

class StripInspectorController : public korvo::ui::WindowController, public korvo::ui::TableDataSource {
public:
    StripInspectorController();
    ~StripInspectorController() override;

    static constexpr const char* windowNibName() { return "StripInspector"; }

    // Shows the window with the strip (null: none).
    void showInfoForStrip(const korvo::core::Dictionary* strip);
    void updateInspector();

    int numberOfRows() override;
    QVariant objectValue(const std::string& column, int row) override;

    // Outlets (set by the interface file).
    QLabel* stripNameTextField = nullptr;
    QLabel* sourceTextField = nullptr;
    QLabel* stripCountTextField = nullptr;
    QLabel* valenceTextField = nullptr;
    QLabel* notesTextField = nullptr;
    korvo::ui::TableView* effectsTableView = nullptr;

    const korvo::core::Dictionary* currentStrip() const { return mCurrentStrip.get(); }
    const std::vector<korvo::core::Ref<korvo::core::Value>>& effects() const { return mEffects; }

private:
    korvo::core::Ref<korvo::core::Dictionary> mCurrentStrip;
    std::vector<korvo::core::Ref<korvo::core::Value>> mEffects;
};
