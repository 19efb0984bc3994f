// Reconfiguring generator and instrument buses on a real session: a probe
// generator counts its initialisations and fails at a chosen step; the strip
// columns are recorded. Shows which tracks and columns go and come, that an
// unchanged configuration leaves the unit alone, the logged failures, and the
// General MIDI instrument's one- and two-output forms.

#include "Sources/MixerView/BusViews/SourceBusReconfiguration.h"

#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "Sources/MixerView/BusViews/KRVSourceBusViews.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "platform/ui/Modal.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/ScriptedPresenter.h"

#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "Sources/Model/SourceEditors/AUChannelConfigurationProfile.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "engine/CAEAUSource.h"
#include "engine/CAESynthSource.h"
#include "platform/audiounit/UnitBase.h"
#include "platform/core/Log.h"
#include "platform/units/GMInstrument.h"
#include "support/InputBusTestSupport.h"

#include <QApplication>

#include <algorithm>
#include <atomic>

namespace {

using namespace korvo::au;

// What the probe generator is to refuse.
enum class FailAt { nothing, initialize, outputFormat };

// The counters are static because the registry creates the unit and a test holds no pointer to it.
// Nothing resets them between tests, so tests read them first and compare differences.
struct Probe {
    static inline std::atomic<int> initializations{0};
    static inline std::atomic<int> uninitializations{0};
    // Read at each initialise and each format check. Tests set it only once their bus exists, so
    // that building the bus succeeds and the reconfiguration alone meets the failure.
    static inline std::atomic<FailAt> failAt{FailAt::nothing};
};

// The same description registers the unit and selects it in the profiles, so the two must stay
// equal or the probe is not found.
inline constexpr ComponentDescription probeGenerator{korvo::au::componentType::generator, korvo::fourcc("prob"),
                                                     korvo::fourcc("krvm")};

// Four stereo outputs carrying 1 on every channel.
class ProbeGenerator final : public UnitBase {
public:
    // No inputs and four output elements. The -1 leaves the output channel count open, so one
    // probe serves both the stereo profiles and the one with a mono first element.
    explicit ProbeGenerator(const ComponentDescription& d) : UnitBase(d, 0, 4) { setSupportedNumChannels({{0, -1}}); }

protected:
    // The attempt is counted before the refusal is decided, so a refused initialisation also
    // raises the counter.
    korvo::Status onInitialize() override
    {
        ++Probe::initializations;
        return Probe::failAt == FailAt::initialize ? korvo::status::failedInitialization : korvo::status::ok;
    }
    void onUninitialize() override { ++Probe::uninitializations; }
    // Only the output scope is refused. Formats of other scopes still get the base class's answer,
    // so the failure stays limited to the outputs.
    korvo::Status validateFormat(Scope scope, Element element, const korvo::StreamDescription& format) const override
    {
        if (Probe::failAt == FailAt::outputFormat && scope == Scope::output)
            return korvo::status::formatNotSupported;
        return UnitBase::validateFormat(scope, element, format);
    }
    // A constant 1 turns the mixed output into a count: each track that is heard adds exactly 1 to
    // the sum.
    korvo::Status process(RenderContext& ctx) override
    {
        for (std::uint32_t c = 0; c < ctx.output.count; ++c)
            std::fill_n(ctx.output.channel(c), ctx.frames, 1.0f);
        return korvo::status::ok;
    }
};

// The strip columns of a bus: the names shown, and what was asked of them.
class RecordedColumns : public SourceBusColumns {
public:
    // Takes one name per existing track, in bus order, so an index into the names is also the
    // track's index. Events start empty and hold only what is asked later.
    explicit RecordedColumns(Bus& bus) : bus_(bus)
    {
        for (const auto& t : bus.tracks())
            names.push_back(t->name().value_or(""));
    }
    // Drops the track from the bus along with its column, which keeps names and tracks aligned.
    // The column must exist: with three names, "remove 2" erases the last name and track 2.
    void removeTrackViewAtIndex(std::int64_t column) override
    {
        events.push_back("remove " + std::to_string(column));
        names.erase(names.begin() + column);
        bus_.removeTrackAtIndex(column);
    }
    // Unlike removal, this leaves the bus alone and notes only the column, so a new track found in
    // the bus was put there by the code under test. A column equal to the number of names appends.
    void addTrackView(const std::shared_ptr<Track>& track, std::int64_t column) override
    {
        events.push_back("add " + std::to_string(column));
        names.insert(names.begin() + column, track->name().value_or(""));
    }
    // Changes both the shown name and the track's own name. It adds no event, so a rename is
    // visible through the names or the track, not in the event list.
    void setTrackNameAndLabel(std::int64_t column, const std::string& name) override
    {
        names[std::size_t(column)] = name;
        bus_.trackAtIndex(column)->setName(name);
    }
    void respanSources() override { events.push_back("respan"); }

