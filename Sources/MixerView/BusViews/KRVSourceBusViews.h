#pragma once
// The bus views of the input buses that bring signals into the console, each
// opening the edit sheet of its kind on a double click of its title band and
// applying the sheet's result when it ends with OK: device inputs
// (KRVAudioBusView), generators (KRVAUBusView), instruments (KRVMIDIBusView)
// and side-chain outputs of an insert (KRVChainBusView).
//
//   KRVSourceBusViews::registerClasses();          // the console makes them by bus kind
//   SourceBusEditor::setFactory(SourceBusEditor::Kind::generator, [] { return std::make_unique<MySheet>(); });
//
// The sheets belong to the set-up editors, which install a factory per kind
// (SourceBusEditor); one sheet controller per kind serves every view of that
// kind. A generator or instrument reconfiguration that fails is reported in
// an alert and the bus is then removed with its tracks.
//
// Threads. Main thread only.

#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/BusViews/SourceBusReconfiguration.h"
#include "platform/core/Color.h"

#include <functional>
#include <memory>
#include <string>

class AUConfigurationData;
class AUSourceProfile;
class AudioDeviceProfile;

namespace korvo::ui {
class Window;
}

// What a source bus view asks of its kind's edit sheet.
class SourceBusEditor {
public:
    enum class Kind { audio, generator, instrument, sideChain };
    virtual ~SourceBusEditor() = default;

    // The sheet's window (loaded on first use).
    virtual korvo::ui::Window* window() = 0;
    virtual void displayDataForView(KRVBusView& view) = 0;
    // The name typed and the colour chosen.
    virtual std::string userString() const = 0;
    virtual korvo::core::Color deviceColor() const = 0;
    // Device inputs: the edited profile (input track configurations).
    virtual std::shared_ptr<AudioDeviceProfile> editedAudioProfile() const { return nullptr; }
    // Generators, instruments, side chains: the edited wiring of the unit's elements.
    virtual std::shared_ptr<AUConfigurationData> data() const { return nullptr; }
    // Generators and instruments: the edited source profile (a MusicDeviceProfile
    // for an instrument).
    virtual std::shared_ptr<AUSourceProfile> editedSourceProfile() const { return nullptr; }
    virtual void cleanup() {}

    using Factory = std::function<std::unique_ptr<SourceBusEditor>()>;
    static void setFactory(Kind kind, Factory factory);
    // The kind's shared controller, made when there is none (null without a factory).
    static SourceBusEditor* shared(Kind kind);
    static bool hasShared(Kind kind);
    // Forgets the kind's controller at once and deletes it once the current
    // call (a sheet's end, which the controller itself may be running) has
    // returned.
    static void releaseShared(Kind kind);
    // The same once the current event is done, unless a sheet of it shows then.
    static void releaseSharedWhenIdle(Kind kind);
    // Every kind's controller goes now: at the program's end, after its event
    // loop, while the application and its windows live (a controller left to
    // static destruction took its window down after both).
    static void releaseEveryShared();
};

class KRVAudioBusView : public KRVBusView {
public:
    using KRVBusView::KRVBusView;
    ~KRVAudioBusView() override;
    void invokeEditor(KRVPseudoViewBase* sender) override;
    void sheetDidEndShouldEditBus(int returnCode);
};

class KRVAUBusView : public KRVBusView, public SourceBusColumns {
public:
    using KRVBusView::KRVBusView;
    ~KRVAUBusView() override;
    void invokeEditor(KRVPseudoViewBase* sender) override;
    virtual void sheetDidEndShouldEditBus(int returnCode);
    virtual korvo::Status processConfigurationData(const AUConfigurationData& data, const AUSourceProfile& profile);

    // The strip columns, as the reconfiguration changes them.
    void removeTrackViewAtIndex(std::int64_t column) override;
    void addTrackView(const std::shared_ptr<Track>& track, std::int64_t column) override;
    void setTrackNameAndLabel(std::int64_t column, const std::string& name) override;
    void respanSources() override;

protected:
    virtual SourceBusEditor::Kind editorKind() const { return SourceBusEditor::Kind::generator; }
    // Renames the columns from the named output entries and recolours the bus;
    // answers whether the colour changed.
    bool renameAndRecolor(SourceBusEditor& editor, const AUConfigurationData* data, std::int64_t type);
    // After a failed reconfiguration: the alert, then the bus and its view go.
    void removeAfterFailure(const std::string& message, const std::string& informative);
};

class KRVMIDIBusView : public KRVAUBusView {
public:
    using KRVAUBusView::KRVAUBusView;
    ~KRVMIDIBusView() override;
    void sheetDidEndShouldEditBus(int returnCode) override;
    korvo::Status processConfigurationData(const AUConfigurationData& data, const AUSourceProfile& profile) override;

protected:
    SourceBusEditor::Kind editorKind() const override { return SourceBusEditor::Kind::instrument; }
};

class KRVChainBusView : public KRVAUBusView {
public:
    using KRVAUBusView::KRVAUBusView;
    ~KRVChainBusView() override;
    void sheetDidEndShouldEditBus(int returnCode) override;

protected:
    SourceBusEditor::Kind editorKind() const override { return SourceBusEditor::Kind::sideChain; }
};

namespace KRVSourceBusViews {
// Registers the four classes with the console.
void registerClasses();
} // namespace KRVSourceBusViews
