// Every control of a strip in a strip-shaped arrangement, five times side by
// side: at rest, switched on, pressed, disabled and in the MIDI-learn look,
// saved at 1x and 2x under build/screenshots for people to look at; a few
// pixels checked so that the arrangement is known to draw. The real controls
// that sit in windows beside the strips get a panel of their own.
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/MixerView/Sections/KRVInsertPopupGroup.h"
#include "Sources/MixerView/Meters/KRVMeterGroups.h"
#include "Sources/MixerView/PanAndVolume/KRVOutputButtonGroup.h"
#include "Sources/MixerView/Controls/KRVSmallControls.h"
#include "Sources/MixerView/Controls/MixerTextButton.h"
#include "platform/audiounit/Registry.h"
#include "platform/audiounit/UnitBase.h"
#include "platform/ui/ColorConversion.h"
#include "Sources/MixerView/DrawnElements/KRVColorPseudoViews.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Meters/KRVMeterBase.h"
#include "Sources/MixerView/Controls/KRVPannerKnobs.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewContainerView.h"
#include "Sources/MixerView/Controls/KRVVolumeSlider.h"
#include "Sources/MixerView/Skin/SectionInfo.h"
#include "platform/ui/Graphics.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QPainter>
#include <gtest/gtest.h>

using korvo::core::Color;
using korvo::core::Point;
using korvo::core::Rect;
using korvo::ui::Graphics;

