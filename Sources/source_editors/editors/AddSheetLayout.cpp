/*
 * Builds the widgets of the add-generator and add-instrument sheets from one layout and stores
 * them in the owner's outlets. build sets out the collapsed window, with a hidden configuration
 * area of zero height between the rows and the button band. fitConfigurationArea later sizes that
 * area from the owner's expanded height, so the owner must know that height first, and placeBand
 * puts the band at the bottom of a given content height.
 */
#include "Sources/source_editors/editors/AddSheetLayout.h"

#include "Sources/MixerView/Controls/MixerHierarchicalPopupButton.h"
#include "Sources/MixerView/Editors/SheetStyle.h"
#include "Sources/source_editors/editors/AddAUSourceController.h"
#include "Sources/source_editors/editors/EditorSheets.h"
#include "Sources/source_editors/editors/EditorText.h"
#include "platform/ui/ColorWell.h"
#include "platform/ui/Control.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Window.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

namespace ui = korvo::ui;
using setupeditors::localized;

namespace addsheet {

namespace {

constexpr int kWidth = 520;
constexpr int kBand = setupeditors::kButtonBandHeight;
constexpr int kBlank = 20;    // between the rows and the band
constexpr int kRowHeight = 26;


} // namespace

// A null instrument gives the generator sheet; otherwise the MIDI source row is added and its
// widgets are returned through the struct.
void build(ui::InterfaceLoader& file, AddAUSourceController& owner, InstrumentRow* instrument)
{
    auto* window = file.addWindow(new ui::Window(ui::Window::Style::utility));
    window->setTitle(localized(instrument ? "New MIDI Track" : "New AU Source"));
    auto* content = window->contentView();

    auto* heading = new QLabel(QString::fromStdString(localized(instrument ? "New MIDI Track" : "New AU Source")),
                               content);
    korvo::mixer::styleSheetHeading(*heading);
    heading->setGeometry(20, 12, kWidth - 40, 20);

    // y is the top of the current row, and rows are 32 points apart: unit at 44, colour at 76,
    // MIDI source at 108.
    int y = 44;
    setupeditors::addFieldLabel(content, "Audio Unit:", y);
    owner.sourcePopup = MixerHierarchicalPopupButton::platformLook(content);
    owner.sourcePopup->setGeometry(128, y, 320, kRowHeight);
    y += kRowHeight + 6;
    setupeditors::addFieldLabel(content, "Colour:", y);
    owner.trackColor = new ui::ColorWell(content);
    owner.trackColor->setGeometry(128, y, 52, kRowHeight);
    if (instrument) {
        y += kRowHeight + 6;
        setupeditors::addFieldLabel(content, "MIDI Source:", y);
        instrument->endpointPopup = new ui::PopUpButton(content);
        instrument->endpointPopup->setGeometry(128, y, 240, kRowHeight);
        instrument->progressIndicator = new QProgressBar(content);
        // An equal minimum and maximum make Qt show a busy indicator instead of a percentage.
        instrument->progressIndicator->setRange(0, 0);
        instrument->progressIndicator->setTextVisible(false);
        // The offset of 7 centres the 12-point bar in the 26-point row.
        instrument->progressIndicator->setGeometry(378, y + 7, 60, 12);
        instrument->progressIndicator->hide();
    }
    // Created but hidden, so the outlet is valid although the sheet shows no name row.
    owner.trackName = new QLineEdit(content);
    owner.trackName->hide();
    // y is still the top of the last row, so this is 102 for the generator sheet and 134 with the
    // MIDI row. The collapsed height adds 32 and the band.
    const int rowsEnd = y + kRowHeight;
    const int collapsedHeight = rowsEnd + 12 + kBlank + kBand;

    // The area's top keeps its distance to the window's top; it shows only
    // with the details, when the window has grown to make room for it.
    owner.configurationView = new ui::View(content);
    owner.configurationView->setGeometry(0, rowsEnd + 2, kWidth, 0);
    owner.configurationView->hide();

    const auto buttons = setupeditors::addButtonBand(content, kWidth, collapsedHeight - kBand, owner, "performOK:",
                                                     "performCancel:");
    owner.okButton = buttons.ok;
    owner.cancelButton = buttons.cancel;
    QWidget* band = buttons.band;
    // The toggle and its label are children of the band, so they move with it when placeBand runs.
    owner.toggleButton = new QToolButton(band);
    owner.toggleButton->setCheckable(true);
    owner.toggleButton->setAutoRaise(true);
    owner.toggleButton->setArrowType(Qt::RightArrow);
    owner.toggleButton->setGeometry(16, 14, 22, 22);
    owner.showDetailsText = new QLabel(band);
    owner.showDetailsText->setGeometry(42, 14, 200, 22);
    ui::connectAction(owner.toggleButton, &QToolButton::clicked, &owner, "toggleShowDetails:");

    window->setContentSize({double(kWidth), double(collapsedHeight)});
    korvo::mixer::applySheetLook(*window);
    // The window is handed over last, when the outlets are filled in.
    owner.setWindow(window);
}

void fitConfigurationArea(AddAUSourceController& owner)
{
    // The area runs from just under the rows to 10 points above the band of
    // the expanded window, with 10 points to spare above its editors.
    ui::View& area = *owner.configurationView;
    // The difference is the height the details add. With 111 the area becomes 129 points tall; its
    // position and width stay as build set them.
    const double extra = owner.expandedContentHeight() - owner.collapsedContentSize().height;
    const QRect now = area.geometry();
    area.setGeometry(now.x(), now.y(), now.width(), int(extra + kBlank - 2));
}

void placeBand(AddAUSourceController& owner, double contentHeight)
{
    // The band is found as the OK button's parent, so that button must stay a direct child of it.
    // The fraction of the height is cut off, and the band's bottom meets the content's bottom
    // edge.
    if (QWidget* band = owner.okButton->parentWidget())
        band->setGeometry(0, int(contentHeight) - kBand, kWidth, kBand);
}

} // namespace addsheet
