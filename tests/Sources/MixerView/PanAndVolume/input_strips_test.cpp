// Input and send strips: the input volume section's solo button and output
// cells (expanded and collapsed places, control-surface actions, learns), the
// send strip's section without solo, the instrument and side-chain source
// sections, and a screenshot of input, instrument and send strips.
#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Controls/ROZRemoteBindingInfo.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "Sources/MixerView/Learn/HotMapLearn.h"
#include "Sources/MixerView/Learn/KRVStripLearn.h"
#include "Sources/MixerView/BusViews/KRVOutputBusViews.h"
#include "Sources/MixerView/PanAndVolume/KRVInputVolumeSectionView.h"
#include "Sources/MixerView/Sections/KRVInputSourceViews.h"
#include "Sources/MixerView/Sections/KRVInsertsSectionView.h"
#include "Sources/MixerView/Sections/SectionViewTitleRegion.h"
#include "engine/CAEAudioSource.h"
#include "platform/app/NotificationCenter.h"
#include "platform/units/GMInstrument.h"
#include "support/RecordedBinding.h"
#include "support/StripTestSupport.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <QLineEdit>
#include <gtest/gtest.h>

#include <cmath>

using korvo::core::Rect;
using striptest::Channels;
using striptest::RecordedBinding;

namespace {

class InputStrip : public striptest::StripSession {
protected:
    static constexpr const char* kClasses[] = {"KRVAudioSourceView", "KRVAUSourceView", "KRVMIDISourceView",
                                               "KRVChainSourceView", "KRVInsertsSectionView"};
    void SetUp() override
    {
        StripSession::SetUp();
        for (const char* name : kClasses)
            mPrevious.emplace_back(name, KRVTrackView::registeredSectionClass(name));
        KRVInputSourceViews::registerClasses();
        KRVInsertsSectionView::registerSectionClass();
    }
    void TearDown() override
    {
        StripSession::TearDown();
        for (auto& [name, factory] : mPrevious) // other suites see the classes they saw before
            KRVTrackView::registerSectionClass(name, std::move(factory));
    }
    KRVInputVolumeSectionView* Volume(KRVBusView& view, std::int64_t column = 0) const
    {
        return Section<KRVInputVolumeSectionView>(view, SectionInfo::volume, column);
    }
    // A device-input bus of one track on the device channels [from, to).
    std::shared_ptr<AudioInputBus> MakeDeviceInput(std::int64_t from, std::int64_t to)
    {
        auto profile = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
        profile->removeTracksForInput(true);
        profile->addTrack(TrackConfiguration::initWithRangeFrom(from, to), true);
        korvo::Status status = -1;
        auto bus = AudioInputBus::initWithDeviceProfile(*profile, 0, mMaster.get(), &status);
        EXPECT_EQ(status, 0);
        mSources.positions[bus.get()] = mSources.audioBuses++;
        mBuses.push_back(bus);
        return bus;
    }
    std::shared_ptr<MidiInputBus> MakeInstrument(std::vector<std::int64_t> elements)
    {
        korvo::Status status = -1;
        auto bus = MidiInputBus::initWithDeviceProfile(*InstrumentProfile(korvo::units::GMInstrument::componentDescription, elements),
                                                       mMaster.get(), true, &status);
        EXPECT_TRUE(bus);
        mSources.positions[bus.get()] = mSources.midiBuses++;
        mBuses.push_back(bus);
        return bus;
    }

    std::vector<std::pair<std::string, SectionFactory>> mPrevious;
};

} // namespace