    std::vector<std::string> names;
    std::vector<std::string> events;

private:
    // Held by reference, so the bus must outlive the recorder.
    Bus& bus_;
};

class SourceBusReconfigurationTest : public sourcetest::SourceSession {
protected:
    static void SetUpTestSuite()
    {
        SourceSession::SetUpTestSuite();
        // The factory has to be registered before a test builds a bus, since the profiles refer to
        // the probe only by its description.
        Registry::shared().ensureRegistered("korvo-mixer-probe-units", [](Registry& r) {
            r.add(probeGenerator, "Korvo Mixer Test: Probe",
                  [](const Component& c) { return std::make_unique<ProbeGenerator>(c.description()); });
        });
    }
    void TearDown() override
    {
        // A test that stops at a failed assertion may leave the failure armed. Clearing it before
        // the session is torn down keeps it away from that work and from the next test.
        Probe::failAt = FailAt::nothing;
        SourceSession::TearDown();
    }

    // A probe bus whose elements feed tracks as listed.
    std::shared_ptr<AUInputBus> MakeProbeBus(const std::vector<bool>& feeds)
    {
        // Kept in the fixture because tests hand the same profile back as the target: with equal
        // channel counts, only the elements' types can differ.
        mProfile = GeneratorProfile(probeGenerator, {2, 2, 2, 2});
        AUConfigurationData data;
        data.setProfile(mProfile->getOutputConfiguration());
        // Each listed element is marked as track or none explicitly, so {true, true, false, false}
        // gives tracks for elements 0 and 1 only.
        for (std::size_t e = 0; e < feeds.size(); ++e)
            data.setTypeOfDataObject(feeds[e] ? AUConfigurationData::kTrack : AUConfigurationData::kNone,
                                     std::int64_t(e), false);
        // Starts nonzero, so the check for 0 passes only if the call really wrote its status.
        korvo::Status status = -1;
        auto bus = AUInputBus::initWithProfile(*mProfile, data, mMaster.get(), &status);
        EXPECT_EQ(status, 0);
        // The bus gets the count from before the increment, so buses made one after another get
        // consecutive positions.
        mSources.positions[bus.get()] = mSources.auBuses++;
        mBuses.push_back(bus);
        return bus;
    }

    // The configuration the bus has now, with the elements' types replaced.
    AUConfigurationData Edited(const AUInputBus& bus, const std::vector<bool>& feeds) const
    {
        // Starts from what the live unit reports instead of the data the bus was built with, so an
        // edit is measured against the present state.
        AUConfigurationData data =
            sourcebus::createDataForBus(bus, *AUChannelConfigurationProfile::initWithAudioUnit(bus.auSource()->GetUnit(), false));
        // Only elements whose type differs are written. Going from {true, true, true, false} to
        // {true, true, false, true} touches elements 2 and 3, and an equal list leaves the data
        // exactly as it was read.
        for (std::size_t e = 0; e < feeds.size(); ++e)
            if (data.typeOfDataObjectForElement(std::int64_t(e), false) !=
                (feeds[e] ? AUConfigurationData::kTrack : AUConfigurationData::kNone))
                data.setTypeOfDataObject(feeds[e] ? AUConfigurationData::kTrack : AUConfigurationData::kNone,
                                         std::int64_t(e), false);
        return data;
    }

