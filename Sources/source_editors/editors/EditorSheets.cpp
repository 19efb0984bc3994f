/*
 * Provides building blocks for editor sheets: a band with OK and Cancel, field labels, the release
 * of an owned connections object, and the step that turns a channel profile into a unit's scope
 * layout. Widgets are placed by fixed coordinates and belong to their Qt parent, which deletes
 * them.
 */
#include "Sources/source_editors/editors/EditorSheets.h"

#include "Sources/MixerView/Editors/SheetStyle.h"
#include "Sources/source_editors/editors/EditorText.h"
#include "engine/UnitConnectionInfo.h"
#include "engine/utility/CAAudioUnit.h"
#include "platform/ui/Control.h"

#include <QLabel>
#include <QPushButton>

#include <vector>

namespace setupeditors {

ButtonBand addButtonBand(QWidget* content, int width, int top, korvo::ui::Responder& owner, const char* okAction,
                         const char* cancelAction)
{
    ButtonBand b;
    b.band = new QWidget(content);
    b.band->setGeometry(0, top, width, kButtonBandHeight);
    b.cancel = new QPushButton(QString::fromStdString(localized("Cancel")), b.band);
    b.ok = new QPushButton(QString::fromStdString(localized("OK")), b.band);
    b.ok->setDefault(true);
    // Both offsets count from the right edge. At width 480, Cancel spans 280 to 364 and OK 376 to
    // 460, leaving a gap of 12 and a margin of 20.
    b.cancel->setGeometry(width - 200, 12, 84, 26);
    b.ok->setGeometry(width - 104, 12, 84, 26);
    korvo::ui::connectAction(b.ok, &QPushButton::clicked, &owner, okAction);
    korvo::ui::connectAction(b.cancel, &QPushButton::clicked, &owner, cancelAction);
    return b;
}

QLabel* addFieldLabel(QWidget* parent, const char* key, int y)
{
    auto* l = new QLabel(QString::fromStdString(localized(key)), parent);
    korvo::mixer::styleFieldLabel(*l);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setGeometry(20, y, 100, 26);
    return l;
}

OwnedConnections::~OwnedConnections()
{
    delete info;
}

void OwnedConnections::reset()
{
    delete info;
    // Without this the destructor would delete the same object again. Deleting null does nothing,
    // so repeated resets are harmless.
    info = nullptr;
}

// Each profile entry becomes one element with that many channels: {2, 1} asks for two elements,
// stereo then mono. An empty profile asks for 0 elements. The unit's status is returned for the
// caller to check.
korvo::Status configureScopeFromProfile(CAAudioUnit& unit, bool input, const AUChannelConfigurationProfile& profile,
                                        double sampleRate)
{
    std::vector<std::uint32_t> counts;
    for (const std::int64_t c : profile.elements())
        counts.push_back(std::uint32_t(c));
    return unit.ConfigureDynamicScope(input ? korvo::au::Scope::input : korvo::au::Scope::output,
                                      std::uint32_t(counts.size()), counts.data(), sampleRate);
}

} // namespace setupeditors
