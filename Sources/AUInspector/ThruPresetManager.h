#pragma once
// The browser of MIDI-thru settings files ("MIDI Thru" in each domain's audio
// folder, extension "midithru"): it lists them by the name stored inside,
// loads a file into the instrument's MIDI editor and saves the editor's
// settings as a file.
//
// A thru file is an XML property list {"name": the settings name, "midi thru
// data": the bytes of one thru record with its control transforms and value
// maps, in this machine's byte order}. Loading checks the record field by
// field (korvo::midi::isWithinRange): a file that cannot be read, holds no
// whole record or one out of range is refused with an alert naming the file,
// and the editor keeps its settings. After a load the notification
// "kNewMIDIThruPresetSelected" is posted with the browser as object. The
// current name is that of the file loaded or saved last.
//
//   ThruPresetManager thru(drawer, false);
//   thru.setEditor(&editor);
//   thru.savePresetWithName("Split Bass", false);       // user domain
//   thru.selectRow(2); thru.activateSelectedRow();      // loads that file into the editor
//
// Threads. Main thread.

#include "Sources/AUInspector/CAFileBrowser.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class MIDIThruParamsEditor;

inline constexpr std::string_view kNewMIDIThruPresetSelected = "kNewMIDIThruPresetSelected";

class ThruPresetManager : public CAFileBrowser {
public:
    ThruPresetManager(QWidget* parent, bool scanNetwork);
    ~ThruPresetManager() override;

    // The editor that receives loaded settings and gives the settings to save
    // (not owned; it outlives its use here or is replaced first).
    void setEditor(MIDIThruParamsEditor* editor) { mThruParamsEditor = editor; }
    MIDIThruParamsEditor* editor() const { return mThruParamsEditor; }
    // The name of the file loaded or saved last; nothing until one is.
    const std::optional<std::string>& currentlySelectedPresetName() const { return mCurrentlySelectedPresetName; }

    // Loads a file row into the editor; true for rows that are no file.
    bool itemWasActivated(korvo::ui::Item item) override;
    // Writes the editor's settings into the root of the local (asLocal) or user
    // domain, replacing a file of that name, and makes that name the current
    // one; false (the current name kept) without an editor or when the write
    // fails.
    bool savePresetWithName(std::string_view name, bool asLocal);
    using CAFileBrowser::savePresetWithName;
    void rescanFiles() override;
    std::string fileExtension() const override;
    std::string nameKeyString() const override;

private:
    // Tells the user that the file cannot be loaded, and why.
    void refuse(const std::string& fileName, const std::string& why);

    MIDIThruParamsEditor* mThruParamsEditor = nullptr;
    std::unique_ptr<CAMIDIThruFile> mThruFile;
    std::optional<std::string> mCurrentlySelectedPresetName;
};