namespace {

// The tests walk the looks in this order, one column for each, so column 0 is at rest and column 1
// is switched on. The pixel checks at the end of each test rely on those two positions.
enum class Look { rest, on, pressed, disabled, learn };

// The send level bar: the part up to the value on, the rest off.
class GainBar : public KRVImagePseudoView {
public:
    GainBar(Rect frame, korvo::ui::View* v)
        : KRVImagePseudoView(frame, skinListPath("default_skin/GainSlider.plist"), "HorizontalOrientation", v)
    {
    }
    double value = 0.6; // of the length
    void drawRect(Graphics& g, const Rect&) override
    {
        // Rounding down puts the split on a whole pixel, so the two pieces meet without overlap. A
        // width of 54 at 0.6 gives 32.4, so 32 are drawn on and 22 off; at 0.9 it is 48 and 6.
        const double px = std::floor(mFrame.size.width * value);
        // State 0 picks the off picture and state 1 the on picture. Each piece sets its own state
        // first, because the previous draw leaves the state at 1.
        setState(0);
        drawImageInRect(g, {{mFrame.origin.x + px, mFrame.origin.y}, {mFrame.size.width - px, mFrame.size.height}}, true);
        setState(1);
        drawImageInRect(g, {mFrame.origin, {px, mFrame.size.height}}, true);
    }
};

// A track routed to the first `lit` of n outputs.
class Routing : public KRVOutputRouting {
public:
    // The flags start as false and the first `lit` are then set. A `lit` above the number of
    // outputs simply sets them all.
    Routing(std::size_t outputs, std::size_t lit) : inUse(outputs, false)
    {
        for (std::size_t i = 0; i < outputs; ++i) {
            tracks.push_back(std::make_shared<Track>(nullptr));
            inUse[i] = i < lit;
        }
    }
    // The pointers handed out belong to the tracks held here, so they are good only as long as
    // this object keeps those tracks.
    std::vector<Track*> outputTracks() const override
    {
        std::vector<Track*> t;
        for (const auto& track : tracks)
            t.push_back(track.get());
        return t;
    }
    // An index past the end counts as not in use. Without the size test it would read outside the
    // vector, whose index operator does not check.
    bool isOutputInUse(std::uint32_t output) const override { return output < inUse.size() && inUse[output]; }
    std::int64_t numOutputBusesInUse() const override { return std::count(inUse.begin(), inUse.end(), true); }
    std::int64_t maxOutputBusInUse() const override { return 0; }
    // Reports success but leaves inUse as it was, so the picture depends only on the numbers given
    // to the constructor.
    korvo::Status setOutputAssignment(std::uint32_t, bool) override { return 0; }
    void dirtyDocument() override {}
    std::vector<std::shared_ptr<Track>> tracks;
    std::vector<bool> inUse;
};

// What lies behind a strip's meters: the elements under them, rendered as the
// strip renders them.
class StripBackground : public KRVPseudoViewBase, public KRVBackgroundRendering {
public:
    StripBackground(Rect frame, std::vector<std::shared_ptr<KRVPseudoViewBase>> behind, korvo::ui::View* v)
        : KRVPseudoViewBase(frame, v), behind_(std::move(behind))
    {
    }
    // Draws the elements in list order, each over the one before, so the list must run from the
    // farthest back to the nearest. Both rectangles go on unchanged, which lets a meter ask for
    // just the piece it covers.
    void renderBackgroundInRect(Graphics& g, const Rect& target, const Rect& source) override
    {
        for (const auto& e : behind_)
            e->renderInRectFromRect(g, target, source);
    }

private:
    // Shared ownership keeps the elements behind the meters alive as long as this background may
    // draw them.
    std::vector<std::shared_ptr<KRVPseudoViewBase>> behind_;
};

// The inserts section the slotGroups report to (it only draws its slotGroups).
class InsertsSection : public KRVPseudoViewBase, public KRVInsertPopupGroupSupervisor {
public:
    using KRVPseudoViewBase::KRVPseudoViewBase;
    // The answers are fixed: adding an effect reports status 0 and removing one is agreed to, so a
    // group can go through its changes without a real section.
    korvo::Status effectAddedToGroup(const std::shared_ptr<InsertEffect>&, KRVInsertPopupGroup&, const std::string&) override
    {
        return 0;
    }
    bool effectRemovedFromGroup(KRVInsertPopupGroup&) override { return true; }
    void editSideChainForEffectInPopupGroup(const std::any&, KRVInsertPopupGroup&) override {}
    void effectSetBypassWithState(KRVInsertPopupGroup&, bool) override {}
    void editEffect(KRVInsertPopupGroup&) override {}
};

// Units with names of our choosing.
class Units {
public:
    std::shared_ptr<InsertEffect> make(const std::string& name)
    {
        // The counter goes up before it is used, so each unit gets a description of its own, the
        // first with 0x42000001. Two units with the same name would still be different components.
        const korvo::au::ComponentDescription d{0x61756678, OSType(++code_), 0x54657374, 0, 0};
        // The factory returns null, so these units serve for their names and menu entries and
        // cannot be run.
        return std::make_shared<InsertEffect>(
            CAComponent(registry_.add(d, name, [](const korvo::au::Component&) { return nullptr; })), false, false, false);
    }

private:
    korvo::au::Registry registry_;
    std::uint32_t code_ = 0x42000000;
};

class Strips : public korvo::test::OffscreenTest {};

TEST_F(Strips, EveryControlInEveryLook)
{
    korvo::ui::Image::named("SectionPatternBlueGray");
    const double width = 71, height = 480, gap = 6;
    const Look looks[] = {Look::rest, Look::on, Look::pressed, Look::disabled, Look::learn};
    // Five strips of 71 with a gap of 6 before, between and after them make 6 + 77 * 5 = 391 wide.
    // The extra 12 in height leaves 6 above and below.
    KRVPseudoViewContainerView host({{0, 0}, {gap + (width + gap) * 5, height + 12}});

    // The console's background first.
    auto console = std::make_shared<KRVPatternColorPseudoView>(host.bounds(), korvo::ui::Image::named("SectionPatternBlueGray"),
                                                               &host);
    host.addSubview(console);
    const auto scheme = ColorScheme::defaultColorScheme();
    // The loop's own handles end with each pass, so these lists carry the mute buttons and meters
    // out to the pixel checks.
    std::vector<std::shared_ptr<KRVLabelButton>> mutes;
    std::vector<std::shared_ptr<KRVVolumeMeterGroup>> meters;
    std::vector<std::shared_ptr<KRVOutputButtonGroup>> outputCells;
    Units units;
    const auto echo = units.make("Acme: Echo"), reverb = units.make("Acme: Plate Reverb"), delay = units.make("Bolt: Delay");
    // The keys repeat the maker part of the unit names, so the menu can group echo and reverb
    // under one maker and delay under the other.
    ManufacturerMap stereo{{"Acme", {echo, reverb}}, {"Bolt", {delay}}};
    // The tree holds only a pointer to the map, so the map has to stay in place while the tree is
    // used.
    const NameTree effects{{"Stereo", &stereo}};

    for (int s = 0; s < 5; ++s) {
        const Look look = looks[s];
        // The strips start at x = 6, 83, 160, 237 and 314.
        const double x = gap + (width + gap) * s, y0 = 6;
        std::vector<std::shared_ptr<KRVPseudoViewBase>> strip;
        // Each gradient runs from one bus colour to the next, so strip 0 ends in the colour that
        // strip 1 starts with.
        auto bus = std::make_shared<KRVGradientColorPseudoView>(Rect{{x, y0}, {width, height}},
                                                               scheme->colorForAudioBusAtIndex(s, 8),
                                                               scheme->colorForAudioBusAtIndex(s + 1, 8), &host);
        host.addSubview(bus);
        // Each pair is the offset from the strip's top and the height. The first section covers 16
        // to 66 and the next starts at 68, so 2 points of the bus colour show between sections.
        const double sections[][2] = {{16, 50}, {68, 80}, {150, 33}, {185, 72}, {259, 212}};
        std::vector<std::shared_ptr<KRVPseudoViewBase>> bodies;
        for (const auto& sec : sections) {
            bodies.push_back(std::make_shared<KRVSolidColorPseudoView>(Rect{{x + 1, y0 + sec[0]}, {width - 2, sec[1]}},
                                                                       SectionInfo::color(), &host));
            host.addSubview(bodies.back());
        }
        // These refer to elements inside the vector and stay valid because nothing is added to it
        // after the loop above.
        const auto& sourceBody = bodies.front();
        const auto& volumeBody = bodies.back();
        // The bypass buttons and pop-ups of the insert slots sit inside their groups, where the
        // loops over `strip` do not reach them. They are listed here so that each look can be
        // applied to them too.
        std::vector<std::shared_ptr<KRVButtonBase>> slotButtons;
        std::vector<QWidget*> popups;
        const bool on = look == Look::on;
        // For elements that lie directly in the host. Those with another parent, such as the
        // meters and insert groups, are put into `strip` by hand.
        auto add = [&](std::shared_ptr<KRVPseudoViewBase> e) {
            strip.push_back(e);
            host.addSubview(e);
        };

        // Source section: the folding input meters, the source button and its pop-up.
        auto sourceBack = std::make_shared<StripBackground>(sourceBody->frame(),
                                                            std::vector<std::shared_ptr<KRVPseudoViewBase>>{console, bus, sourceBody},
                                                            &host);
        host.addSubview(sourceBack);
        auto inputs = std::make_shared<KRVInputMeterGroup>(Rect{{x + 3, y0 + 19}, {width - 6, 12}}, 2, &host);
        // The meters go into the background element and not into the host, so the element around
        // them is the one that can render what lies behind.
        sourceBack->addSubview(inputs);
        strip.push_back(inputs);
        // Only the second strip folds its input meters, so both forms appear in one picture.
        inputs->collapseGroup().setCollapsed(s == 1);
        inputs->clearMeters(false);
        const double inputLevels[] = {on ? -2.0 : -18.0, on ? -1.0 : -12.0, on ? -6.0 : -24.0, on ? -3.0 : -20.0};
        inputs->updateMeters(inputLevels, 4);
        // The kind of source goes round in threes: strips 0 and 3 show AUSource, 1 and 4
        // MIDISource, and 2 ChainSource.
        auto source = std::make_shared<KRVButtonBase>(Rect{{x + 2, y0 + 33}, {21, 16}},
                                                      skinListPath("default_skin/SourceButtons.plist"),
                                                      s % 3 == 0 ? "AUSource" : s % 3 == 1 ? "MIDISource" : "ChainSource",
                                                      &host);
        add(source);
        auto* popup = new KRVMixerPopupButton(Rect{{x + 25, y0 + 34}, {44, 15}}, &host);
        popup->addItem("In 1-2");
        popup->addItem("In 3-4");
        // Switched on and pressed select the first item, the strip at rest selects none with -1,
        // and the disabled and learn strips select the second.
        popup->selectItemAtIndex(on || look == Look::pressed ? 0 : s == 0 ? -1 : 1);
        popups.push_back(popup);

        // Inserts section: three slotGroups, the first two filled.
        auto inserts = std::make_shared<InsertsSection>(bodies[1]->frame(), &host);
        host.addSubview(inserts);
        std::vector<std::shared_ptr<KRVInsertPopupGroup>> slotGroups;
        for (int slot = 0; slot < 3; ++slot) {
            // The slots are 18 high but only 16 apart, so neighbours overlap by 2: the first
            // covers 70 to 88 and the second starts at 86.
            auto g = std::make_shared<KRVInsertPopupGroup>(Rect{{x + 1, y0 + 70 + 16 * slot}, {width - 2, 18}}, inserts.get());
            inserts->addSubview(g);
            // The menu is filled before an effect is put in the slot, so the effect is already
            // among the choices. Slot 1 stays empty in the strip at rest and slot 2 in every
            // strip.
            g->setInsertPopupWithHeirarchicalEffects(effects);
            if (slot == 0)
                g->setInsert(echo);
            else if (slot == 1 && look != Look::rest)
                g->setInsert(delay);
            // Bypass is set after the insert and only in slot 0, which holds an effect in every
            // strip.
            if (slot == 0)
                g->setBypass(on);
            slotGroups.push_back(g);
            // shared_from_this joins the ownership that already exists. Building a new shared
            // pointer from the address would delete the button twice.
            slotButtons.push_back(std::static_pointer_cast<KRVButtonBase>(g->bypassButton()->shared_from_this()));
            popups.push_back(g->popup());
            strip.push_back(g);
        }
        auto bypass = std::make_shared<KRVSectionViewBypassButton>(Rect{{x + 2, y0 + 136}, {13, 11}}, &host);
        bypass->setLabel("B");
        bypass->setState(on ? 1 : 0);
        add(bypass);
        auto sendMute = std::make_shared<KRVLabelButton>(Rect{{x + 1, y0 + 153}, {11, 14}}, true, &host);
        sendMute->setLabel("B");
        sendMute->setState(on ? 1 : 0);
        add(sendMute);
        auto send = std::make_shared<GainBar>(Rect{{x + 14, y0 + 157}, {54, 7}}, &host);
        send->value = on ? 0.9 : 0.6;
        add(send);
        auto knob = std::make_shared<KRVLimitedPannerKnob>(Rect{{x + 15, y0 + 190}, {40, 41}}, "LargeSize", &host);
        // The limits come before the value, so that -0.6 is inside the range when it is set.
        knob->setMin(-1);
        knob->setMax(1);
        knob->setValue(on ? -0.6 : 0);
        add(knob);

        const double vy = y0 + 259;
        auto cells = std::make_shared<KRVOutputButtonGroup>(Rect{{x + 1, vy + 30}, {10, 14}}, "VerticalOrientation",
                                                            nullptr, &host);
        // The vertical group has as many outputs as cells: four, with two lit in the switched-on
        // strip and one elsewhere.
        cells->setRouting(std::make_unique<Routing>(4, on ? 2 : 1));
        cells->setCellCount(4);
        add(cells);
        outputCells.push_back(cells);
        auto squares = std::make_shared<KRVOutputButtonGroup>(Rect{{x + 4, vy + 6}, {10, 14}}, "HorizontalOrientation",
                                                              nullptr, &host);
        // Six outputs on four cells show the group with more outputs than it has cells for.
        squares->setRouting(std::make_unique<Routing>(6, on ? 3 : 1));
        squares->setCellCount(4);
        add(squares);
        auto volumeBack = std::make_shared<StripBackground>(volumeBody->frame(),
                                                            std::vector<std::shared_ptr<KRVPseudoViewBase>>{console, bus, volumeBody},
                                                            &host);
        host.addSubview(volumeBack);
        auto pair = std::make_shared<KRVVolumeMeterGroup>(Rect{{x + 11, vy + 32}, {50, 171}}, 2, true, &host);
        volumeBack->addSubview(pair);
        strip.push_back(pair);
        // The top of the scale is set before any level is sent, so both updates below are drawn
        // against the same scale.
        pair->setMaxValue(std::sqrt(1.22));
        meters.push_back(pair);
        auto fader = std::make_shared<KRVVolumeSlider>(Rect{{x + width - 17, vy + 32}, {13, 164}}, &host);
        fader->setValue(on ? 0.707 : 1);
        add(fader);
        // The volume section is 212 high, so the button starts 20 above its bottom edge and, being
        // 17 high, ends 3 above it.
        auto mute = std::make_shared<KRVLabelButton>(Rect{{x + 2, vy + 212 - 20}, {33, 17}}, false, &host);
        mute->setLabel("Mute");
        mute->setState(on ? 1 : 0);
        add(mute);
        mutes.push_back(mute);
        auto solo = std::make_shared<KRVSoloButton>(Rect{{x + 36, vy + 212 - 20}, {33, 17}}, false, &host);
        solo->setState(on ? 1 : 0);
        add(solo);
        auto rec = std::make_shared<KRVRecordButton>(Rect{{x + 37, vy + 3}, {32, 17}}, false, &host);
        rec->setState(on ? 1 : 0);
        add(rec);

        pair->clearMeters(false);
        // The switched-on strip gets values above 0, here 0.8 and then 0.6, and it is the one
        // whose clip light is checked below. The other strips stay well under 0.
        const double first[] = {on ? -3.0 : -14.0, on ? 0.8 : -8.0, on ? -3.0 : -14.0, on ? 0.8 : -8.0};
        const double second[] = {on ? -2.0 : -12.0, on ? 0.6 : -6.0, on ? -2.0 : -12.0, on ? 0.6 : -6.0};
        pair->updateMeters(first, 4);
        // The second update follows at once. In the switched-on strip the higher value falls from
        // 0.8 to 0.6, while in the others both values rise.
        pair->updateMeters(second, 4);
        if (look == Look::pressed) {
            // The list mixes buttons with meters and groups, so the cast picks out the elements
            // that can be highlighted and passes over the rest.
            for (const auto& e : strip)
                if (auto* b = dynamic_cast<KRVButtonBase*>(e.get()))
                    b->setHighlighted(true);
            // One slot's bypass button is enough to show the pressed look; the other two stay as
            // they are. The fader's knob is an element of its own and is pressed separately.
            slotButtons[0]->setHighlighted(true);
            fader->knob().setHighlighted(true);
            for (QWidget* w : popups)
                if (auto* b = dynamic_cast<QPushButton*>(w))
                    b->setDown(true);
        } else if (look == Look::disabled) {
            // Enabling is part of the base type, so no cast is needed here. The slot buttons and
            // pop-ups are switched off one by one because `strip` holds only their groups.
            for (const auto& e : strip)
                e->setEnabled(false);
            for (const auto& b : slotButtons)
                b->setEnabled(false);
            for (QWidget* w : popups)
                w->setEnabled(false);
        } else if (look == Look::learn) {
            // The fader is also a button, so it is left out of this loop and started once below
            // through its own type.
            for (const auto& e : strip)
                if (auto* b = dynamic_cast<KRVButtonBase*>(e.get()); b && b != fader.get())
                    b->beginHotMap();
            for (const auto& b : slotButtons)
                b->beginHotMap();
            fader->beginHotMap();
        }
    }

    const QImage shot = korvo::test::render(host);
    korvo::test::saveScreenshot(host, "1x");
    QImage twice(host.size() * 2, QImage::Format_ARGB32);
    // With a ratio of 2 the painter still works in the host's own units, so 391 by 492 points fill
    // 782 by 984 pixels. The ratio has to be set before the painter opens the image.
    twice.setDevicePixelRatio(2);
    // A new image holds undefined pixels, so it is cleared before the children are drawn on it.
    twice.fill(Qt::transparent);
    {
        QPainter p(&twice);
        host.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    twice.save(QString::fromStdString((korvo::test::screenshotDirectory() / "Strips.EveryControlInEveryLook-2x.png").string()));

    // The mute button at rest is graphite, switched on it is lit.
    const Rect restMute = mutes[0]->frame(), onMute = mutes[1]->frame();
    // Frames are in the host's coordinates and so serve as positions in the 1x picture. The limits
    // of 100 and 140 leave a gap, so the two looks must differ clearly.
    EXPECT_LT(shot.pixelColor(int(restMute.origin.x + 4), int(restMute.origin.y + 14)).lightness(), 100);
    EXPECT_GT(shot.pixelColor(int(onMute.origin.x + 4), int(onMute.origin.y + 14)).lightness(), 140);
    // The hot meter's clip light is lit.
    const Rect clip = meters[1]->meters()[0]->clipRect();
    // Reads a point 2 inside the clip light's corner, in the first meter of the switched-on strip.
    EXPECT_TRUE(korvo::test::pixelIs(shot, int(clip.origin.x + 2), int(clip.origin.y + 2), QColor(255, 0, 0)));
}

// A pop-up drawn by the flat cached cell.
class FlatPopup : public korvo::ui::PopUpButton {
public:
    using PopUpButton::PopUpButton;
    // Open to the tests so that they can set the cell's options directly.
    MixerPopupButtonCell cell;

protected:
    // The cell keeps no link to the widget, so enabled state, selection and pressed state are
    // copied into it at each paint. Calling setDown or setEnabled on the widget is therefore
    // enough to change the look.
    void paintEvent(QPaintEvent*) override
    {
        cell.setEnabled(isEnabled());
        cell.synchronizeWithSelection(*this);
        cell.setHighlighted(isDown());
        QPainter p(this);
        cell.drawWithFrame(p, {{0, 0}, {double(width()), double(height())}}, *this);
    }
};

TEST_F(Strips, WindowControlsInEveryLook)
{
    const Look looks[] = {Look::rest, Look::on, Look::pressed, Look::disabled, Look::learn};
    const int column = 96, gap = 8;
    QWidget panel;
    // Five columns of 96 with gaps of 8 make 8 + 104 * 5 = 528 wide.
    panel.resize(gap + (column + gap) * 5, 150);
    QPalette dark = panel.palette();
    dark.setColor(QPalette::Window, QColor(38, 40, 44));
    dark.setColor(QPalette::Text, QColor(220, 220, 220));
    panel.setPalette(dark);
    // Without this a plain widget does not fill itself with the dark window colour set above.
    panel.setAutoFillBackground(true);
    std::vector<MixerTextButton*> toggles;
    for (int s = 0; s < 5; ++s) {
        const Look look = looks[s];
        const bool on = look == Look::on;
        const int x = gap + (column + gap) * s;
        // The panel is the parent and deletes its children, so nothing is freed here and the
        // pointers in `toggles` are good only while the panel exists.
        auto* toggle = new MixerTextButton(&panel);
        toggle->setGeometry(x, 8, column, 18);
        toggle->setText("Play");
        toggle->cell().setButtonType(MixerTextButtonCell::toggleType);
        toggle->cell().setState(on ? 1 : 0);
        toggles.push_back(toggle);
        auto* momentary = new MixerTextButton(&panel);
        momentary->setGeometry(x, 32, column, 18);
        momentary->setText("Tap Tempo");
        momentary->cell().setButtonType(MixerTextButtonCell::momentaryType);
        auto* flat = new FlatPopup(&panel);
        flat->setGeometry(x, 58, column, 16);
        flat->addItem("Factory Preset");
        flat->addItem("User Preset");
        // Switched on and pressed show the second item, the column at rest shows no selection, and
        // the other two show the first.
        flat->selectItemAtIndex(on || look == Look::pressed ? 1 : s == 0 ? -1 : 0);
        auto* divided = new FlatPopup(&panel);
        divided->setGeometry(x, 80, column, 16);
        // The divider before the arrow is what sets this pop-up apart from the one above it.
        divided->cell.setDrawsArrowDivider(true);
        divided->addItem("Bus 1");
        divided->addItem("Bus 2");
        auto* slider = new MidiMappedSlider(&panel);
        slider->setGeometry(x, 102, column, 20);
        slider->setValue(on ? 80 : 40);
        auto* field = new KRVTextField(&panel);
        field->setGeometry(x, 126, column, 16);
        field->setText(on ? "-3.0 dB" : "0.0 dB");
        if (look == Look::pressed) {
            // The text buttons are pressed through their cells. The pop-ups are pressed as
            // widgets, because their paintEvent would overwrite a highlight set on the cell.
            toggle->cell().highlight(true);
            momentary->cell().highlight(true);
            flat->setDown(true);
            divided->setDown(true);
        } else if (look == Look::disabled) {
            // The list type is spelled out because the pointers are of different classes and the
            // compiler could not settle on one by itself.
            for (QWidget* w : std::initializer_list<QWidget*>{toggle, momentary, flat, divided, slider, field})
                w->setEnabled(false);
        } else if (look == Look::learn) {
            // For these three controls the learn look is the focused look. The pop-ups and the
            // field are left as they are in this column.
            toggle->setFocused(true);
            momentary->setFocused(true);
            slider->setFocused(true);
        }
    }
    const QImage shot = korvo::test::render(panel);
    korvo::test::saveScreenshot(panel, "1x");
    QImage twice(panel.size() * 2, QImage::Format_ARGB32);
    twice.setDevicePixelRatio(2);
    twice.fill(Qt::transparent);
    {
        QPainter p(&twice);
        // Unlike the strips, which bring their own background element, the panel needs its window
        // background drawn as well.
        panel.render(&p, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    twice.save(QString::fromStdString((korvo::test::screenshotDirectory() / "Strips.WindowControlsInEveryLook-2x.png").string()));
    // The lit toggle shows the highlight colour; the one at rest does not.
    const QColor hilite = korvo::ui::toQt(ColorScheme::quilletYellowHighlightColor());
    // The toggle's top is at 8, so this reads 14 down and 60 across on its face. As the strict and
    // loose tolerances show, the lit one must match closely and the other must be far off.
    EXPECT_TRUE(korvo::test::pixelIs(shot, toggles[1]->x() + 60, 8 + 14, hilite, 3));
    EXPECT_FALSE(korvo::test::pixelIs(shot, toggles[0]->x() + 60, 8 + 14, hilite, 40));
}

} // namespace
