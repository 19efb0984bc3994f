/*
 * Builds and checks multichannel output configurations from a panel of controls, and draws them as
 * a speaker diagram. The constructor registers a builder function and loads it, which fills the
 * controller's outlets; prepareTabForDevice must then fill the preset labels before the surround
 * rows can show anything. The tag of the type pop-up decides the tab, the labels and the class of
 * configuration made. The surround choices live in the widgets (row visibility, selected channel
 * tags, check boxes), and channelConfiguration reads them afresh on each call. The result goes to
 * a view, which derives its geometry from it when drawing.
 */
#include "Sources/source_editors/editors/KRVMultichannelConfiguration.h"

#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/MixerView/Editors/SheetStyle.h"
#include "Sources/source_editors/editors/EditorDrawing.h"
#include "Sources/source_editors/editors/EditorText.h"
#include "platform/ui/Control.h"
#include "platform/ui/Image.h"
#include "platform/ui/InterfaceBuilder.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TabView.h"
#include "platform/ui/Window.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

namespace ui = korvo::ui;
using korvo::core::Point;
using korvo::core::Rect;
using setupeditors::localized;

namespace {

// The middle of the 102 x 100 frame that both diagrams are given below; the frame size and this
// point have to change together.
constexpr Point kCentre{51, 50};
constexpr double kRadius = 40;

void registerInterfaceFile()
{
    // The static initialiser runs the registration once per process, however many controllers are
    // made. The builder itself runs on a load and writes into the controller that is passed as the
    // file's owner.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(
            KRVMultichannelConfigurationController::interfaceFileName(), [](ui::InterfaceLoader& file) {
                auto& owner = file.owner<KRVMultichannelConfigurationController>();
                // Made without a parent, so the controller's destructor deletes it unless a layout
                // or widget has taken it by then.
                auto* panel = owner.mPanel = new ui::View();
                auto* column = new QVBoxLayout(panel);
                column->setContentsMargins(0, 0, 0, 0);

                auto* top = new QHBoxLayout();
                auto* typeLabel = new QLabel(QString::fromStdString(localized("Configuration:")), panel);
                korvo::mixer::styleFieldLabel(*typeLabel);
                top->addWidget(typeLabel);
                owner.channelConfigPopupButton = new ui::PopUpButton(panel);
                owner.channelConfigPopupButton->setTarget(&owner);
                owner.channelConfigPopupButton->setAction("selectChannelConfiguration:");
                // Surround tags are the configuration type plus 10, so "5.1" with 16 is type 6 and
                // "Quad" with 12 is type 2. Mono and Stereo keep small tags of their own; minus 10
                // they turn negative and match no preset labels.
                const std::pair<const char*, int> items[] = {
                    {"Mono", 1},      {"Stereo", 2},     {"Quad", 12},      {"Hex", 14},
                    {"Octagonal", 15}, {"5.1", 16},       {"6.1", 17},       {"7.1 Front", 18},
                    {"7.1 Rear", 19}, {"Constrained Panning", KRVMultichannelConfigurationController::kConstrainedTag}};
                for (const auto& [title, tag] : items)
                    owner.channelConfigPopupButton->addItem(localized(title))->setTag(tag);
                owner.channelConfigPopupButton->selectItemWithTag(16);
                top->addWidget(owner.channelConfigPopupButton);
                top->addStretch(1);
                column->addLayout(top);

                owner.configurationTabView = new ui::TabView(panel);
                // With the tabs hidden, the type pop-up is what switches pages:
                // selectChannelConfiguration compares the identifiers "1" (constrained) and "2"
                // (surround) as strings, so they must stay in step with the items added here.
                owner.configurationTabView->setTabsHidden(true);
                column->addWidget(owner.configurationTabView);

                auto* constrained = new ui::View();
                owner.configurationTabView->addItem("1", localized("Constrained Panning"), constrained);
                auto* constrainedRow = new QHBoxLayout(constrained);
                auto* fields = new QGridLayout();
                auto label = [](const char* key, QWidget* parent) {
                    auto* l = new QLabel(QString::fromStdString(localized(key)), parent);
                    korvo::mixer::styleFieldLabel(*l);
                    return l;
                };
                fields->addWidget(label("Speakers:", constrained), 0, 0);
                owner.speakerCountTextField = new QLineEdit("5", constrained);
                owner.speakerCountTextField->setFixedWidth(60);
                fields->addWidget(owner.speakerCountTextField, 0, 1);
                fields->addWidget(label("Spanning Angle:", constrained), 1, 0);
                owner.spanningAngleTextField = new QLineEdit("120", constrained);
                owner.spanningAngleTextField->setFixedWidth(60);
                fields->addWidget(owner.spanningAngleTextField, 1, 1);
                fields->setRowStretch(2, 1);
                constrainedRow->addLayout(fields);
                owner.constrainedChannelView = new KRVMultichannelConfigurationView({{0, 0}, {102, 100}}, constrained);
                owner.constrainedChannelView->setFixedSize(102, 100);
                constrainedRow->addWidget(owner.constrainedChannelView, 0, Qt::AlignTop);

                auto* surround = new ui::View();
                owner.configurationTabView->addItem("2", localized("Surround"), surround);
                auto* surroundRow = new QHBoxLayout(surround);
                auto* rows = new QGridLayout();
                rows->setVerticalSpacing(3);
                // Eight rows match the size of the two outlet arrays. A preset may not have more
                // labels than that, because the rows are indexed by label position without a
                // further check.
                for (std::size_t i = 0; i < 8; ++i) {
                    owner.channelLabelList[i] = label("", surround);
                    owner.channelLabelList[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                    owner.channelPopupList[i] = new ui::PopUpButton(surround);
                    owner.channelPopupList[i]->setMinimumWidth(190);
                    owner.channelPopupList[i]->setTarget(&owner);
                    // Picking a channel changes only the pop-up itself. The chosen tag is read
                    // later, when the configuration is built or checked.
                    owner.channelPopupList[i]->setAction("assignChannel:");
                    rows->addWidget(owner.channelLabelList[i], int(i), 0);
                    rows->addWidget(owner.channelPopupList[i], int(i), 1);
                }
                surroundRow->addLayout(rows);
                auto* side = new QVBoxLayout();
                owner.surroundChannelView = new KRVMultichannelConfigurationView({{0, 0}, {102, 100}}, surround);
                owner.surroundChannelView->setFixedSize(102, 100);
                side->addWidget(owner.surroundChannelView);
                owner.useCenterCheckbox = new QCheckBox(QString::fromStdString(localized("Center")), surround);
                owner.useLFECheckbox = new QCheckBox(QString::fromStdString(localized("LFE")), surround);
                owner.useCenterCheckbox->setChecked(true);
                owner.useLFECheckbox->setChecked(true);
                // Qt emits clicked for a user's click but not for setChecked, so the initial
                // checks just above cause no action.
                ui::connectAction(owner.useCenterCheckbox, &QCheckBox::clicked, &owner, "toggleCenterChannel:");
                ui::connectAction(owner.useLFECheckbox, &QCheckBox::clicked, &owner, "toggleLFEChannel:");
                side->addWidget(owner.useCenterCheckbox);
                side->addWidget(owner.useLFECheckbox);
                side->addStretch(1);
                surroundRow->addLayout(side);
                // Matches the 5.1 item selected above; page and pop-up have to start out in
                // agreement.
                owner.configurationTabView->selectItem("2");
                korvo::mixer::applySheetLook(*panel);
            });
        return true;
    }();
    (void)registered;
}

} // namespace