    static std::vector<std::uint32_t> Elements(const Bus& bus)
    {
        // The numbers come in track order and are not sorted, so a test can check the column order
        // as well as the set of elements. Every track must be an AUInputTrack, as the cast result
        // is used directly.
        std::vector<std::uint32_t> elements;
        for (const auto& t : bus.tracks())
            elements.push_back(std::dynamic_pointer_cast<AUInputTrack>(t)->element());
        return elements;
    }

    std::shared_ptr<AUSourceProfile> mProfile;
};

TEST_F(SourceBusReconfigurationTest, AnUnchangedConfigurationLeavesTheUnitAlone)
{
    MakeOutput();
    auto bus = MakeProbeBus({true, true, false, false});
    RecordedColumns columns(*bus);
    // Sampled once the bus exists, so whatever building it did to the counters is left out of the
    // comparison.
    const int inits = Probe::initializations, uninits = Probe::uninitializations;

    EXPECT_EQ(sourcebus::processGeneratorConfiguration(*bus, Edited(*bus, {true, true, false, false}), *mProfile, columns),
              0);
    EXPECT_EQ(Probe::initializations, inits);
    EXPECT_EQ(Probe::uninitializations, uninits);
    // The list must be wholly empty: even a request to respan the sources would count as a change.
    EXPECT_TRUE(columns.events.empty());
    EXPECT_EQ(bus->numTracks(), 2);
}

// Element 2 switched from a track to none loses its column and track; element
// 3 switched on gets a new track in a column at the right end; the unit is
// initialised again and every track is heard.
TEST_F(SourceBusReconfigurationTest, SwitchedElementsLoseAndGainTracksAndColumns)
{
    MakeOutput();
    // Elements 0, 1 and 2 feed tracks, so at the start each element's number is also its column.
    auto bus = MakeProbeBus({true, true, true, false});
    RecordedColumns columns(*bus);
    ASSERT_EQ(columns.names.size(), 3u);
    const std::string first = columns.names[0], second = columns.names[1];
    const int inits = Probe::initializations;

    ASSERT_EQ(
        sourcebus::processGeneratorConfiguration(*bus, Edited(*bus, {true, true, false, true}), *mProfile, columns), 0);
    // The removal comes first. Column 2 goes and two are left, so the new track for element 3
    // enters at column 2, the right end. The exact list also shows that no respan was asked for.
    EXPECT_EQ(columns.events, (std::vector<std::string>{"remove 2", "add 2"}));
    EXPECT_EQ(Elements(*bus), (std::vector<std::uint32_t>{0, 1, 3}));
    EXPECT_EQ(columns.names[0], first);
    EXPECT_EQ(columns.names[1], second);
    // One initialisation covers both switches; the unit is not started again for each element.
    EXPECT_EQ(Probe::initializations, inits + 1);

    // Rendering checks the wiring as well as the bookkeeping: a new track that was listed but not
    // connected would leave the sum at 2.
    Start();
    Run();
    EXPECT_FLOAT_EQ(Output(0), 3.0f); // three tracks of 1 on the output
}

TEST_F(SourceBusReconfigurationTest, AFailingStepIsLoggedAndEndsTheReconfiguration)
{
    MakeOutput();
    // Each row starts with two tracks and asks for a third. A count of 2 afterwards means the step
    // ended before the track was added, and 3 means it went through.
    struct Row {
        const char* what;
        FailAt failAt;
        korvo::Status status;
        const char* logged; // empty: nothing
        std::size_t tracksAfter;
    } const rows[] = {
        {"initialise refused", FailAt::initialize, korvo::status::failedInitialization,
         "Initialize returned an error -10875", 2},
        // A refused element format is only logged: the other elements are set
        // and the side counts as reconfigured.
        {"output format refused", FailAt::outputFormat, 0, "Error setting number of output channels (1): -10868", 3},
        {"nothing refused", FailAt::nothing, 0, "", 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh bus for each row, built while nothing is refused, so an earlier row's failure
        // cannot affect the next.
        auto bus = MakeProbeBus({true, true, false, false});
        RecordedColumns columns(*bus);
        // Element 0 asks for one channel where the bus was built with two. That gives the
        // reconfiguration an output format to set, and so something for the probe to refuse.
        auto profile = GeneratorProfile(probeGenerator, {1, 2, 2, 2});
        AUConfigurationData edited = Edited(*bus, {true, true, true, false});
        korvo::core::LogCapture log;
        // Armed only after the bus, the edited data and the log capture are ready, so the captured
        // lines belong to the reconfiguration alone.
        Probe::failAt = row.failAt;
        EXPECT_EQ(sourcebus::processGeneratorConfiguration(*bus, edited, *profile, columns), row.status);
        Probe::failAt = FailAt::nothing;
        // An empty expected text is stricter than a missing message: the capture must then hold no
        // lines at all.
        if (*row.logged)
            EXPECT_TRUE(log.contains(row.logged)) << (log.lines().empty() ? "" : log.lines().front());
        else
            EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(std::size_t(bus->numTracks()), row.tracksAfter);
    }
}

// The General MIDI instrument: two outputs put a "Dry Mix" column on output 1
// first and rename the other "Wet Mix"; back to one output the second column
// goes and the remaining one is "Reverb".
TEST_F(SourceBusReconfigurationTest, GeneralMIDIInstrumentSwitchesBetweenOneAndTwoOutputs)
{
    MakeOutput();
    korvo::Status status = -1;
    auto bus = MidiInputBus::initWithDeviceProfile(
        *InstrumentProfile(korvo::units::GMInstrument::componentDescription, {2}), mMaster.get(), true, &status);
    ASSERT_EQ(status, 0);
    mBuses.push_back(bus);
    ASSERT_EQ(bus->numTracks(), 1);
    RecordedColumns columns(*bus);
    CAAudioUnit unit = bus->synthSource()->GetUnit();
    auto reverb = [&] {
        // 99 is neither of the expected answers, so a read that left the value untouched could not
        // pass as 0 or 1.
        std::uint32_t value = 99, size = sizeof value;
        EXPECT_EQ(unit.GetProperty(property::usesInternalReverb, Scope::global, 0, &value, &size), 0);
        return value;
    };

    auto two = InstrumentProfile(korvo::units::GMInstrument::componentDescription, {2, 2});
    // The same default data goes into both calls, so what differs between the two results comes
    // from the number of outputs in the profile.
    AUConfigurationData unchanged;
    ASSERT_EQ(sourcebus::processInstrumentConfiguration(*bus, unchanged, *two, columns), 0);
    EXPECT_EQ(columns.names, (std::vector<std::string>{"Dry Mix", "Wet Mix"}));
    // The new track for output 1 stands in front, which moves the original track on output 0 from
    // column 0 to column 1.
    EXPECT_EQ(Elements(*bus), (std::vector<std::uint32_t>{1, 0}));
    // The unit's internal reverb is off while it has two outputs and comes back on with one, as
    // the last check shows.
    EXPECT_EQ(reverb(), 0u);

    auto one = InstrumentProfile(korvo::units::GMInstrument::componentDescription, {2});
    ASSERT_EQ(sourcebus::processInstrumentConfiguration(*bus, unchanged, *one, columns), 0);
    EXPECT_EQ(columns.names, (std::vector<std::string>{"Reverb"}));
    // Read from the track itself, because the shown name alone would not prove that the rename
    // reached the model.
    EXPECT_EQ(bus->trackAtIndex(0)->name(), "Reverb");
    EXPECT_EQ(Elements(*bus), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(reverb(), 1u);
}

// --- the bus views that open the sheets -----------------------------------------------

// A sheet of any kind answering what the test sets.
class FakeSheet : public SourceBusEditor {
public:
    // The flag lives in shared storage outside the sheet, so a test can still read it after the
    // sheet has been deleted.
    ~FakeSheet() override
    {
        if (gone)
            *gone = true;
    }
    korvo::ui::Window* window() override { return &window_; }
    void displayDataForView(KRVBusView& view) override { shownFor = &view; }
    std::string userString() const override { return name; }
    korvo::core::Color deviceColor() const override { return color; }
    std::shared_ptr<AUConfigurationData> data() const override { return edited; }
    std::shared_ptr<AUSourceProfile> editedSourceProfile() const override { return profile; }
    std::shared_ptr<AudioDeviceProfile> editedAudioProfile() const override { return audio; }
    void cleanup() override { ++cleanups; }

    // Held by value, so the window goes together with its controller. The controller therefore has
    // to live until the code ending the sheet has finished with the window.
    korvo::ui::Window window_;
    KRVBusView* shownFor = nullptr;
    std::string name;
    korvo::core::Color color = korvo::core::Color::deviceRGB(0.2, 0.4, 0.6);
    // This and the two profiles are null until a test sets them, which it does after opening the
    // sheet and before ending it with OK.
    std::shared_ptr<AUConfigurationData> edited;
    std::shared_ptr<AUSourceProfile> profile;
    std::shared_ptr<AudioDeviceProfile> audio;
    int cleanups = 0;
    std::shared_ptr<bool> gone; // set when the sheet's controller is deleted
};

class SourceBusViewTest : public SourceBusReconfigurationTest {
protected:
    void SetUp() override
    {
        SourceBusReconfigurationTest::SetUp();
        KRVSourceBusViews::registerClasses();
        // The factory notes a plain pointer and gives the ownership away with the returned object.
        // The pointer stays good only as long as the shared sheet is kept.
        SourceBusEditor::setFactory(SourceBusEditor::Kind::generator, [this] {
            auto sheet = std::make_unique<FakeSheet>();
            mSheet = sheet.get();
            return sheet;
        });
        mWindow.setContentSize({900, 600});
        mConsole = new MixerView(korvo::core::Rect{{0, 0}, {900, 600}}, mWindow.contentView());
        mConsole->setSkin(KRVSkin::defaultSkin());
        mWindow.show();
    }
    void TearDown() override
    {
        // The console goes first, while its window and the buses it shows still exist. The sheet
        // is released next, and the session comes last.
        delete mConsole;
        SourceBusEditor::releaseShared(SourceBusEditor::Kind::generator);
        // The factory captures this fixture, so it must not stay installed after the test has
        // ended.
        SourceBusEditor::setFactory(SourceBusEditor::Kind::generator, nullptr);
        SourceBusReconfigurationTest::TearDown();
    }
    // Adds a view for the bus and opens its sheet at once, which fills in mSheet. Returns null if
    // the console made no view of this kind, so callers check both pointers before using them.
    KRVAUBusView* Open(AUInputBus& bus)
    {
        mConsole->addViewWithInputBus(&bus);
        auto* view = dynamic_cast<KRVAUBusView*>(mConsole->viewForBus(&bus));
        if (view)
            view->invokeEditor(view);
        return view;
    }

    korvo::test::ScriptedPresenter mPresenter;
    korvo::ui::Window mWindow;
    MixerView* mConsole = nullptr; // a child of the window
    FakeSheet* mSheet = nullptr;
};

TEST_F(SourceBusViewTest, CancelChangesNothingButStillAnnouncesTheBus)
{
    MakeOutput();
    auto bus = MakeProbeBus({true, true, false, false});
    KRVAUBusView* view = Open(*bus);
    ASSERT_TRUE(view && mSheet);
    EXPECT_EQ(mSheet->shownFor, view);
    EXPECT_EQ(korvo::ui::attachedSheet(mWindow), &mSheet->window_);
    // These edits would leave three tracks instead of two, so a cancel that applied them would
    // show in the counts below.
    mSheet->edited = std::make_shared<AUConfigurationData>(Edited(*bus, {false, true, true, true}));
    mSheet->profile = mProfile;
    // Created after the sheet was opened, so the single expected entry can only come from closing
    // it. The notification carries the bus's first track.
    bustest::NotificationLog log({modelnotification::kTrackNeedsUpdate});
    const int inits = Probe::initializations;

    korvo::ui::endSheet(mSheet->window_, korvo::ui::sheetResponse::cancel);
    EXPECT_EQ(bus->numTracks(), 2);
    EXPECT_EQ(view->numTrackViews(), 2);
    EXPECT_EQ(Probe::initializations, inits);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].object, bus->trackAtIndex(0).get());
    EXPECT_EQ(mSheet->cleanups, 1);
    EXPECT_TRUE(SourceBusEditor::hasShared(SourceBusEditor::Kind::generator)); // kept for the next sheet
}

TEST_F(SourceBusViewTest, OKRebuildsTheColumnsFromTheNewWiring)
{
    MakeOutput();
    auto bus = MakeProbeBus({true, true, true, false});
    KRVAUBusView* view = Open(*bus);
    ASSERT_TRUE(view && mSheet);
    mSheet->edited = std::make_shared<AUConfigurationData>(Edited(*bus, {true, true, false, true}));
    // Names element 0 in the data while the sheet's name field stays empty, so the expected "Left"
    // can come only from the element.
    mSheet->edited->setDataObjectName("Left", 0, false);
    mSheet->profile = mProfile;
    const int changes = mSources.changes;

    korvo::ui::endSheet(mSheet->window_, korvo::ui::sheetResponse::ok);
    EXPECT_EQ(Elements(*bus), (std::vector<std::uint32_t>{0, 1, 3}));
    ASSERT_EQ(view->numTrackViews(), 3);
    // Compares the track pointers, so a column left over from the old wiring or standing in the
    // wrong order is caught even when the count is right.
    for (std::int64_t i = 0; i < 3; ++i)
        EXPECT_EQ(view->trackViewAtIndex(i)->itsTrack(), bus->trackAtIndex(i).get()) << i;
    EXPECT_EQ(bus->trackAtIndex(0)->name(), "Left");
    // Only growth is checked: the session has to hear of the change, however many times it is
    // told.
    EXPECT_GT(mSources.changes, changes);
}

// The sheet's name field showed the first track's name and a name typed there
// was dropped on OK; the elements' names still name their tracks where the
// field was left alone.
TEST_F(SourceBusViewTest, ANameTypedInTheSheetsNameFieldRenamesTheFirstTrack)
{
    MakeOutput();
    auto bus = MakeProbeBus({true, true, false, false});
    const std::string second = bus->trackAtIndex(1)->name().value_or("");
    struct Case {
        const char* field; // "" for the first track's name, left alone
        const char* element0;
        const char* expected;
    };
    // The cases share one bus and build on each other. The first leaves "Lead Synth"; the second
    // shows that name untouched in the field, so the element's "Left" wins; in the third the typed
    // "Pad" beats the element's "Right".
    for (const Case& c : {Case{"Lead Synth", nullptr, "Lead Synth"}, Case{"", "Left", "Left"},
                          Case{"Pad", "Right", "Pad"}}) {
        SCOPED_TRACE(c.expected);
        KRVAUBusView* view = Open(*bus);
        ASSERT_TRUE(view && mSheet);
        // An empty case text stands for a field left alone, so it is filled with the name the
        // first track has at that moment, as the sheet would show it.
        mSheet->name = *c.field ? c.field : bus->trackAtIndex(0)->name().value_or("");
        mSheet->edited = std::make_shared<AUConfigurationData>(Edited(*bus, {true, true, false, false}));
        if (c.element0)
            mSheet->edited->setDataObjectName(c.element0, 0, false);
        mSheet->profile = mProfile;
        korvo::ui::endSheet(mSheet->window_, korvo::ui::sheetResponse::ok);
        ASSERT_EQ(bus->numTracks(), 2);
        EXPECT_EQ(bus->trackAtIndex(0)->name(), c.expected);
        EXPECT_EQ(bus->trackAtIndex(1)->name(), second);
        // Closes the view so that the next case can open a new one. The bus itself stays, held by
        // the test.
        mConsole->removeView(view);
    }
}

// A reconfiguration that fails is reported, and the bus goes with its view.
TEST_F(SourceBusViewTest, AFailedReconfigurationRemovesTheBusAfterTheAlert)
{
    MakeOutput();
    auto bus = MakeProbeBus({true, false, false, false});
    KRVAUBusView* view = Open(*bus);
    ASSERT_TRUE(view && mSheet);
    mSheet->edited = std::make_shared<AUConfigurationData>(Edited(*bus, {true, true, false, false}));
    mSheet->profile = mProfile;
    // Armed only after the view and its sheet are open, so applying the sheet is the first thing
    // that can fail.
    Probe::failAt = FailAt::initialize;
    korvo::core::LogCapture log;

    korvo::ui::endSheet(mSheet->window_, korvo::ui::sheetResponse::ok);
    Probe::failAt = FailAt::nothing;
    EXPECT_TRUE(log.contains("Initialize returned an error -10875"));
    ASSERT_EQ(mPresenter.alerts().size(), 1u);
    EXPECT_EQ(mPresenter.alerts()[0].messageText,
              "An error has occurred reconfiguring the " + mProfile->deviceName().value_or("") +
                  " audio unit: -10875");
    EXPECT_EQ(mPresenter.alerts()[0].informativeText, "The audio unit source and all of its tracks will be removed.");
    EXPECT_EQ(mConsole->viewForBus(bus.get()), nullptr);
    // The test still holds the bus, so it can be asked for its tracks after the view is gone.
    EXPECT_EQ(bus->numTracks(), 0);
}

// The device-input view used to delete its sheet's controller inside the
// sheet's did-end call, while the controller that ended the sheet was still
// on the stack; it goes once that call has returned.
TEST_F(SourceBusViewTest, AudioBusViewReleasesItsSheetControllerAfterTheDidEndCallReturns)
{
    MakeOutput();
    auto profile = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
    // Clears the profile's input tracks first, so the bus ends up with the one track added next,
    // whose index the last check relies on.
    profile->removeTracksForInput(true);
    profile->addTrack(TrackConfiguration::initWithRangeFrom(0, 2), true);
    korvo::Status status = -1;
    auto bus = AudioInputBus::initWithDeviceProfile(*profile, 0, mMaster.get(), &status);
    ASSERT_EQ(status, 0);
    mSources.positions[bus.get()] = mSources.audioBuses++;
    mBuses.push_back(bus);
    auto gone = std::make_shared<bool>(false);
    FakeSheet* sheet = nullptr;
    // This factory captures locals by reference, so it is taken out again at the end of the test,
    // before they go.
    SourceBusEditor::setFactory(SourceBusEditor::Kind::audio, [&] {
        auto made = std::make_unique<FakeSheet>();
        made->gone = gone;
        sheet = made.get();
        return made;
    });
    mConsole->addViewWithInputBus(bus.get());
    auto* view = dynamic_cast<KRVAudioBusView*>(mConsole->viewForBus(bus.get()));
    ASSERT_NE(view, nullptr);

    // Both answers must release the sheet in the same way. OK runs first and sets the name, and
    // the cancel that follows must leave it in place.
    for (const int answer : {korvo::ui::sheetResponse::ok, korvo::ui::sheetResponse::cancel}) {
        SCOPED_TRACE(answer);
        *gone = false;
        view->invokeEditor(view);
        ASSERT_NE(sheet, nullptr);
        ASSERT_EQ(korvo::ui::attachedSheet(mWindow), &sheet->window_);
        sheet->name = "Vocal";
        sheet->audio = profile;
        korvo::ui::endSheet(sheet->window_, answer);
        EXPECT_FALSE(*gone) << "deleted inside its own sheet's end";
        // The shared slot is already empty although the controller still lives: giving it up and
        // deleting it are two separate steps.
        EXPECT_FALSE(SourceBusEditor::hasShared(SourceBusEditor::Kind::audio)); // the next sheet gets a new one
        // The deletion waits in the event queue, so it happens only when events are processed,
        // after the ending call has returned.
        QApplication::processEvents();
        EXPECT_TRUE(*gone);
        // Cleared so that the null check in the next round proves the factory was called again.
        sheet = nullptr;
    }
    EXPECT_EQ(bus->trackAtIndex(0)->name(), "Vocal");
    SourceBusEditor::setFactory(SourceBusEditor::Kind::audio, nullptr);
}

} // namespace
