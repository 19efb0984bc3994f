#pragma once
// The control-surface simulator: a window that plays a hardware control
// surface. Rows of select, record, mute and solo buttons and a bank of
// sliders (pan or volume) send surface commands to the application, and the
// values the mixer sends back show on them; a text display shows messages.
//
// Commands and the tags of their controls: 1000 select (in the select box,
// tag = strip), 1001 mute (tag = strip + 10), 1002 solo (strip + 20), 1003
// record (strip), 1004 pan and 1005 volume (the sliders, tag = strip; pan or
// volume by the mode buttons, volume at first); any other command is the
// control tagged with its number anywhere in the window.
//
// The simulator is the one registered surface from its creation to its end.
//
// Threads. Main thread.

#include "Sources/ApplicationClasses/ControlSurfaceManager.h"
#include "platform/ui/WindowController.h"

#include <cstdint>
#include <functional>
#include <string>

class QGroupBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace korvo::shell {

class ControlSurfaceSimController : public ui::WindowController, public ControlSurface {
public:
    static constexpr int kStrips = 8;
    static constexpr std::int64_t kSelect = 1000, kMute = 1001, kSolo = 1002, kRecord = 1003, kPan = 1004,
                                  kVolume = 1005;

    // Registers with the manager (the application's when null) and loads the window.
    explicit ControlSurfaceSimController(ControlSurfaceManager* manager = nullptr);
    ~ControlSurfaceSimController() override;

    static constexpr const char* windowNibName() { return "ControlSurfaceSim"; }
    const ui::ActionTable* actionTable() const override;

    QLineEdit* display = nullptr;
    QPushButton* panStateButton = nullptr;
    QPushButton* volumeStateButton = nullptr;
    QGroupBox* selectionGroup = nullptr;
    QGroupBox* recMuteSoloGroup = nullptr;
    QGroupBox* panGroup = nullptr;
    bool isPanning = false;

    void selectTrack(const ui::Sender& sender);
    void muteTrack(const ui::Sender& sender);
    void soloTrack(const ui::Sender& sender);
    void recordTrack(const ui::Sender& sender);
    void changeTrackPanVolume(const ui::Sender& sender);
    void setPanMode(const ui::Sender& sender = {});
    void setVolumeMode(const ui::Sender& sender = {});
    void performAction(const ui::Sender& sender);
    void synthesizeCommand(std::int64_t command, std::int64_t specifier, double value);
    void writeToDisplay(const std::string& text);
    // The control that stands for the pair (null when none).
    QWidget* objectForCommand(std::int64_t command, std::int64_t specifier) const;

    // --- the surface
    void writeValue(std::int64_t command, std::int64_t specifier, double value) override;
    void getCmdInfo(std::int64_t command, std::int64_t specifier, bool& writeable, double& minValue,
                    double& maxValue) override;

    // Where the commands go (the application object by default).
    std::function<void(std::int64_t command, std::int64_t specifier, double value)> commandSink;

private:
    ControlSurfaceManager* manager_;
};

} // namespace korvo::shell