// --- the diagram -------------------------------------------------------------------------------------------

KRVMultichannelConfigurationView::KRVMultichannelConfigurationView(const Rect& frame, QWidget* parent)
    : View(frame, parent)
{
}

// Passing the configuration through this setter or the constrained one also sets the drawing mode.
// The mode and the object's class must agree: the geometry methods cast to the class the mode
// calls for and return nothing when the cast fails.
void KRVMultichannelConfigurationView::setMultichannelConfiguration(std::shared_ptr<TrackConfiguration> config)
{
    mConfig = std::move(config);
    isConstrained = false;
    setNeedsDisplay();
}

void KRVMultichannelConfigurationView::setConstrainedConfiguration(std::shared_ptr<TrackConfiguration> config)
{
    mConfig = std::move(config);
    isConstrained = true;
    setNeedsDisplay();
}

// Turns a clockwise azimuth from the top into the usual counter-clockwise angle from the right,
// hence 90 minus the azimuth. The sine is subtracted because y grows downwards in this flipped
// view. Azimuth 0 gives (51, 10), the top of the circle; azimuth 90 gives (91, 50), its right
// edge.
Point KRVMultichannelConfigurationView::originOfSpeakerAtAzimuth(double azimuth)
{
    const double r = (90 - azimuth) * std::numbers::pi / 180;
    return {kCentre.x + kRadius * std::cos(r), kCentre.y - kRadius * std::sin(r)};
}

