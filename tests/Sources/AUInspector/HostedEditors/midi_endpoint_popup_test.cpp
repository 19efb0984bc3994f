// The MIDI source pop-up of the instrument and music-effect editors: its items,
// tags, represented objects, enabled states and the item it selects.

#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIEndpointPopup.h"

#include "platform/midi/Midi.h"
#include "platform/ui/PopUpButton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

namespace midi = korvo::midi;
namespace ui = korvo::ui;

// A virtual source of this process under a fresh name; offline once disposed.
class Source {
public:
    explicit Source(const std::string& prefix)
    {
        // The client is made on the first construction and kept for the rest of the process, so
        // sources built by later tests share it.
        static midi::ClientRef client = [] {
            midi::ClientRef c = 0;
            midi::createClient("endpoint popup test", {}, c);
            return c;
        }();
        // The counter outlives the objects, so two sources with the same prefix still get
        // different titles, such as "popup source 1" and "popup source 2". The title checks rely
        // on this.
        static std::atomic<int> counter{0};
        name = prefix + " " + std::to_string(++counter);
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // creation is recorded and the test runs on.
        EXPECT_EQ(midi::createSource(client, name, endpoint), 0);
    }
    ~Source() { midi::disposeEndpoint(endpoint); }
    // The endpoint field keeps its value, so a test can still look the source up after it has
    // gone.
    void goOffline() { midi::disposeEndpoint(endpoint); }
    std::shared_ptr<MidiEndpointProfile> profile() const { return MidiEndpointProfile::initWithEndpoint(endpoint); }

    std::string name;
    MIDIEndpointRef endpoint = 0;
};

// Separators come out as "-", which lets one comparison cover the items, their order and the
// dividers.
std::vector<std::string> Titles(const ui::PopUpButton& popup)
{
    std::vector<std::string> titles;
    for (int i = 0; i < popup.numberOfItems(); ++i)
        titles.push_back(popup.itemAtIndex(i)->isSeparator() ? "-" : popup.itemAtIndex(i)->title());
    return titles;
}

