#pragma once
// Pieces the set-up sheets build their windows from: a band of buttons (Cancel
// and OK at the right, room at the left) and a right-aligned field label,
// placed from the top of the window's content; and the engine's connection
// lists, held while a sheet reads them.
//
//   auto band = setupeditors::addButtonBand(content, 520, top, owner, "doOK:", "doCancel:");
//   setupeditors::OwnedConnections inputs;
//   strip.GetInputSideChains(unit, &inputs.info);       // deleted with `inputs`
//
// Threads. Main thread.

#include "Sources/Model/SourceEditors/AUChannelConfigurationProfile.h"
#include "platform/core/Status.h"
#include "platform/ui/Responder.h"

#include <string>

class CAAudioUnit;
class QLabel;
class QPushButton;
class QWidget;
class UnitConnectionInfo;

namespace setupeditors {

struct ButtonBand {
    QWidget* band = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
};
inline constexpr int kButtonBandHeight = 50;

// A band the width of the content at `top`, its buttons sending the actions to the owner.
ButtonBand addButtonBand(QWidget* content, int width, int top, korvo::ui::Responder& owner, const char* okAction,
                         const char* cancelAction);
// A field label (localised) at (20, y), 100 x 26, right-aligned.
QLabel* addFieldLabel(QWidget* parent, const char* key, int y);

// A connection list of the engine, deleted with its holder.
struct OwnedConnections {
    UnitConnectionInfo* info = nullptr;
    OwnedConnections() = default;
    OwnedConnections(const OwnedConnections&) = delete;
    OwnedConnections& operator=(const OwnedConnections&) = delete;
    ~OwnedConnections();
    void reset();
};

// Gives a dynamic scope of the unit the profile's elements and counts (32-bit
// float at the rate); the unit's status.
korvo::Status configureScopeFromProfile(CAAudioUnit& unit, bool input, const AUChannelConfigurationProfile& profile,
                                        double sampleRate);

} // namespace setupeditors