std::vector<std::pair<double, double>> KRVMultichannelConfigurationView::coveredSectors() const
{
    const auto* constrained = dynamic_cast<const ConstrainedPanningTrackConfiguration*>(mConfig.get());
    if (!isConstrained || !constrained)
        return {};
    // The sweep starts at the first speaker and runs clockwise. A span of 270 with the first
    // speaker at -135 gives (-135, 180) and (45, 90); a span of 120 gives a single sector.
    const double span = constrained->spanningAngle();
    const double start = constrained->angleForSpeakerAtIndex(0);
    std::vector<std::pair<double, double>> sectors{{start, std::min(span, 180.0)}};
    if (span > 180)
        sectors.emplace_back(start + 180, span - 180);
    return sectors;
}

// Works out the squares' positions apart from the drawing, one per speaker in the configuration's
// own order. Without a configuration, or with one of the wrong class for the mode, the list is
// empty and no squares are drawn.
std::vector<Point> KRVMultichannelConfigurationView::speakerCorners() const
{
    std::vector<Point> corners;
    if (!mConfig)
        return corners;
    // Half of the 6-point square is taken off, so the square is centred on the speaker's point:
    // azimuth 0 at (51, 10) gives the corner (48, 7).
    const auto corner = [](Point p) { return Point{p.x - 3, p.y - 3}; };
    if (isConstrained) {
        const auto* constrained = dynamic_cast<const ConstrainedPanningTrackConfiguration*>(mConfig.get());
        for (std::int64_t i = 0; constrained && i < mConfig->numChannels(); ++i)
            corners.push_back(corner(originOfSpeakerAtAzimuth(constrained->angleForSpeakerAtIndex(i))));
        return corners;
    }
    const auto* surround = dynamic_cast<const MultichannelTrackConfiguration*>(mConfig.get());
    if (!surround)
        return corners;
    for (const korvo::ChannelLabel label : surround->labels()) {
        // The LFE channel is given no azimuth; it gets a fixed place at the upper left, outside
        // the circle and level with the square of a speaker at 0 degrees, whose corner also has y
        // = 7.
        if (label == korvo::channelLabel::lfeScreen)
            corners.push_back({3, 7});
        else
            corners.push_back(corner(originOfSpeakerAtAzimuth(
                MultichannelTrackConfiguration::azimuthForChannelLabel(label, surround->configType()))));
    }
    return corners;
}

void KRVMultichannelConfigurationView::drawRect(ui::Graphics& g, const Rect& dirty)
{
    // The diagram is flipped, and so is the picture drawn into it (only this view uses it).
    ui::Image background = ui::Image::named("SurroundEditorBackgroundSmall");
    if (!background.isNull()) {
        background.setFlipped(true);
        g.drawImage(background, dirty, dirty, ui::CompositeOp::copy, 1.0);
    }
    if (!mConfig)
        return;
    QColor sector = QColor::fromRgbF(0.6, 0.6, 0.6, 0.5);
    for (const auto& [start, sweep] : coveredSectors()) {
        // Each sector is a triangle from the centre to the two ends of the arc, plus the arc
        // itself, filled as one path.
        ui::Path path;
        path.moveTo(kCentre);
        path.lineTo(originOfSpeakerAtAzimuth(start));
        path.lineTo(originOfSpeakerAtAzimuth(start + sweep));
        path.close();
        // Arc angles count from the right, azimuths from the top, so 90 is taken off. In a flipped
        // view growing angles run clockwise, as azimuths do: azimuth 90 becomes angle 0, the right
        // edge, the same point originOfSpeakerAtAzimuth returns.
        path.appendArc(kCentre, kRadius, start - 90, start + sweep - 90, false);
        path.close();
        g.fill(path, sector);
    }
    const auto* constrained = dynamic_cast<const ConstrainedPanningTrackConfiguration*>(mConfig.get());
    // Lines from the centre to the first and last speakers mark the edges of the covered span. The
    // check for more than zero channels keeps `last` from becoming -1.
    if (isConstrained && constrained && mConfig->numChannels() > 0) {
        const std::int64_t last = mConfig->numChannels() - 1;
        for (const std::int64_t i : {std::int64_t(0), last})
            setupeditors::strokeLine(g, kCentre, originOfSpeakerAtAzimuth(constrained->angleForSpeakerAtIndex(i)),
                                     setupeditors::darkGrayColor());
    }
    for (const Point corner : speakerCorners()) {
        // Rounded to whole points, as the sines and cosines rarely give whole coordinates.
        const Rect square{{std::round(corner.x), std::round(corner.y)}, {6, 6}};
        g.fillRect(square, setupeditors::gridColor());
        setupeditors::strokeRect(g, square, Qt::black);
    }
}