TEST_F(InputStrip, SoloAndOutputCellsTakeTheirPlacesExpandedAndCollapsed)
{
    MakeOutputs({Channels(0, 2), Channels(2, 2), Channels(4, 2)});
    auto bus = MakeDCBus(1.0f);
    auto view = MakeBusView(bus.get(), KRVSkin::auGroup);
    KRVInputVolumeSectionView* section = Volume(*view);
    ASSERT_NE(section, nullptr);
    const Rect S = section->frame();
    const Rect G = section->backgroundRenderer()->frame();
    ASSERT_EQ(S.size.width, 71);
    const Rect m = section->muteButton().frame();

    // The solo button mirrors the mute button about the centre.
    EXPECT_EQ(section->soloButton().frame(),
              (Rect{{S.origin.x + S.size.width - m.size.width - (m.origin.x - S.origin.x), G.origin.y + G.size.height - 20},
                    {m.size.width, 17}}));
    EXPECT_EQ(section->soloButton().label(), "Solo");
    KRVOutputButtonGroup* cells = &section->outputButtons();
    EXPECT_TRUE(cells->isVertical());
    EXPECT_EQ(cells->buttonCount(), 3);
    EXPECT_EQ(cells->frame().origin,
              (korvo::core::Point{S.origin.x + KRVInputVolumeSectionView::kOutputCellsInset, G.origin.y + 30}));
    EXPECT_EQ(section->meterLabelRect(), (Rect{{S.origin.x + 4, G.origin.y + 2}, {S.size.width - 8, 14}}));

    // Control surfaces: 6 the solo button, 8 the output cells, 7 nothing here.
    EXPECT_EQ(section->viewHandlingAction(6), &section->soloButton());
    EXPECT_EQ(section->viewHandlingAction(8), cells);
    EXPECT_EQ(section->viewHandlingAction(7), nullptr);

    view->trackViewAtIndex(0)->setCollapsed(true);
    const Rect G2 = section->backgroundRenderer()->frame();
    EXPECT_EQ(section->soloButton().frame().origin,
              (korvo::core::Point{section->muteButton().frame().origin.x, G2.origin.y + 2}));
    EXPECT_EQ(section->soloButton().frame().size.width, 19);
    EXPECT_EQ(section->soloButton().label(), "S");
    EXPECT_FALSE(section->outputButtons().isVertical());
    EXPECT_EQ(section->outputButtons().frame().origin,
              (korvo::core::Point{section->frame().origin.x + 1, G2.origin.y + 19}));
    EXPECT_EQ(section->viewHandlingAction(8), &section->outputButtons()); // the rebuilt group

    view->trackViewAtIndex(0)->setCollapsed(false);
    EXPECT_TRUE(section->outputButtons().isVertical());
    EXPECT_EQ(section->soloButton().label(), "Solo");
    EXPECT_EQ(section->soloButton().frame().size, (korvo::core::Size{section->muteButton().frame().size.width, 17}));
}

TEST_F(InputStrip, SoloFollowsTheButtonAndOnlyTheUsersClicksAreEchoed)
{
    MakeOutputs({Channels(0, 2)});
    auto bus = MakeDCBus(1.0f);
    auto view = MakeBusView(bus.get(), KRVSkin::auGroup);
    KRVInputVolumeSectionView* section = Volume(*view);
    Track* track = bus->trackAtIndex(0).get();
    auto binding = std::make_shared<RecordedBinding>();
    section->soloButton().setROZBindingInfo(binding);

    section->muteButton().setState(1);
    section->muteTrack(&section->muteButton());
    binding->sent.clear();
    const auto changes = mSources.changes;

    section->soloButton().setState(1);
    section->soloTrack(&section->soloButton()); // the user's click
    EXPECT_TRUE(track->isSolo());
    EXPECT_GT(mSources.changes, changes);
    section->setSoloValue(0); // the surface's own change: no echo
    EXPECT_FALSE(track->isSolo());
    EXPECT_EQ(section->soloButton().state(), 0);
    EXPECT_TRUE(section->metersCleared()); // muted and no longer soloed
    EXPECT_EQ(binding->sent, (std::vector<double>{1.0}));

    // A surface refresh of action 6 shows the track's state.
    track->solo(true);
    section->updateControlStateForAction(6, &section->soloButton());
    EXPECT_EQ(section->soloButton().state(), 1);
}

