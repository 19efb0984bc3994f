// Output and send strips: the output strip's list of what feeds it, the send
// bus view applying its sheet (name announcement, colour, channel count), the
// output bus view applying its sheet (channel map, session restart), and a
// screenshot of an output strip and a send strip.
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/KRVColorManager.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/MixerView/Editors/OutputEditor/MasterOutputEditorController.h"
#include "Sources/MixerView/Editors/SendEditor/SendEditorController.h"
#include "Sources/MixerView/BusViews/KRVOutputBusViews.h"
#include "Sources/MixerView/Sections/KRVOutputSourceView.h"
#include "Sources/MixerView/PanAndVolume/KRVOutputVolumeSectionView.h"
#include "Sources/MixerView/Sections/KRVSendGainView.h"
#include "Sources/MixerView/Sections/KRVSendSectionView.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "engine/CAEffectStrip.h"
#include "engine/CAESession.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "platform/app/Localization.h"
#include "platform/app/NotificationCenter.h"
#include "platform/core/Log.h"
#include "platform/core/Value.h"
#include "platform/ui/ColorConversion.h"
#include "platform/ui/ColorWell.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "support/StripTestSupport.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPainter>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

using korvo::core::Rect;
using striptest::Channels;

namespace {

struct Recorder {
    explicit Recorder(std::vector<std::string> names)
    {
        for (const auto& name : names)
            korvo::app::NotificationCenter::defaultCenter().addObserver(
                this, name, nullptr, [this](const korvo::app::Notification& n) { notes.push_back(n); });
    }
    ~Recorder() { korvo::app::NotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<korvo::app::Notification> notes;
};

class OutputBusViews : public striptest::StripSession {
protected:
    std::shared_ptr<KRVBusView> MakeView(Bus* bus, std::int64_t group, double x, double height = 560)
    {
        const Rect frame{{x, 2}, {71, height}};
        std::shared_ptr<KRVBusView> view;
        if (group == KRVSkin::outputGroup)
            view = std::make_shared<KRVMasterBusView>(frame, bus, group, mConsole.get());
        else if (group == KRVSkin::sendGroup)
            view = std::make_shared<KRVSendBusView>(frame, bus, group, mConsole.get());
        else
            view = std::make_shared<KRVBusView>(frame, bus, group, mConsole.get());
        mViews.push_back(view);
        mConsole->addView(view);
        return view;
    }
    static std::vector<std::string> Texts(const std::vector<KRVOutputSourceView::Line>& lines)
    {
        std::vector<std::string> t;
        for (const auto& l : lines)
            t.push_back((l.isSend ? "> " : "") + l.marker + (l.marker.empty() ? "" : " ") + l.text);
        return t;
    }
    // The frames of the view's sections and of everything drawn in them, x
    // taken from the bus view's own.
    static std::vector<std::string> SectionFrames(const KRVBusView& view)
    {
        std::vector<std::string> frames;
        std::function<void(const KRVPseudoViewBase&)> add = [&](const KRVPseudoViewBase& v) {
            Rect r = v.frame();
            r.origin.x -= view.frame().origin.x;
            frames.push_back(korvo::core::formatRect(r));
            for (std::int64_t i = 0; i < v.numSubviews(); ++i)
                add(*v.subviewAtIndex(i));
        };
        for (std::int64_t c = 0; c < view.numTrackViews(); ++c)
            for (const auto& section : view.trackViewAtIndex(c)->manager()->sections())
                add(*section);
        return frames;
    }
    // Each section starts where the one above it ends.
    static bool Stacked(const KRVBusView& view)
    {
        for (std::int64_t c = 0; c < view.numTrackViews(); ++c) {
            const auto& sections = view.trackViewAtIndex(c)->manager()->sections();
            for (std::size_t i = 1; i < sections.size(); ++i) {
                const Rect& above = sections[i - 1]->frame();
                if (sections[i]->frame().origin.y != above.origin.y + above.size.height)
                    return false;
            }
        }
        return true;
    }
};

} // namespace

TEST_F(OutputBusViews, OutputListShowsTheTracksAndReturnsFeedingEachOutput)
{
    MakeOutputs({Channels(0, 2), Channels(2, 2)});
    auto reverb = MakeSendBus();
    auto delay = MakeSendBus();
    reverb->setName("Reverb");
    delay->setName("Delay");
    auto kick = MakeDCBus(1.0f);
    auto snare = MakeDCBus(1.0f);
    kick->trackAtIndex(0)->setName("Kick");
    snare->trackAtIndex(0)->setName("Snare");
    auto k = kick->inputTrackAtIndex(0);
    k->addSend(*reverb);
    k->addSend(*delay);
    ASSERT_EQ(snare->trackAtIndex(0)->trackObject()->SetOutputAssignment(0, false), 0);
    ASSERT_EQ(snare->trackAtIndex(0)->trackObject()->SetOutputAssignment(1, true), 0);

    auto kickView = MakeView(kick.get(), KRVSkin::auGroup, 8);
    auto snareView = MakeView(snare.get(), KRVSkin::auGroup, 90);
    MakeView(reverb.get(), KRVSkin::sendGroup, 170);
    auto delayView = MakeView(delay.get(), KRVSkin::sendGroup, 250);
    auto outputs = MakeView(mMaster.get(), KRVSkin::outputGroup, 330);
    auto* first = Section<KRVOutputSourceView>(*outputs, SectionInfo::source, 0);
    auto* second = Section<KRVOutputSourceView>(*outputs, SectionInfo::source, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    const auto lines = first->listedLines();
    EXPECT_EQ(Texts(lines), (std::vector<std::string>{"1 Kick", "> Reverb", "> Delay"}));
    ASSERT_EQ(lines.size(), 3u);
    // Rows every 16; the first send's connector starts 2 above its row, the next 4 above.
    EXPECT_DOUBLE_EQ(lines[1].y, lines[0].y + 16);
    EXPECT_DOUBLE_EQ(lines[1].connectorTop, lines[1].y - 2);
    EXPECT_DOUBLE_EQ(lines[2].connectorTop, lines[2].y - 4);
    EXPECT_EQ(Texts(second->listedLines()), (std::vector<std::string>{"1 Snare"}));

    // A muted send draws hollow; an inactive track is dimmed.
    k->trackSendForBus(*delay)->setMuted(true);
    mConsole->toggleViewVisibility(16, true); // inactive buses stay in view
    k->setActive(false);
    const auto after = first->listedLines();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_TRUE(after[0].dimmed);
    EXPECT_FALSE(after[1].muted);
    EXPECT_TRUE(after[2].muted);

    // Hidden views leave the lists: a send bus's return, then an input bus.
    delayView->setHidden(true);
    EXPECT_EQ(Texts(first->listedLines()), (std::vector<std::string>{"1 Kick", "> Reverb"}));
    kickView->setHidden(true);
    EXPECT_TRUE(first->listedLines().empty());
    snareView->setHidden(true);
    EXPECT_TRUE(second->listedLines().empty());
}

TEST_F(OutputBusViews, SendSheetAnnouncesARenameWithTheBusAndColourOnlyAnnouncesNothing)
{
    MakeOutputs({Channels(0, 2)});
    auto bus = MakeSendBus();
    bus->setDocument(&mSources);
    bus->setName("A");
    auto source = MakeDCBus(1.0f);
    source->inputTrackAtIndex(0)->addSend(*bus);
    auto sourceView = MakeView(source.get(), KRVSkin::auGroup, 8);
    auto view = std::dynamic_pointer_cast<KRVSendBusView>(MakeView(bus.get(), KRVSkin::sendGroup, 90));
    Recorder recorder({kSendBusNameChangedNotification});

    struct Case {
        std::string name;
        korvo::core::Color color;
        int code;
        bool announced;
    };
    const std::vector<Case> cases{
        {"B", korvo::core::Color::deviceRGB(0.2, 0.4, 0.8), 1, true},
        {"C", korvo::core::Color::deviceRGB(0.2, 0.4, 0.8), 0, false}, // cancelled
        {"B", korvo::core::Color::deviceRGB(0.9, 0.1, 0.1), 1, false}, // colour only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.code));
        recorder.notes.clear();
        const std::string before = bus->name();
        view->invokeEditor(view.get());
        SendEditorController* editor = KRVSendBusView::sharedEditor();
        ASSERT_NE(editor, nullptr);
        editor->sendBusNameText->setText(QString::fromStdString(c.name));
        editor->colorWell->setColor(korvo::ui::toQt(c.color));
        view->sheetDidEndShouldEditBus(c.code);
        EXPECT_EQ(KRVSendBusView::sharedEditor(), nullptr);
        ASSERT_EQ(recorder.notes.size(), c.announced ? 1u : 0u);
        EXPECT_EQ(bus->name(), c.code == 1 ? c.name : before);
        if (c.announced) {
            const auto* info = recorder.notes[0].userInfo.get();
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->get<korvo::core::String>("Prev Send Name")->utf8(), "A");
            EXPECT_EQ(info->get<korvo::core::String>("New Send Name")->utf8(), "B");
            EXPECT_EQ(info->get<korvo::core::Number>("Send Bus")->sint64(),
                      static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(bus.get())));
        }
        if (c.code == 1) {
            EXPECT_EQ(korvo::ui::toQt(bus->color()), korvo::ui::toQt(c.color));
        }
    }
    // The sending strip's menus followed the rename.
    auto* sends = Section<KRVSendSectionView>(*sourceView, SectionInfo::sends);
    ASSERT_NE(sends, nullptr);
    for (const auto& row : sends->rows()) {
        EXPECT_NE(row->popup().itemWithTitle("B"), nullptr);
        EXPECT_EQ(row->popup().itemWithTitle("A"), nullptr);
    }
}