// --- the panel ---------------------------------------------------------------------------------------------

KRVMultichannelConfigurationController::KRVMultichannelConfigurationController()
{
    // Registration has to come before the load, which looks the builder up by name. The loop after
    // it uses outlets that exist only once the builder has run.
    registerInterfaceFile();
    loaded_ = ui::InterfaceRegistry::shared().load(interfaceFileName(), *this);
    for (QLineEdit* field : {speakerCountTextField, spanningAngleTextField}) {
        QPointer<QLineEdit> guarded(field);
        // editingFinished comes on Return or when the field loses focus, so the diagram follows a
        // completed entry and not each keystroke.
        QObject::connect(field, &QLineEdit::editingFinished, field, [this, guarded] {
            if (guarded)
                controlTextDidEndEditing(guarded.data());
        });
    }
}

KRVMultichannelConfigurationController::~KRVMultichannelConfigurationController()
{
    // The panel goes with its parent when it has one.
    if (mPanel && !mPanel->parentWidget())
        delete mPanel;
}

const ui::ActionTable* KRVMultichannelConfigurationController::actionTable() const
{
    using C = KRVMultichannelConfigurationController;
    // One table serves all controllers. Its strings are what ties the controls to these methods:
    // they must equal, colon included, the names given to setAction and connectAction in the
    // builder.
    static const ui::ActionTable table(nullptr, {
                                                    ui::action("selectChannelConfiguration:", &C::selectChannelConfiguration),
                                                    ui::action("toggleCenterChannel:", &C::toggleCenterChannel),
                                                    ui::action("toggleLFEChannel:", &C::toggleLFEChannel),
                                                    ui::action("assignChannel:", &C::assignChannel),
                                                });
    return &table;
}

// An unknown type gives an empty list, and so does any type before prepareTabForDevice has filled
// the dictionary. Callers rely on this: an empty list hides all the rows.
std::vector<korvo::ChannelLabel> KRVMultichannelConfigurationController::presetLabels(std::int32_t type) const
{
    const auto it = presetConfigurationDictionary.find(type);
    return it == presetConfigurationDictionary.end() ? std::vector<korvo::ChannelLabel>{} : it->second;
}

// The tag minus 10, with 0 when nothing is selected. Constrained panning comes out as 10 and Mono
// as -9; neither is a key of the preset dictionary, so they lead to no rows.
std::int32_t KRVMultichannelConfigurationController::selectedType() const
{
    const ui::MenuItem* item = channelConfigPopupButton->selectedItem();
    return item ? item->tag() - kSurroundTagOffset : 0;
}

void KRVMultichannelConfigurationController::prepareTabForDevice(AudioDeviceProfile* device)
{
    // Automatic enabling is turned off first, so that the items' state is the one set by hand
    // below.
    channelConfigPopupButton->setAutoenablesItems(false);
    for (const int tag : {1, 2})
        if (ui::MenuItem* item = channelConfigPopupButton->itemAtIndex(channelConfigPopupButton->indexOfItemWithTag(tag)))
            item->setEnabled(false);
    // Filled only once; the types are the surround tags of the pop-up minus 10. A type without
    // labels is stored as an empty list. This has to happen before setDeviceProfile, which builds
    // the rows from these labels.
    if (presetConfigurationDictionary.empty())
        for (const std::int32_t type : {2, 4, 5, 6, 7, 8, 9})
            presetConfigurationDictionary[type] =
                MultichannelTrackConfiguration::labelsForConfigurationType(type).value_or(
                    std::vector<korvo::ChannelLabel>{});
    setDeviceProfile(device);
}

