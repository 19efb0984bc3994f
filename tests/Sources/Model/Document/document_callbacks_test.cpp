// The engine-event and MIDI-action callbacks of a document: overload
// notifications at most once in 2 s over all documents (manual clock), action
// codes folded into the windows' numbering, and window work started on the
// MIDI thread done on the main thread.

#include "support/InputBusTestSupport.h"

#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/DocumentCallbacks.h"
#include "Sources/Model/Document/DocumentServices.h"
#include "Sources/Model/Document/DocumentWindowController.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "engine/CAESession.h"
#include "platform/app/RunLoop.h"
#include "platform/core/Log.h"

#include <thread>

namespace {

using namespace std::chrono_literals;
using bustest::NotificationLog;

// One call received by the recording window. The action stays 0 for calls that carry none, and the
// thread tells where the call ran.
struct RecordedCall {
    std::string what;
    std::uint32_t action = 0;
    std::thread::id thread;
};

// Implements both window interfaces in one object, so that control updates and transport updates
// end up in a single list in the order they came. The list has no lock: tests join the MIDI thread
// before they read it.
class RecordingWindow : public DocumentWindowController, public TransportWindowController {
public:
    void updateControlMappedToAction(std::uint32_t action, CAEffectStripBase*, std::uint32_t) override
    {
        calls.push_back({"update", action, std::this_thread::get_id()});
    }
    void updateClockTempo() override { calls.push_back({"tempo", 0, std::this_thread::get_id()}); }
    void updateClockStopStart() override { calls.push_back({"startstop", 0, std::this_thread::get_id()}); }
    void updateClockReset() override { calls.push_back({"reset", 0, std::this_thread::get_id()}); }
    void updateTapTempo() override { calls.push_back({"tap", 0, std::this_thread::get_id()}); }
    std::vector<RecordedCall> calls;
};

// Installs itself as the document services for its lifetime and puts the previous ones back when
// destroyed, so instances must be nested. It does not own the window it hands out.
class TransportServices : public DocumentServices {
public:
    explicit TransportServices(TransportWindowController* window) : window_(window)
    {
        previous_ = DocumentServices::install(this);
    }
    ~TransportServices() override { DocumentServices::install(previous_); }
    TransportWindowController* transportWindowForDocument(TrackDocument&) override
    {
        // Kept to check that the window itself is also looked up on the main thread, not just
        // updated there.
        requests.push_back(std::this_thread::get_id());
        return window_;
    }
    std::vector<std::thread::id> requests;

private:
    TransportWindowController* window_;
    DocumentServices* previous_ = nullptr;
};

class DocumentCallbackTest : public sourcetest::SourceSession {
protected:
    void SetUp() override
    {
        // The base class has to run first, because the next line uses the device it sets up.
        SourceSession::SetUp();
        mManager.setOutputProfile(AudioDeviceProfile::initWithAudioUnitID(mDevice->id()));
        // The time of the last overload is shared by all documents, so it is reset before and
        // after each test. Otherwise an earlier test could silence the first overload of the next.
        ResetOverloadTimeForTesting();
        SetOverloadClockForTesting([this] { return mNow; });
    }
    void TearDown() override
    {
        // The installed clock captures this fixture, so it has to go before the fixture does.
        SetOverloadClockForTesting(nullptr);
        ResetOverloadTimeForTesting();
        SourceSession::TearDown();
    }
    // Calls the listener directly with an overload event, so no real overload is needed and the
    // moment is decided by the manual clock alone.
    static void Overload(TrackDocument& document)
    {
        DocumentAUEventListenerProc(&document, &document,
                                    korvo::au::UnitEvent::propertyChange(nullptr, 0x6F766572, korvo::au::Scope::output, 0),
                                    0, 0);
    }