// Through a real sheet on the console's window: the double click's editor
// opens on it, OK applies, and the sheet's controller is forgotten.
TEST_F(OutputBusViews, TheSendSheetOpensOnTheConsolesWindowAndOKApplies)
{
    MakeOutputs({Channels(0, 2)});
    auto bus = MakeSendBus();
    bus->setDocument(&mSources);
    bus->setName("A");
    auto view = std::dynamic_pointer_cast<KRVSendBusView>(MakeView(bus.get(), KRVSkin::sendGroup, 8));
    korvo::ui::Window window;
    window.setContentSize({400, 600});
    window.setContentView(new korvo::ui::View(korvo::core::Rect{{0, 0}, {400, 600}}, nullptr));
    mConsole->setParent(window.contentView());
    window.show();
    ASSERT_EQ(mConsole->window(), &window);

    view->invokeEditor(view.get());
    SendEditorController* editor = KRVSendBusView::sharedEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(korvo::ui::attachedSheet(window), editor->window());
    EXPECT_EQ(editor->title->text().toStdString(), "Edit Bus...");
    editor->sendBusNameText->setText("Plate");
    editor->OKButton->click();
    EXPECT_EQ(korvo::ui::attachedSheet(window), nullptr);
    EXPECT_EQ(KRVSendBusView::sharedEditor(), nullptr);
    EXPECT_EQ(bus->name(), "Plate");
    QCoreApplication::processEvents(); // the ended sheet's controller goes
    mConsole->setParent(nullptr);
}