// Only the type is taken from the device's configuration; the channel of each row starts again
// from the row's index. The pop-up is set before the rows are built, because the check-box rules
// read the type from the pop-up and not from the argument. A null device is accepted: the rows
// then get empty menus.
void KRVMultichannelConfigurationController::setDeviceProfile(AudioDeviceProfile* device)
{
    mCurrentDevice = device;
    if (device && device->hasMultichannelConfig(false)) {
        const std::int32_t type = device->multichannelConfig(false)->configType();
        channelConfigPopupButton->selectItemWithTag(type + kSurroundTagOffset);
        configurePopupsAndLabelsForConfigurationType(type);
    } else {
        configurePopupsAndLabelsForConfigurationType(selectedType());
    }
}

// Lists the device's output channels by stream and tops the list up with "Unused" entries to at
// least `rows` channels. A two-channel device with 6 rows gets tags 0 and 1, then a separator,
// then "Unused 3" to "Unused 6" with tags 2 to 5. This lets each speaker have a channel of its own
// even on a small device.
std::vector<KRVMultichannelConfigurationController::MenuEntry> KRVMultichannelConfigurationController::channelMenu(
    std::size_t rows) const
{
    std::vector<MenuEntry> menu;
    if (!mCurrentDevice)
        return menu;
    const AudioDeviceID device = mCurrentDevice->audioUnitID();
    const std::int64_t streams = mCurrentDevice->getNumStreams(false);
    for (std::int64_t j = 0; j < streams; ++j) {
        // A stream without a name of its own is numbered from 1 when there are several, and called
        // "Main Out" when it is the only one.
        const std::string stream =
            GetDeviceStreamName(std::uint32_t(j), device, false)
                .value_or(streams > 1 ? setupeditors::localizedFormat("Stream %ld", {std::to_string(j + 1)})
                                      : localized("Main Out"));
        // The stream's name is a heading: disabled, and tagged -1 so that selecting a row's
        // channel, whose tags start at 0, cannot land on it.
        menu.push_back({stream, -1, false, false});
        const korvo::core::Range range = mCurrentDevice->getChannelRangeOfStream(j, false);
        // The tag is the channel counted from 0, which is what the configuration stores; the title
        // and the name lookup use the same channel counted from 1.
        for (std::uint64_t c = range.location; c < range.location + range.length; ++c) {
            const std::string number = std::to_string(c + 1);
            menu.push_back({setupeditors::formatted("%@ %ld (%@)", {stream, number,
                                                                    GetDeviceChannelName(std::uint32_t(c + 1), device,
                                                                                         false)}),
                            int(c), true, false});
        }
        if (j + 1 < streams)
            menu.push_back({{}, 0, false, true});
    }
    const std::int64_t channels = mCurrentDevice->getNumChannels(false);
    if (channels < std::int64_t(rows)) {
        menu.push_back({{}, 0, false, true});
        for (std::int64_t number = channels + 1; number <= std::int64_t(rows); ++number)
            menu.push_back({setupeditors::localizedFormat("Unused %ld", {std::to_string(number)}), int(number - 1),
                            true, false});
    }
    return menu;
}

// Rebuilds the surround rows for a type, which must already be the pop-up's selected one, since
// the two toggle calls read it from there. Existing channel choices are dropped. A type without
// preset labels hides all eight rows.
void KRVMultichannelConfigurationController::configurePopupsAndLabelsForConfigurationType(std::int32_t type)
{
    const std::vector<korvo::ChannelLabel> labels = presetLabels(type);
    const std::size_t n = labels.size();
    for (std::size_t i = 0; i < 8; ++i) {
        channelLabelList[i]->setHidden(i >= n);
        channelPopupList[i]->setHidden(i >= n);
    }
    // These must follow the loop above, which shows every row of the type; here the centre and LFE
    // rows are hidden again if their boxes are unchecked. The null sender marks the calls as
    // internal, so the diagram is not rebuilt while the pop-ups still hold their old menus.
    toggleCenterChannel(ui::Sender{nullptr, nullptr});
    toggleLFEChannel(ui::Sender{nullptr, nullptr});
    const std::vector<MenuEntry> menu = channelMenu(n);
    for (std::size_t i = 0; i < n; ++i) {
        channelLabelList[i]->setText(QString::fromStdString(
            MultichannelTrackConfiguration::stringForChannelLabel(labels[i]).value_or("") + ":"));
        ui::PopUpButton& popup = *channelPopupList[i];
        popup.removeAllItems();
        popup.setAutoenablesItems(false);
        for (const MenuEntry& entry : menu) {
            if (entry.separator) {
                popup.addSeparator();
                continue;
            }
            ui::MenuItem* item = popup.addItem(entry.title);
            item->setTag(entry.tag);
            item->setEnabled(entry.enabled);
        }
        // Speaker i starts on device channel i.
        popup.selectItemWithTag(int(i));
    }
    // Set last, because channelConfiguration reads the row visibility and selected channels just
    // established.
    surroundChannelView->setMultichannelConfiguration(channelConfiguration());
}