TEST_F(InputStrip, SendStripsKeepTheOutputPopupAndShowNoSolo)
{
    MakeOutputs({Channels(0, 2), Channels(2, 2)});
    auto send = MakeSendBus();
    auto view = MakeBusView(send.get(), KRVSkin::sendGroup);
    auto* section = Section<KRVSendVolumeSectionView>(*view, SectionInfo::volume);
    ASSERT_NE(section, nullptr);
    EXPECT_FALSE(section->hasSoloButton());
    EXPECT_EQ(section->viewHandlingAction(6), nullptr);
    EXPECT_NE(section->outputPopup(), nullptr);
    EXPECT_EQ(section->outputButtons().buttonCount(), 2);
    EXPECT_EQ(section->soloButton().superview(), nullptr);
    section->setHasSoloButton(true); // does not bring it back
    EXPECT_FALSE(section->hasSoloButton());
}

TEST_F(InputStrip, LearnsOfTheSoloButtonAndAnOutputCell)
{
    std::vector<std::function<void()>> queued;
    struct Listener final : korvo::learn::LearnListener {
        void start(Report) override {}
        void stop() override {}
    };
    korvo::learn::HotMapLearn learn(
        [] { return std::make_unique<Listener>(); },
        [](const char* name, const void* object) { korvo::app::NotificationCenter::defaultCenter().post(name, object); },
        [&](std::function<void()> fn) { queued.push_back(std::move(fn)); });
    KRVStripLearnAdapter<korvo::learn::HotMapLearn> adapter(learn);
    KRVStripLearn* previous = KRVStripLearn::shared();
    KRVStripLearn::setShared(&adapter);

    MakeOutputs({Channels(0, 2), Channels(2, 2), Channels(4, 2)});
    auto a = MakeDCBus(1.0f);
    auto b = MakeDCBus(1.0f);
    auto viewA = MakeBusView(a.get(), KRVSkin::auGroup, 100);
    auto viewB = MakeBusView(b.get(), KRVSkin::auGroup, 300);
    KRVInputVolumeSectionView* first = Volume(*viewA);
    KRVInputVolumeSectionView* second = Volume(*viewB);

    first->beginHotMap(&first->soloButton());
    EXPECT_EQ(learn.pendingEventID(), 6);
    EXPECT_TRUE(first->soloButton().hasRemoteControllerUIFocus());

    // A learn on another strip cancels it; the first strip's solo leaves its look.
    second->muteButton().beginHotMap();
    second->muteButton().endHotMap();
    second->beginHotMap(second->outputButtons()); // cell 0 (none clicked yet)
    EXPECT_FALSE(first->soloButton().hasRemoteControllerUIFocus());
    EXPECT_EQ(learn.pendingEventID(), 10000 + int(second->outputButtons().lastHotMappedCell()));
    EXPECT_EQ(learn.pendingContext(), b->trackAtIndex(0).get());

    // The end marks the document changed; the section no longer owns a learn.
    const auto changes = mSources.changes;
    korvo::app::NotificationCenter::defaultCenter().post(korvo::learn::kEndMIDIHotMapNotification,
                                                          b->trackAtIndex(0).get());
    EXPECT_GT(mSources.changes, changes);
    learn.cancelIfOwner(b->trackAtIndex(0).get(), [](int) { return true; });
    KRVStripLearn::setShared(previous);
}