// A send bus confirmed in its sheet with only a new name used to keep the
// colour it had for good: the sheet handed back the bus's colour, which the
// colour manager took for a chosen one. Untouched, the colour well now shows
// the bus as it looks and leaves it on the scheme; a colour picked in the well
// stays the bus's own under every scheme.
TEST_F(OutputBusViews, ASendBusRenamedInItsSheetKeepsFollowingTheColourScheme)
{
    MakeOutputs({Channels(0, 2)});
    KRVColorManager& colors = mColors.manager();
    korvo::ui::Window window;
    window.setContentSize({400, 600});
    window.setContentView(new korvo::ui::View(korvo::core::Rect{{0, 0}, {400, 600}}, nullptr));
    mConsole->setParent(window.contentView());
    window.show();

    struct Case {
        std::string name;
        bool edited;                              // confirmed in the sheet
        std::optional<korvo::core::Color> picked; // picked in the colour well
    };
    const korvo::core::Color picked = korvo::core::Color::deviceRGB(0.9, 0.1, 0.1);
    const std::vector<Case> cases{{"Fresh", false, std::nullopt}, {"Renamed", true, std::nullopt},
                                  {"Picked", true, picked}};
    std::vector<std::shared_ptr<SendBus>> buses;
    double x = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bus = MakeSendBus();
        bus->setDocument(&mSources);
        bus->setName(c.edited ? "Bus" : c.name);
        buses.push_back(bus);
        auto view = std::dynamic_pointer_cast<KRVSendBusView>(MakeView(bus.get(), KRVSkin::sendGroup, x));
        x += 80;
        if (!c.edited)
            continue;
        view->invokeEditor(view.get());
        SendEditorController* editor = KRVSendBusView::sharedEditor();
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(korvo::ui::attachedSheet(window), editor->window());
        // The well shows the bus as it looks over the window background.
        EXPECT_EQ(editor->colorWell->color(),
                  korvo::ui::toQt(ColorScheme::createBlendedColorForTranslucentTrackColor(bus->color())));
        editor->sendBusNameText->setText(QString::fromStdString(c.name));
        if (c.picked)
            editor->colorWell->setColor(korvo::ui::toQt(*c.picked));
        korvo::test::saveScreenshot(*editor->window(), "edit-send-bus-" + c.name);
        editor->OKButton->click();
        ASSERT_EQ(korvo::ui::attachedSheet(window), nullptr);
        EXPECT_EQ(bus->name(), c.name);
        QCoreApplication::processEvents();
    }
    for (const char* scheme : {"Bright Colors", "Blues"}) {
        SCOPED_TRACE(scheme);
        colors.setCurrentColorScheme(scheme);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            const KRVColorInfo* info = colors.colorInfo(*buses[i]);
            ASSERT_NE(info, nullptr);
            if (cases[i].picked) {
                EXPECT_FALSE(colors.followsScheme(*buses[i]));
                EXPECT_EQ(korvo::ui::toQt(buses[i]->color()), korvo::ui::toQt(*cases[i].picked));
            } else {
                EXPECT_TRUE(colors.followsScheme(*buses[i]));
                EXPECT_EQ(buses[i]->color(), colors.schemeColor("Send", info->index()));
            }
        }
    }
    colors.setCurrentColorScheme(korvo::app::localizedString("Default Scheme"));
    mConsole->setParent(nullptr);
}