// A surround tag brings up page "2" and rebuilds the rows; tag 16, for example, asks for type 6.
// Constrained panning, or no selection, brings up page "1" and hands its diagram a new
// configuration, but only when coming from page "2".
void KRVMultichannelConfigurationController::selectChannelConfiguration(const ui::Sender&)
{
    const ui::MenuItem* item = channelConfigPopupButton->selectedItem();
    const int tag = item ? item->tag() : 0;
    if (tag != 0 && tag != kConstrainedTag) {
        if (configurationTabView->selectedIdentifier() == "1")
            configurationTabView->selectItem("2");
        configurePopupsAndLabelsForConfigurationType(tag - kSurroundTagOffset);
        return;
    }
    if (configurationTabView->selectedIdentifier() == "2") {
        configurationTabView->selectItem("1");
        constrainedChannelView->setConstrainedConfiguration(channelConfiguration());
    }
}

// Shared rule for the two optional speakers. The box shows only if the selected type has that
// speaker, and the speaker's row shows only if the box is checked. A hidden box keeps its check,
// so the choice returns with the next type that has the speaker. With `fromSelf` the caller is
// left to refresh the diagram.
void KRVMultichannelConfigurationController::applySpeakerRule(korvo::ChannelLabel label, QCheckBox* box,
                                                              bool fromSelf)
{
    const std::vector<korvo::ChannelLabel> labels = presetLabels(selectedType());
    const auto at = std::find(labels.begin(), labels.end(), label);
    box->setHidden(at == labels.end());
    if (at != labels.end()) {
        const std::size_t row = std::size_t(at - labels.begin());
        channelLabelList[row]->setHidden(!box->isChecked());
        channelPopupList[row]->setHidden(!box->isChecked());
    }
    if (!fromSelf)
        surroundChannelView->setMultichannelConfiguration(channelConfiguration());
}

void KRVMultichannelConfigurationController::toggleCenterChannel(const ui::Sender& sender)
{
    // A null sender object means the call came from configurePopupsAndLabelsForConfigurationType
    // and not from a click.
    applySpeakerRule(korvo::channelLabel::center, useCenterCheckbox, sender.object == nullptr);
}

void KRVMultichannelConfigurationController::toggleLFEChannel(const ui::Sender& sender)
{
    applySpeakerRule(korvo::channelLabel::lfeScreen, useLFECheckbox, sender.object == nullptr);
}

void KRVMultichannelConfigurationController::controlTextDidEndEditing(QLineEdit* field)
{
    if (field == speakerCountTextField || field == spanningAngleTextField)
        constrainedChannelView->setConstrainedConfiguration(channelConfiguration());
}

bool KRVMultichannelConfigurationController::isRowVisible(std::size_t row) const
{
    // isHidden reports whether the row itself was hidden. isVisible would also be false while the
    // page or window is not showing, and the configuration would then lose its channels.
    return !channelPopupList[row]->isHidden();
}

