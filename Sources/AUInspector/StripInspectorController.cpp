/*
 * Shows what one strip's property list holds in a small floating window. The window's builder is
 * registered under the nib name; when it runs it stores the labels and the table in the
 * controller's outlets and makes the controller the table's data source. showInfoForStrip keeps a
 * reference to the strip and has updateInspector fill the labels and mEffects. The table reads
 * mEffects back through numberOfRows and objectValue, so the list has to be complete before
 * reloadData is called.
 */
#include "Sources/AUInspector/StripInspectorController.h"

#include "engine/CAEffectStripPropertyList.h"
#include "platform/app/Localization.h"
#include "platform/ui/Window.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ui = korvo::ui;
using korvo::app::localizedString;
using korvo::core::Dictionary;
using korvo::core::Ref;
using korvo::core::String;

namespace {

constexpr const char* kUnitColumn = "name";

void registerInterfaceFile()
{
    // The static's initializer runs on the first call alone, so a second controller adds no second
    // builder under the same name.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(StripInspectorController::windowNibName(), [](ui::InterfaceLoader& file) {
            auto& c = file.owner<StripInspectorController>();
            auto* window = file.addWindow(new ui::Window(ui::Window::Style::utility, ui::Window::Level::floating));
            window->setTitle(localizedString("Strip Info"));
            ui::View* content = window->contentView();
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(12, 12, 12, 12);
            auto* form = new QFormLayout();
            auto field = [content] {
                auto* l = new QLabel(content);
                l->setTextInteractionFlags(Qt::TextSelectableByMouse);
                return l;
            };
            c.stripNameTextField = field();
            c.sourceTextField = field();
            c.stripCountTextField = field();
            c.valenceTextField = field();
            c.notesTextField = field();
            form->addRow(QString::fromStdString(localizedString("Name:")), c.stripNameTextField);
            form->addRow(QString::fromStdString(localizedString("Source:")), c.sourceTextField);
            form->addRow(QString::fromStdString(localizedString("Strips:")), c.stripCountTextField);
            form->addRow(QString::fromStdString(localizedString("Channels:")), c.valenceTextField);
            form->addRow(QString::fromStdString(localizedString("Notes:")), c.notesTextField);
            column->addLayout(form);
            c.effectsTableView = new ui::TableView(content);
            c.effectsTableView->addColumn(kUnitColumn, localizedString("Audio Units"), 240);
            c.effectsTableView->setTableDataSource(&c);
            column->addWidget(c.effectsTableView, 1);
            window->setContentSize({300, 320});
            c.setWindow(window);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

StripInspectorController::StripInspectorController() : WindowController(windowNibName()) { registerInterfaceFile(); }

StripInspectorController::~StripInspectorController()
{
    // The outlet is null when the window was never loaded. Otherwise the table is detached here,
    // before this object's part of the controller goes, or it could ask a destroyed data source
    // for rows.
    if (effectsTableView)
        effectsTableView->setTableDataSource(nullptr);
}

void StripInspectorController::showInfoForStrip(const Dictionary* strip)
{
    showWindow();
    // The const is cast away just to take a reference; the strip is read, not changed. Holding it
    // keeps the strip alive after the caller lets go of it.
    mCurrentStrip = strip ? Ref<Dictionary>::retain(const_cast<Dictionary*>(strip)) : nullptr;
    updateInspector();
}

void StripInspectorController::updateInspector()
{
    // Called for its effect: the outlets used below are null until the window's builder has run.
    window();
    // Emptied before the early return too, so that without a strip the table reloads to no rows.
    mEffects.clear();
    if (!mCurrentStrip) {
        stripNameTextField->setText(QString::fromStdString(localizedString("No strip selected")));
        sourceTextField->clear();
        stripCountTextField->clear();
        valenceTextField->setText(QString::fromStdString(localizedString("None")));
        effectsTableView->reloadData();
        return;
    }
    const Dictionary* strip = mCurrentStrip.get();
    const String* name = strip->get<String>("name");
    stripNameTextField->setText(name ? QString::fromStdString(name->utf8()) : QString());

    const Ref<korvo::core::Array> units = AUStripCopyUnits(strip);
    std::vector<Ref<korvo::core::Value>> all;
    if (units)
        all.assign(units->values().begin(), units->values().end());
    // With a source, the first unit is the source and stays out of the table: units A, B, C give A
    // in the source field and rows B, C. Without one, A, B, C are all rows. The empty check guards
    // front() and begin() + 1.
    if (AUStripHasSource(strip) && !all.empty()) {
        const auto* source = korvo::core::valueCast<Dictionary>(all.front().get());
        const String* sourceName = source ? source->get<String>("name") : nullptr;
        sourceTextField->setText(sourceName ? QString::fromStdString(sourceName->utf8()) : QString());
        mEffects.assign(all.begin() + 1, all.end());
    } else {
        sourceTextField->setText(QString::fromStdString(localizedString("None")));
        mEffects = all;
    }
    stripCountTextField->setText(QString::number(AUStripGetStripCount(strip)));
    std::uint32_t in = 0, out = 0;
    // 2 in and 2 out shows "2", 1 in and 2 out shows "1-2"; when no channel counts can be had the
    // field is blank.
    if (!AUStripGetMaxChannels(strip, &in, &out))
        valenceTextField->clear();
    else if (in == out)
        valenceTextField->setText(QString::number(in));
    else
        valenceTextField->setText(QString("%1-%2").arg(in).arg(out));
    effectsTableView->reloadData();
}

int StripInspectorController::numberOfRows() { return int(mEffects.size()); }

QVariant StripInspectorController::objectValue(const std::string&, int row)
{
    if (row < 0 || row >= int(mEffects.size()))
        return {};
    // An entry that is no dictionary, or has no name, keeps its row and shows a blank cell.
    const auto* unit = korvo::core::valueCast<Dictionary>(mEffects[std::size_t(row)].get());
    const String* name = unit ? unit->get<String>("name") : nullptr;
    return name ? QString::fromStdString(name->utf8()) : QVariant();
}