TEST_F(InputStrip, InstrumentAndSideChainSources)
{
    MakeOutputs({Channels(0, 2)});
    auto instrument = MakeInstrument({2, 2});
    auto view = MakeBusView(instrument.get(), KRVSkin::midiGroup);
    ASSERT_EQ(view->numTrackViews(), 2);
    auto* source = Section<KRVMIDISourceView>(*view, SectionInfo::source);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->sourceButtonTypeTag(), "MIDISource");
    EXPECT_TRUE(source->spansBus());
    // The title stays over the first column.
    EXPECT_EQ(source->titleRegion()->frame().size.width, view->trackViewAtIndex(0)->frame().size.width - 4);
    for (std::int64_t c = 1; c < 2; ++c) {
        auto* other = Section<KRVMIDISourceView>(*view, SectionInfo::source, c);
        ASSERT_NE(other, nullptr);
        EXPECT_TRUE(other->drawsTitleOnly());
    }
    // The title is written at the skin's size, in a colour that stands out from the strip's.
    QLineEdit* field = source->titleRegion()->textField();
    ASSERT_NE(field, nullptr);
    EXPECT_GE(field->font().pixelSize(), 9);
    EXPECT_EQ(field->text(), QString::fromStdString(instrument->trackAtIndex(0)->name().value_or("")));
    const QColor band = KRVPseudoViewBase::qcolor(instrument->trackAtIndex(0)->color());
    const QColor text = field->palette().color(QPalette::Text);
    EXPECT_GT(std::abs(band.lightnessF() - text.lightnessF()), 0.3);

    // Instrument buses' volume sections are the input strips'.
    EXPECT_NE(Volume(*view), nullptr);

    // Collapsing hides the title and marks the document changed.
    const auto changes = mSources.changes;
    view->trackViewAtIndex(1)->setCollapsed(true);
    auto* second = Section<KRVMIDISourceView>(*view, SectionInfo::source, 1);
    const auto titleHidden = [](KRVSourceSectionView* section) {
        QLineEdit* title = section->titleRegion()->textField(); // an editable title is a field
        return title ? title->isHidden() : section->titleRegion()->isHidden();
    };
    EXPECT_TRUE(titleHidden(second));
    EXPECT_GT(mSources.changes, changes);
    view->trackViewAtIndex(1)->setCollapsed(false);
    EXPECT_FALSE(titleHidden(second));

    // A side-chain source: its own button entry, named after its bus's unit.
    const SectionInfo info = view->trackViewAtIndex(0)->manager()->sectionWithType(SectionInfo::source)->info();
    auto chain = std::make_shared<KRVChainSourceView>(Rect{{0, 0}, {71, 60}}, info, view->trackViewAtIndex(0));
    EXPECT_EQ(chain->sourceButtonTypeTag(), "ChainSource");
    EXPECT_EQ(chain->sourceName(), instrument->auName());
    EXPECT_EQ(source->sourceName(), instrument->auName());
}

// A stereo device-input strip on inputs 1-2, its session moved to a device
// with one input: the engine plays nothing of it, not even input 1 (a range is
// delivered whole or not at all), yet the strip still read "<device> 1-2" as
// on the device that has both. It reads "<device> (Unused)", drawn as the
// strip whose inputs the device lacks entirely.
TEST_F(InputStrip, AStripWhoseInputsTheDeviceHasOnlyInPartReadsUnused)
{
    ASSERT_EQ(mDevice->device().setStreams(korvo::device::Direction::input, {4}), 0);
    MakeOutputs({Channels(0, 2)});
    auto stereo = MakeDeviceInput(0, 2);
    auto beyond = MakeDeviceInput(2, 4);
    auto* partly = Section<KRVAudioSourceView>(*MakeBusView(stereo.get(), KRVSkin::audioGroup, 10),
                                               SectionInfo::source);
    auto* none = Section<KRVAudioSourceView>(*MakeBusView(beyond.get(), KRVSkin::audioGroup, 90),
                                             SectionInfo::source);
    ASSERT_TRUE(partly && none);
    mConsole->resize(180, 570);
    auto label = [&](const QImage& image, const KRVAudioSourceView& section) {
        const Rect r = section.sourceTextRect();
        return image.copy(QRect(int(r.origin.x), int(r.origin.y), int(r.size.width), int(r.size.height)));
    };
    auto* track = dynamic_cast<AudioInputTrack*>(stereo->trackAtIndex(0).get());
    auto* other = dynamic_cast<AudioInputTrack*>(beyond->trackAtIndex(0).get());
    ASSERT_TRUE(track && other && track->audioSource());
    const std::string full = *GetDeviceName(mDevice->id());
    EXPECT_EQ(track->sourceName(), full + " 1-2");
    EXPECT_EQ(other->sourceName(), full + " 3-4");
    const QImage before = korvo::test::render(*mConsole);

    auto config = modeltest::deviceConfig("one-input", {1}, {2});
    config.name = "In";
    config.sampleRate = 44100;
    config.bufferFrameSize = 256;
    modeltest::ScopedVirtualDevice oneInput(config);
    ASSERT_EQ(KRVMasterBusView::changeMasterBusDeviceID(oneInput.id(), *mMaster), 0);
    EXPECT_FALSE(track->audioSource()->IsCounted());
    EXPECT_EQ(track->sourceName(), "In (Unused)");
    EXPECT_EQ(other->sourceName(), "In (Unused)");
    const QImage shown = korvo::test::render(*mConsole);
    korvo::test::saveScreenshot(*mConsole, "inputs-the-device-has-in-part");
    EXPECT_FALSE(label(shown, *partly) == label(before, *partly));
    EXPECT_TRUE(label(shown, *partly) == label(shown, *none)) << "the strip is not drawn as unused";

    // Back on the device with its inputs, it reads its range again.
    ASSERT_EQ(KRVMasterBusView::changeMasterBusDeviceID(mDevice->id(), *mMaster), 0);
    EXPECT_TRUE(track->audioSource()->IsCounted());
    EXPECT_EQ(track->sourceName(), full + " 1-2");
    EXPECT_TRUE(label(korvo::test::render(*mConsole), *partly) == label(before, *partly));
}