// Makes a new object from the current state of the controls without checking it, so it may
// describe too few speakers or a channel used twice; isConfigValidDisplayAlertOnError tests for
// that. On the surround side the n-th channel belongs to the n-th label, so both lists must leave
// out the same speakers.
std::shared_ptr<TrackConfiguration> KRVMultichannelConfigurationController::channelConfiguration() const
{
    const ui::MenuItem* item = channelConfigPopupButton->selectedItem();
    const int tag = item ? item->tag() : 0;
    // Text that is not a number counts as 0 here, which the validity check rejects for both
    // fields.
    if (tag <= 0 || tag == kConstrainedTag)
        return ConstrainedPanningTrackConfiguration::initWithNumChannels(speakerCountTextField->text().toLongLong(),
                                                                         ui::typedNumber(spanningAngleTextField->text()).value_or(0.0));
    const std::int32_t type = tag - kSurroundTagOffset;
    std::vector<std::int64_t> channels;
    // Rows are visited in label order. With the LFE at row 3 and its box unchecked, default
    // choices on a six-speaker type give channels 0, 1, 2, 4, 5, and the label loop below skips
    // the LFE likewise.
    for (std::size_t i = 0; i < 8; ++i)
        if (isRowVisible(i))
            if (const ui::MenuItem* chosen = channelPopupList[i]->selectedItem())
                channels.push_back(chosen->tag());
    std::vector<korvo::ChannelLabel> labels;
    for (const korvo::ChannelLabel label : presetLabels(type)) {
        if (label == korvo::channelLabel::center && !(!useCenterCheckbox->isHidden() && useCenterCheckbox->isChecked()))
            continue;
        if (label == korvo::channelLabel::lfeScreen && !(!useLFECheckbox->isHidden() && useLFECheckbox->isChecked()))
            continue;
        labels.push_back(label);
    }
    // A visible row with no selected item adds no channel, for instance when there is no device
    // and the menus are empty. The longer list is cut to the shorter, so every label passed on has
    // a channel.
    if (labels.size() != channels.size())
        labels.resize(std::min(labels.size(), channels.size()));
    channels.resize(labels.size());
    return MultichannelTrackConfiguration::initWithConfigType(type, labels, channels);
}

std::optional<ConfigurationProblem> constrainedPanningProblem(long long speakers, double angle)
{
    std::optional<ConfigurationProblem> problem;
    if (speakers < 3 || speakers > 8)
        problem = {localized("The current constrained panning configuration is invalid"),
                   localized("The number of speakers must be between 3 and 8.")};
    // Written as a negated range so that a NaN, for which each comparison is false, is refused as
    // well. The starting values, 5 speakers over 120 degrees, pass both tests.
    if (!(angle >= 1 && angle <= 360))
        problem = {localized("The current constrained panning configuration is invalid"),
                   localized("The spanning angle must be between 1 and 360 degrees.")};
    return problem;
}

// An empty message stands for a valid configuration throughout, so each failure must set a
// non-empty one. The branch on the tag is the same as in channelConfiguration, so the check looks
// at the controls that the configuration is built from.
bool KRVMultichannelConfigurationController::isConfigValidDisplayAlertOnError(bool showAlert)
{
    const ui::MenuItem* item = channelConfigPopupButton->selectedItem();
    const int tag = item ? item->tag() : 0;
    std::string message;
    std::string informative;
    if (tag <= 0 || tag == kConstrainedTag) {
        if (const auto problem = constrainedPanningProblem(speakerCountTextField->text().toLongLong(),
                                                           ui::typedNumber(spanningAngleTextField->text()).value_or(0.0))) {
            message = problem->message;
            informative = problem->informative;
        }
    } else {
        std::set<int> chosen;
        // Stops at the first duplicate. If rows 0 and 2 both have tag 0, the insert for row 2
        // fails and that channel's title goes into the reason. Hidden rows are skipped, so the
        // channel of an unchecked speaker can be used by another row. "Unused" entries count like
        // real channels.
        for (std::size_t i = 0; i < 8 && message.empty(); ++i) {
            if (!isRowVisible(i))
                continue;
            const ui::MenuItem* channel = channelPopupList[i]->selectedItem();
            if (!channel)
                continue;
            if (!chosen.insert(channel->tag()).second) {
                message = localized("The current multichannel configuration is invalid");
                informative = setupeditors::localizedFormat("There is a duplicate channel assignment for channel %@",
                                                            {channel->title()});
            }
        }
    }
    if (message.empty())
        return true;
    if (showAlert) {
        ui::Alert alert;
        alert.style = ui::Alert::Style::warning;
        alert.messageText = message;
        alert.informativeText = informative;
        alert.buttons = {localized("OK")};
        // A sheet needs a window to hang from; while the panel is in none, the alert is run on its
        // own. The answer is ignored either way, and the result stays false.
        if (ui::Window* window = configurationTabView->window())
            ui::Presenter::current().beginAlertSheet(alert, *window, [](int) {});
        else
            ui::Presenter::current().runAlert(alert);
    }
    return false;
}
