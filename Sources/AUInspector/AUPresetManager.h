#pragma once
// The browser of one unit's presets: the unit's own factory presets under a
// "Factory" folder (when it has any), then the unit's preset files of the
// network, local and user domains (CAAUPresetFile: "Presets"/<maker>/<unit>,
// extension "aupreset"). Activating a row applies its preset to the unit;
// savePresetWithName writes the unit's state as a preset file.
//
//   AUPresetManager presets(drawer, false);
//   presets.setAU(unit);                                   // shows its presets
//   presets.savePresetWithName("Warm", CAFileBrowser::Location::root(CAFileBrowser::kRootUser));
//   presets.selectRow(3); presets.activateSelectedRow();   // applies that preset
//
// A preset file holds the unit's class information as the unit gives it right
// after its present preset was named: its "type", "subtype" and "manufacturer"
// and the preset's "name". A file made for another kind of unit is refused
// when it is applied, with an alert naming the file, and the unit keeps its
// state.
//
// Threads. Main thread.

#include "Sources/AUInspector/CAFileBrowser.h"

#include <memory>
#include <string>
#include <vector>

namespace korvo::au {
class Unit;
}

class AUPresetManager : public CAFileBrowser {
public:
    // The rows of the factory section: the "Factory" folder and its presets.
    class FactoryItem final : public BrowserItem {
    public:
        FactoryItem(std::string name, std::int32_t number, bool folder)
            : mName(std::move(name)), mNumber(number), mFolder(folder)
        {
        }
        const std::string& name() const { return mName; }
        std::int32_t number() const { return mNumber; }
        bool isFolder() const { return mFolder; }

    private:
        std::string mName;
        std::int32_t mNumber;
        bool mFolder;
    };
    // Whether a row is one of the factory section (neither a folder nor a file).
    static bool isFactoryItem(korvo::ui::Item item) { return dynamic_cast<const FactoryItem*>(browserItem(item)); }

    AUPresetManager(QWidget* parent, bool scanNetwork);
    ~AUPresetManager() override;

    // Shows the unit's presets (null: none); the expanded and selected rows stay.
    void setAU(korvo::au::Unit* unit);
    korvo::au::Unit* audioUnit() const { return mAudioUnit; }

    void rescanFiles() override;
    bool savePresetWithName(std::string_view name, const Location& location) override;
    bool itemWasActivated(korvo::ui::Item item) override;
    std::string fileExtension() const override;
    std::string nameKeyString() const override;
    bool shouldAllowItemRenaming(korvo::ui::Item item) override { return !isFactoryItem(item); }

    // Refills the factory section from the unit's factory presets.
    void privGetFactoryPresets();
    bool privHasFactoryPresets() const { return !mFactoryPresets.empty(); }

    int numberOfChildren(korvo::ui::Item item) override;
    korvo::ui::Item child(int index, korvo::ui::Item item) override;
    bool isExpandable(korvo::ui::Item item) override;
    std::string titleOfItem(korvo::ui::Item item) override;

private:
    korvo::au::Unit* mAudioUnit = nullptr;
    std::unique_ptr<CAAUPresetFile> mPresetFile;
    std::unique_ptr<FactoryItem> mFactoryFolder;
    std::vector<std::unique_ptr<FactoryItem>> mFactoryPresets;
};