TEST(MIDIEndpointPopup, ItemsAndSelectionFollowTheSourcesTheEndpointAndSelectAny)
{
    Source a("popup source"), b("popup source");
    const MIDIEndpointPopup::Sources none;
    const MIDIEndpointPopup::Sources two = {a.profile(), b.profile()};
    const MIDIEndpointRef unlisted = 0x7fff0001;

    struct Case {
        const char* what;
        const MIDIEndpointPopup::Sources* sources;
        MIDIEndpointRef endpoint;
        bool selectAny;
        int selected;
    };
    // The expected index follows a precedence: a listed endpoint wins even with select-any on (b
    // is the second source, so 4 + 1 = 5), then "Any MIDI Controller" at 2 if select-any is on and
    // there are sources, else "None" at 0.
    const Case cases[] = {
        {"no sources, select-any off", &none, 0, false, 0},
        {"no sources, select-any on: still None", &none, 0, true, 0},
        {"no sources, an endpoint given", &none, a.endpoint, true, 0},
        {"select-any, the second source given", &two, b.endpoint, true, 5},
        {"the first source given", &two, a.endpoint, false, 4},
        {"select-any, an unlisted endpoint", &two, unlisted, true, 2},
        {"no select-any, an unlisted endpoint", &two, unlisted, false, 0},
        {"no endpoint, no select-any", &two, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::PopUpButton popup;
        // The leftover item and the disabled state show that a fill replaces the old contents and
        // enables the pop-up again; on a fresh pop-up neither would be proved.
        popup.addItem("stale item");
        popup.setEnabled(false);
        MIDIEndpointPopup::fillMidiEndpointPopup(popup, *c.sources, c.endpoint, c.selectAny);

        if (c.sources->empty())
            EXPECT_EQ(Titles(popup), (std::vector<std::string>{"None", "-", "Any MIDI Controller"}));
        else
            EXPECT_EQ(Titles(popup), (std::vector<std::string>{"None", "-", "Any MIDI Controller", "-", a.name, b.name}));
        EXPECT_EQ(popup.indexOfSelectedItem(), c.selected);
        EXPECT_TRUE(popup.isEnabled());
        EXPECT_FALSE(popup.menu().autoenablesItems());

        EXPECT_EQ(popup.itemAtIndex(0)->tag(), MIDIEndpointPopup::kNoneItemTag);
        // The literal pins the number itself, so a changed constant fails here although the line
        // above would still pass.
        EXPECT_EQ(popup.itemAtIndex(0)->tag(), 100);
        EXPECT_EQ(MIDIEndpointPopup::profileOfItemAtIndex(popup, 0), nullptr);
        EXPECT_EQ(popup.itemAtIndex(2)->tag(), 110);
        const auto any = MIDIEndpointPopup::profileOfItemAtIndex(popup, 2);
        ASSERT_TRUE(any);
        EXPECT_TRUE(any->isAny());
        // Without sources the pop-up ends at index 2 and this loop does not run. With them, item i
        // stands for source i - 4, so item 5 must carry the endpoint of b.
        for (int i = MIDIEndpointPopup::kFirstSourceIndex; i < popup.numberOfItems(); ++i) {
            const auto profile = MIDIEndpointPopup::profileOfItemAtIndex(popup, i);
            ASSERT_TRUE(profile);
            EXPECT_EQ(profile->endpoint(), (*c.sources)[std::size_t(i - 4)]->endpoint());
            EXPECT_EQ(popup.itemAtIndex(i)->tag(), 0);
            EXPECT_TRUE(popup.itemAtIndex(i)->isEnabled());
        }
    }
}

TEST(MIDIEndpointPopup, AnOfflineSourceIsListedDisabledAndStillSelected)
{
    Source a("popup source"), gone("popup source");
    // The profiles are taken while both sources are still present; only then does one go offline,
    // so the list handed to the fill holds an entry that was valid when made.
    const MIDIEndpointPopup::Sources sources = {a.profile(), gone.profile()};
    gone.goOffline();

    ui::PopUpButton popup;
    MIDIEndpointPopup::fillMidiEndpointPopup(popup, sources, gone.endpoint, false);
    // Three fixed items, a separator and two sources make 6; the check stops the test before items
    // 4 and 5 are read.
    ASSERT_EQ(popup.numberOfItems(), 6);
    EXPECT_TRUE(popup.itemAtIndex(4)->isEnabled());
    EXPECT_FALSE(popup.itemAtIndex(5)->isEnabled());
    EXPECT_EQ(popup.itemAtIndex(5)->title(), gone.name);
    EXPECT_EQ(popup.indexOfSelectedItem(), 5);
    EXPECT_EQ(MIDIEndpointPopup::profileOfSelectedItem(popup)->endpoint(), gone.endpoint);
}

TEST(MIDIEndpointPopup, TheClassLevelFillOffersThePresentSourcesOfTheEngine)
{
    Source a("popup source");
    ui::PopUpButton popup;
    MIDIEndpointPopup::updateMidiEndpointPopup(popup, a.endpoint, true);
    // Other sources of this machine may be listed too; ours is there and chosen.
    const int index = popup.indexOfSelectedItem();
    // "None", "Any" or no selection would give a smaller index, so this ends the test before the
    // item is used. Select-any is on, yet the given endpoint has to win.
    ASSERT_GE(index, MIDIEndpointPopup::kFirstSourceIndex);
    EXPECT_EQ(popup.itemAtIndex(index)->title(), a.name);
    EXPECT_EQ(MIDIEndpointPopup::profileOfSelectedItem(popup)->endpoint(), a.endpoint);
    EXPECT_TRUE(popup.itemAtIndex(3)->isSeparator());
}

} // namespace