    AppDeviceManager mManager;
    // The manual clock in seconds, which tests move forward by hand.
    double mNow = 100.0;
};

TEST_F(DocumentCallbackTest, OverloadsAreAnnouncedAndLoggedWithTheirCountAtMostOnceInTwoSecondsOverAllDocuments)
{
    auto first = TrackDocument::init(mManager);
    auto second = TrackDocument::init(mManager);
    ASSERT_TRUE(first && second);
    NotificationLog log({kAudioOverloadNotification});
    std::vector<std::string> lines;
    // Lines are collected by reference, so the old sink is put back before the first ASSERT can
    // leave the function.
    auto previous = korvo::core::setLogSink([&](std::string_view text) { lines.emplace_back(text); });

    Overload(*first); // t = 0: the first of the run, without log line
    mNow += 1.5;
    Overload(*second); // 1.5 s later, from the other document: nothing
    mNow += 1.0;
    Overload(*first); // 2.5 s after the first: announced and logged with the count
    mNow += 3.0;
    Overload(*second); // alone in its 3 s: announced, logged without a count
    korvo::core::setLogSink(previous);

    ASSERT_EQ(log.entries().size(), 3u);
    EXPECT_EQ(log.entries()[0].object, first.get());
    EXPECT_EQ(log.entries()[1].object, first.get());
    EXPECT_EQ(log.entries()[2].object, second.get());
    // The overload at 1.5 s was not announced but was counted: with the one at 2.5 s that makes 2
    // since the announcement at 0. The last one came 3 s later with none in between, so its line
    // has no count.
    EXPECT_EQ(lines, (std::vector<std::string>{"Audio Overload occurred (2 times in 2.5 s)", "Audio Overload occurred"}));

    // The running state is announced every time.
    NotificationLog state({kEngineStateChangeNotification});
    DocumentAUEventListenerProc(first.get(), first.get(),
                                korvo::au::UnitEvent::propertyChange(nullptr, 2001, korvo::au::Scope::output, 0), 0, 0);
    EXPECT_EQ(state.entries().size(), 1u);
}

TEST_F(DocumentCallbackTest, ActionsFromTheMIDIThreadReachTheWindowsFoldedOnTheMainThread)
{
    struct Case {
        std::uint32_t action;
        const char* what; // nothing when the action does nothing
        std::uint32_t folded;
    };
    // Several codes share one control: 3 joins 5, 4 joins 6, and 1000 and 10000 both become 8. The
    // plain code 8 is a tempo action and never reaches the control update, so the folded 8 stays
    // unambiguous. The codes 0 and 13 lie just outside the handled ones.
    const std::vector<Case> cases = {
        {1, "update", 1},     {3, "update", 5},     {5, "update", 5},  {4, "update", 6},  {6, "update", 6},
        {7, "update", 7},     {1000, "update", 8},  {10000, "update", 8}, {8, "tempo", 0}, {9, "startstop", 0},
        {10, "startstop", 0}, {11, "reset", 0},     {12, "tap", 0},    {0, nullptr, 0},   {13, nullptr, 0},
    };
    // The window and the services are declared before the document, so they are destroyed after it
    // and stay valid for as long as it can call them.
    RecordingWindow window;
    TransportServices services(&window);
    auto document = TrackDocument::init(mManager);
    ASSERT_TRUE(document);
    document->addWindowController(&window);
    CAESession* session = document->firstMasterBus()->getSession();
    // Creating the document has already connected it to its session, with the document itself as
    // the context of the callback.
    ASSERT_EQ(session->GetMIDIActionCallback(), &DocumentMIDIActionCallback);
    ASSERT_EQ(session->GetMIDIActionRefCon(), document.get());
    korvo::app::runFor(1ms); // the queued running-state update
    const auto mainThread = std::this_thread::get_id();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        window.calls.clear();
        // Called through the session's own pointer, as the engine would do it. Joining the thread
        // makes sure that the callback has returned, so the check that follows cannot race with
        // it.
        std::thread midi([&] { session->GetMIDIActionCallback()(document.get(), session, nullptr, c.action, 0); });
        midi.join();
        EXPECT_TRUE(window.calls.empty()); // nothing ran on the MIDI thread
        // Gives the main run loop a turn, in which the queued work is carried out.
        korvo::app::runFor(1ms);
        if (!c.what) {
            EXPECT_TRUE(window.calls.empty());
            continue;
        }
        ASSERT_EQ(window.calls.size(), 1u);
        EXPECT_EQ(window.calls[0].what, c.what);
        EXPECT_EQ(window.calls[0].action, c.folded);
        EXPECT_EQ(window.calls[0].thread, mainThread);
    }
    for (const auto id : services.requests)
        EXPECT_EQ(id, mainThread);

    // A call queued for a document that closes before its turn is dropped.
    window.calls.clear();
    // Joined while the document still exists, so the callback gets a valid pointer and only the
    // queued part outlives the document.
    std::thread midi([&] { DocumentMIDIActionCallback(document.get(), session, nullptr, 1, 0); });
    midi.join();
    // The window is taken out before the document goes, so a late call could only arrive through
    // the queue or the services, which still return this window.
    document->removeWindowController(&window);
    document.reset();
    korvo::app::runFor(1ms);
    EXPECT_TRUE(window.calls.empty());
}

TEST_F(DocumentCallbackTest, TheStatusAnimationMovesOnlyWhileRunning)
{
    auto document = TrackDocument::init(mManager);
    ASSERT_TRUE(document);
    // 8 is the icon at rest; updating the status without a running engine keeps it.
    EXPECT_EQ(document->waveIconIndex(), 8);
    document->updateStatus();
    EXPECT_EQ(document->waveIconIndex(), 8);
    document->startSession();
    // Called by hand so that the document takes up the running state now, without waiting for the
    // run loop.
    document->handleEngineStateUpdate();
    std::vector<std::int64_t> frames;
    // Nine steps show the whole cycle. Each frame is one more than the last, modulo 8: the resting
    // 8 leads to 1, 7 leads to 0, and 8 does not come back while running.
    for (int i = 0; i < 9; ++i) {
        document->updateStatus();
        frames.push_back(document->waveIconIndex());
    }
    EXPECT_EQ(frames, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 0, 1}));
    document->stopSession();
}

} // namespace