TEST_F(OutputBusViews, OutputSheetAppliesAChangedChannelMapOnly)
{
    MakeOutputs({Channels(0, 2), Channels(2, 2)});
    auto view = std::dynamic_pointer_cast<KRVMasterBusView>(MakeView(mMaster.get(), KRVSkin::outputGroup, 8));
    Start();
    Recorder recorder({modelnotification::kTrackNeedsUpdate, kAudioTrackChannelAssignmentChangedNotification});

    // Confirmed without changes: same device, same map, no notifications;
    // the session runs again afterwards.
    view->invokeEditor(view.get());
    ASSERT_NE(KRVMasterBusView::sharedEditor(), nullptr);
    view->sheetDidEndShouldEditBus(1);
    EXPECT_TRUE(recorder.notes.empty());
    EXPECT_TRUE(mMaster->isRunning());
    EXPECT_EQ(KRVMasterBusView::sharedEditor(), nullptr);

    // Cancelled: nothing applied.
    view->invokeEditor(view.get());
    KRVMasterBusView::sharedEditor()->editedProfile()->trackConfigAtIndex(1, false)->setStartChannel(6);
    view->sheetDidEndShouldEditBus(0);
    EXPECT_TRUE(recorder.notes.empty());
    EXPECT_EQ(mMaster->getSession()->GetOutputChannelMap(), (std::vector<std::int32_t>{0, 1, 2, 3}));

    // The second output moved to other device channels: one update of the
    // bus, one channel-assignment change per output.
    view->invokeEditor(view.get());
    KRVMasterBusView::sharedEditor()->editedProfile()->trackConfigAtIndex(1, false)->setStartChannel(6);
    view->sheetDidEndShouldEditBus(1);
    EXPECT_EQ(mMaster->getSession()->GetOutputChannelMap(), (std::vector<std::int32_t>{0, 1, 6, 7}));
    ASSERT_EQ(recorder.notes.size(), 3u);
    EXPECT_EQ(recorder.notes[0].name, modelnotification::kTrackNeedsUpdate);
    EXPECT_EQ(recorder.notes[0].object, mMaster.get());
    for (std::int64_t i = 0; i < 2; ++i) {
        EXPECT_EQ(recorder.notes[std::size_t(i + 1)].name, kAudioTrackChannelAssignmentChangedNotification);
        EXPECT_EQ(recorder.notes[std::size_t(i + 1)].object, mMaster->trackAtIndex(i).get());
    }
    EXPECT_TRUE(mMaster->isRunning());
}