// Device input, generator, instrument and send strips side by side, playing.
// A console of a device input, a generator sending to a return, an
// instrument and the return: the device input's meters show the levels its
// channels play.
TEST_F(InputStrip, TheStripsOfEachKindWithTheInputsMetersMoving)
{
    MakeOutputs({Channels(0, 2), Channels(2, 2)});
    auto reverb = MakeSendBus();
    auto input = MakeDeviceInput(0, 2);
    auto generator = MakeDCBus(0.5f);
    generator->inputTrackAtIndex(0)->addSend(*reverb);
    generator->inputTrackAtIndex(0)->trackSendForBus(*reverb)->setVolume(0.5f);
    auto instrument = MakeInstrument({2, 2});
    input->trackAtIndex(0)->setName("Vocal");
    generator->trackAtIndex(0)->setName("Tone");
    instrument->trackAtIndex(0)->setName("Keys L");
    instrument->trackAtIndex(1)->setName("Keys R");
    reverb->trackAtIndex(0)->setName("Reverb");

    double x = 8;
    auto place = [&](Bus* bus, std::int64_t group) {
        auto view = MakeBusView(bus, group, x);
        for (std::int64_t c = 0; c < view->numTrackViews(); ++c)
            x += view->trackViewAtIndex(c)->frame().size.width + 6;
        return view;
    };
    auto inputView = place(input.get(), KRVSkin::audioGroup);
    place(generator.get(), KRVSkin::auGroup);
    auto instrumentView = place(instrument.get(), KRVSkin::midiGroup);
    place(reverb.get(), KRVSkin::sendGroup);
    ASSERT_NE(Section<KRVAudioSourceView>(*inputView, SectionInfo::source), nullptr);
    ASSERT_NE(Section<KRVMIDISourceView>(*instrumentView, SectionInfo::source), nullptr);
    Start();
    const std::vector<float> left(256, 0.7f), right(256, 0.25f);
    for (int i = 0; i < 8; ++i) {
        mDevice->device().injectInput(0, left);
        mDevice->device().injectInput(1, right);
        Cycle();
    }
    for (const auto& v : mViews)
        for (std::int64_t c = 0; c < v->numTrackViews(); ++c)
            for (const auto& section : v->trackViewAtIndex(c)->sections())
                section->updateMeters();
    mConsole->resize(int(x) + 4, 570);
    mConsole->show();
    korvo::test::saveScreenshot(*mConsole, "input-strips");
    // The device input's volume meters: (level, peak) in dB per channel.
    const std::vector<double>& shown = Section<KRVInputVolumeSectionView>(*inputView, SectionInfo::volume)
                                           ->shownMeterValues();
    // Both move, the left as much louder than the right as what it plays (the
    // meter's rise over a few cycles scales both alike).
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_GT(shown[2], -60);
    EXPECT_NEAR(shown[0] - shown[2], 20 * std::log10(0.7 / 0.25), 0.2);
}