TEST_F(OutputBusViews, AFailedDeviceSwitchIsLoggedAndLeavesTheSessionOnItsDevice)
{
    MakeOutputs({Channels(0, 2)});
    const auto device = mMaster->getSession()->GetOutputDevice();
    korvo::core::LogCapture log;
    EXPECT_EQ(KRVMasterBusView::changeMasterBusDeviceID(device, *mMaster), 0); // already on it
    EXPECT_TRUE(log.lines().empty());
    const korvo::device::DeviceID missing = 0x7fff0000;
    EXPECT_NE(KRVMasterBusView::changeMasterBusDeviceID(missing, *mMaster), 0);
    EXPECT_TRUE(log.contains("Error setting deviceID " + std::to_string(missing) + " of session: "));
    EXPECT_EQ(mMaster->getSession()->GetOutputDevice(), device);
}

// Two tracks sending to a return, the return and the outputs in a console:
// the first output lists each track with its send under it, the muted send
// hollow, and the second output lists nothing.
TEST_F(OutputBusViews, TheOutputStripListsEachTrackWithItsSends)
{
    MakeOutputs({Channels(0, 2), Channels(2, 2)});
    auto reverb = MakeSendBus();
    reverb->setName("Reverb");
    auto drums = MakeDCBus(0.5f);
    auto keys = MakeDCBus(0.3f);
    drums->trackAtIndex(0)->setName("Drums");
    keys->trackAtIndex(0)->setName("Keys");
    drums->inputTrackAtIndex(0)->addSend(*reverb);
    keys->inputTrackAtIndex(0)->addSend(*reverb);
    keys->inputTrackAtIndex(0)->trackSendForBus(*reverb)->setMuted(true);
    double x = 8;
    std::shared_ptr<KRVBusView> outputs;
    for (auto [bus, group] : std::vector<std::pair<Bus*, std::int64_t>>{{drums.get(), KRVSkin::auGroup},
                                                                        {keys.get(), KRVSkin::auGroup},
                                                                        {reverb.get(), KRVSkin::sendGroup},
                                                                        {mMaster.get(), KRVSkin::outputGroup}}) {
        auto v = MakeView(bus, group, x);
        for (std::int64_t c = 0; c < v->numTrackViews(); ++c)
            x += v->trackViewAtIndex(c)->frame().size.width + 6;
        outputs = v;
    }
    Start();
    Run(4);
    mConsole->resize(int(x) + 4, 570);
    mConsole->show();
    korvo::test::saveScreenshot(*mConsole, "output_and_send_strips");
    QImage twice(mConsole->size() * 2, QImage::Format_ARGB32); // the small marks, at twice the size
    twice.setDevicePixelRatio(2);
    twice.fill(Qt::transparent);
    {
        QPainter p(&twice);
        mConsole->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    ASSERT_TRUE(twice.save(QString::fromStdString(
        (korvo::test::screenshotDirectory() / "OutputBusViews.OutputAndSendStrips-2x.png").string())));

    const auto lines = Section<KRVOutputSourceView>(*outputs, SectionInfo::source, 0)->listedLines();
    EXPECT_EQ(Texts(lines), (std::vector<std::string>{"1 Drums", "> Reverb", "1 Keys", "> Reverb"}));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FALSE(lines[1].muted);
    EXPECT_TRUE(lines[3].muted);
    EXPECT_TRUE(Section<KRVOutputSourceView>(*outputs, SectionInfo::source, 1)->listedLines().empty());
}

// A document window made short and tall again: the strips of an input bus and
// of the outputs are laid out as strips made at the last height, fader,
// meters, Mute and Solo included, and their sections never overlap on the
// way (nor does the output's squeezed source list draw over them). The first
// sequence is saved short, and tall again with the strips made afresh on its
// right (both output strips list the one input bus's two views).
TEST_F(OutputBusViews, StripsMadeShortAndTallAgainLookAsIfMadeAtTheirLastHeight)
{
    MakeOutputs({Channels(0, 2)});
    auto bus = MakeDCBus(0.5f);
    bus->trackAtIndex(0)->setName("Drums");
    const std::vector<std::vector<double>> sequences = {
        {564, 234, 564}, {564, 154, 904}, {564, 504, 564}, {564, 234, 400}, {564, 300, 200, 420, 564}};
    bool first = true;
    for (const auto& heights : sequences) {
        SCOPED_TRACE(::testing::PrintToString(heights));
        const auto track = MakeView(bus.get(), KRVSkin::auGroup, 8);
        const auto output = MakeView(mMaster.get(), KRVSkin::outputGroup, 90);
        for (const double h : heights) {
            mConsole->setFrameSize({400, h}); // the bus views get h - 4
            EXPECT_EQ(track->frame().size.height, h - 4);
            EXPECT_TRUE(Stacked(*track)) << h;
            EXPECT_TRUE(Stacked(*output)) << h;
            if (first && h == 234) {
                mConsole->resize(400, int(h));
                mConsole->show();
                korvo::test::saveScreenshot(*mConsole, "short");
                mConsole->hide();
                // The output's source section, squeezed to its title, writes
                // nothing over the sections below it.
                auto* source = Section<KRVOutputSourceView>(*output, SectionInfo::source, 0);
                const Rect f = source->frame();
                QImage alone(mConsole->size(), QImage::Format_ARGB32);
                alone.fill(Qt::transparent);
                {
                    QPainter p(&alone);
                    korvo::ui::Graphics g(p, alone.height(), true);
                    source->drawRect(g, {{0, 0}, {double(alone.width()), double(alone.height())}});
                }
                int outside = 0;
                for (int y = int(f.origin.y + f.size.height); y < alone.height(); ++y)
                    for (int x = 0; x < alone.width(); ++x)
                        outside += qAlpha(alone.pixel(x, y)) != 0;
                EXPECT_EQ(outside, 0);
            }
        }
        const double last = heights.back() - 4;
        const auto freshTrack = MakeView(bus.get(), KRVSkin::auGroup, 200, last);
        const auto freshOutput = MakeView(mMaster.get(), KRVSkin::outputGroup, 282, last);
        EXPECT_EQ(SectionFrames(*track), SectionFrames(*freshTrack));
        EXPECT_EQ(SectionFrames(*output), SectionFrames(*freshOutput));
        if (first) {
            first = false;
            mConsole->resize(400, int(heights.back()));
            mConsole->show();
            korvo::test::saveScreenshot(*mConsole, "resized-left-made-afresh-right");
            mConsole->hide();
        }
        for (const auto& view : {track, output, freshTrack, freshOutput})
            mConsole->removeView(view.get());
    }
}
