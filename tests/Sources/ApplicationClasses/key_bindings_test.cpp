// Keyboard shortcuts and the command table: lookup by key and mask, moving a
// shortcut, labels, groups, and the table read from and written back to its
// property list.

#include "Sources/ApplicationClasses/CommandBinding.h"
#include "Sources/ApplicationClasses/KeyMapping.h"

#include "platform/core/Log.h"
#include "platform/core/PropertyList.h"
#include "platform/ui/Events.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <unistd.h>

namespace korvo::shell {
namespace {

namespace fs = std::filesystem;
using ui::modifier::command;
using ui::modifier::control;
using ui::modifier::option;
using ui::modifier::shift;

// An entry with only the name and the three shortcut keys. It carries no command id, action or
// target, so it serves the tests that look a binding up by key, not those that go by command
// number. The caller owns the result.
std::unique_ptr<CommandBinding> binding(const char* name, std::uint16_t key, std::uint32_t mask, std::int32_t group = 0)
{
    auto entry = core::MutableDictionary::create();
    entry->set("command name", core::String::create(name));
    entry->set("key code", core::Number::fromSInt32(key));
    entry->set("modifiers", core::Number::fromUInt32(mask));
    entry->set("key group", core::Number::fromSInt32(group));
    return std::make_unique<CommandBinding>(*entry);
}

// A key index together with the bindings it points to. The index is handed raw pointers, so the
// bindings are kept alive in `owned` beside it.
struct Index {
    KeyMappingManager keys;
    std::vector<std::unique_ptr<CommandBinding>> owned;
    // The returned pointer stays good while the Index lives: when the vector grows it moves the
    // unique_ptrs, not the bindings they hold. The order of the calls matters, because bindings on
    // one key are tried in the order they were added.
    CommandBinding* add(const char* name, std::uint16_t key, std::uint32_t mask, std::int32_t group = 0)
    {
        owned.push_back(binding(name, key, mask, group));
        // The mapping is dereferenced without a check, which holds because binding() writes a key
        // code into each entry it makes.
        keys.addMapping(*owned.back()->keyMapping(), owned.back().get());
        return owned.back().get();
    }
};

// For a binding with modifiers the rows amount to a subset test: each modifier in its mask must be
// down, and further ones are ignored. A mask of 0 needs its own rule, since zero bits are a subset
// of whatever is pressed and "space" would otherwise answer shift with key 49 too.
TEST(KeyBindings, LookupByKeyAndMask)
{
    Index ix;
    CommandBinding* one = ix.add("one", 18, command);
    CommandBinding* space = ix.add("space", 49, 0);
    // Key code 0 is a real key (the letter A), so a lookup must not take it for "no key". "first"
    // needs command and "second" needs command with option; pressing both fits both, and "first"
    // answers because it was added earlier.
    CommandBinding* first = ix.add("first", 0, command);
    ix.add("second", 0, command | option);

    struct Case {
        std::uint16_t key;
        std::uint32_t flags;
        CommandBinding* want;
    } cases[] = {
        {18, command, one},
        {18, command | shift, one},            // extra modifiers still answer
        {18, 0, nullptr},                      // a bare key does not
        {18, command | 0x0100, one},           // device-dependent low bits do not count
        {49, 0, space},
        {49, 0x0100, space},
        {49, shift, nullptr},                  // a binding without modifiers wants none
        {0, command | option, first},          // the first in the list that fits wins
        {0, option, nullptr},
        {7, command, nullptr},                 // no list for the key
    };
    for (const Case& c : cases)
        EXPECT_EQ(ix.keys.bindingForKey(c.key, c.flags), c.want) << c.key << " " << std::hex << c.flags;
}

TEST(KeyBindings, SetMappingMovesToTheEndOfTheNewKey)
{
    Index ix;
    CommandBinding* moved = ix.add("moved", 18, command);
    CommandBinding* there = ix.add("there", 19, command);
    // The list of key 18 loses the binding, and the list of key 19 becomes there, moved.
    ix.keys.setMapping(19, command, moved);
    EXPECT_EQ(ix.keys.bindingForKey(18, command), nullptr);
    EXPECT_EQ(ix.keys.bindingForKey(19, command), there); // it stands last
    EXPECT_EQ(moved->keyMapping()->keyCode(), 19);
    EXPECT_EQ(ix.keys.numCommandsInGroup(0), 2u);        // the group list holds it once
    // Key and mask are the ones it already has, yet the call is not a no-op: the binding is taken
    // out and appended again, so the list turns from there, moved into moved, there.
    ix.keys.setMapping(19, command, there);              // moving within one key
    EXPECT_EQ(ix.keys.bindingForKey(19, command), moved);
}

TEST(KeyBindings, GroupsAndSystemShortcuts)
{
    Index ix;
    CommandBinding* a = ix.add("a", 1, command, 10);
    ix.add("b", 2, command, 0);
    ix.keys.addMapping(*a->keyMapping(), a); // held twice by key, once by group
    EXPECT_EQ(ix.keys.numGroups(), 2u);
    // Groups are indexed by ascending number, not in the order they were added: "a" brought in
    // group 10 first, yet index 0 is group 0.
    EXPECT_EQ(ix.keys.groupAtIndex(0), 0);
    EXPECT_EQ(ix.keys.groupAtIndex(1), 10);
    EXPECT_EQ(ix.keys.numCommandsInGroup(10), 1u);
    EXPECT_EQ(ix.keys.bindingAtIndex(0, 10), a);
    EXPECT_EQ(ix.keys.numCommandsInGroup(5), 0u);
    EXPECT_EQ(ix.keys.bindingAtIndex(0, 5), nullptr);
    EXPECT_EQ(KeyMappingManager::nameForGroup(0), "Window Navigation");
    EXPECT_EQ(KeyMappingManager::nameForGroup(1), "Engine Settings");
    EXPECT_EQ(KeyMappingManager::nameForGroup(10), "Control Surface");
    EXPECT_EQ(KeyMappingManager::nameForGroup(5), std::nullopt);

    // Until a list of system shortcuts is set, no key conflicts, whatever the mask.
    for (std::uint32_t m : {0u, command, command | shift | option | control})
        EXPECT_FALSE(ix.keys.doesBindingConflictWithSystemHotKeys(12, m));
    // command-shift-Q in the event-record form (bits 8 and 9); one disabled.
    ix.keys.setSystemHotKeys({{12, (1u << 8) | (1u << 9), true}, {13, 1u << 8, false}});
    // Bits 8 and 9 of the event record stand for command and shift and have to be translated
    // before comparing. The comparison is exact, unlike bindingForKey: command alone lacks shift,
    // and an added option is one too many, so neither conflicts. Key 13 matches in key and mask
    // but its entry is disabled.
    EXPECT_TRUE(ix.keys.doesBindingConflictWithSystemHotKeys(12, command | shift));
    EXPECT_FALSE(ix.keys.doesBindingConflictWithSystemHotKeys(12, command));
    EXPECT_FALSE(ix.keys.doesBindingConflictWithSystemHotKeys(12, command | shift | option));
    EXPECT_FALSE(ix.keys.doesBindingConflictWithSystemHotKeys(13, command));
}

// Modifiers are written in the fixed order Meta, Ctrl, Alt, Shift, however the mask was put
// together. The command flag reads as Ctrl and the control flag as Meta, so control with key 109
// gives Meta+F10. A key without a label shows as "?" here, while unicodeStringForKeyCode returns
// nullopt for it, as code 10 shows in both checks.
TEST(KeyBindings, KeyStrings)
{
    struct Case {
        std::uint16_t key;
        std::uint32_t mask;
        std::u16string text;
    } cases[] = {
        {0, command | shift, u"Ctrl+Shift+A"},
        {0, shift | control | option | command, u"Meta+Ctrl+Alt+Shift+A"},
        {10, 0, u"?"},
        {10, command, u"Ctrl+?"},
        {18, 0, u"1"},
        {83, 0, u"Num+1"},
        {42, 0, u"\\"},
        {49, option, u"Alt+Space"},
        {53, 0, u"Esc"},
        {36, 0, u"Return"},
        {122, 0, u"F1"},
        {109, control, u"Meta+F10"},
        {127, 0, u"?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyMapping::keyStringForCode(c.key, c.mask), c.text) << c.key;
    // Every code without a label, as the table lists them.
    for (int code : {10, 52, 54, 64, 66, 68, 70, 72, 74, 77, 79, 80, 90, 93, 95, 102, 104, 108, 110, 112, 200})
        EXPECT_EQ(KeyMapping::unicodeStringForKeyCode(std::uint16_t(code)), std::nullopt) << code;
}

// ---------------------------------------------------------------------------

struct TempDir {
    // The process id and the test name go into the folder name, so tests running side by side in
    // separate processes do not share one. The name comes from the running test, so a TempDir has
    // to be made inside a test body.
    fs::path path;
    TempDir()
    {
        path = fs::temp_directory_path() / ("korvo-keys-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed never reached the destructor, and process ids come round again;
        // clearing first guarantees an empty folder.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// A full entry as the table file holds it. Leaving out `key` or `param` leaves out their
// dictionary keys altogether instead of writing a zero, which is a valid key code.
core::Ref<core::Dictionary> entry(std::uint32_t id, const char* name, std::optional<std::uint16_t> key = {},
                                  std::optional<std::int64_t> param = {})
{
    auto e = core::MutableDictionary::create();
    e->set("command name", core::String::create(name));
    e->set("description", core::String::create(std::string(name) + " text"));
    e->set("command id", core::Number::fromUInt32(id));
    e->set("action id", core::Number::fromUInt32(5));
    e->set("binding object", core::Number::fromSInt32(1));
    e->set("target type", core::Number::fromSInt32(2));
    e->set("action", core::String::create("doIt:"));
    // The three shortcut keys are written together or not at all. The mask is fixed to command, so
    // tests look these entries up with command.
    if (key) {
        e->set("key code", core::Number::fromSInt32(*key));
        e->set("modifiers", core::Number::fromUInt32(command));
        e->set("key group", core::Number::fromSInt32(1));
    }
    if (param)
        e->set("param", core::Number::fromSInt64(*param));
    return e;
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the
// calling test goes on.
void writeTable(const fs::path& path, std::vector<core::Ref<core::Dictionary>> entries)
{
    auto list = core::MutableArray::create();
    for (auto& e : entries)
        list->append(e);
    auto root = core::MutableDictionary::create();
    root->set(kBindingsRootKey, list);
    ASSERT_TRUE(core::writePropertyListFile(path, *root));
}

TEST(CommandTable, ShippedTableHasEveryEntryWellFormed)
{
    const fs::path shipped = fs::path(KORVO_SOURCE_DIR) / "resources" / kBindingsFileName;
    KeyMappingManager keys;
    CommandTable table;
    table.load(shipped, {}, keys);
    ASSERT_FALSE(table.empty());
    std::set<std::uint32_t> ids;
    for (const auto& b : table.entries()) {
        EXPECT_FALSE(b->commandName().empty());
        EXPECT_FALSE(b->selectorString().empty()) << b->commandName();
        // 32768 is 2 to the 15th, so shipped numbers also fit a signed 16-bit integer. The table
        // itself takes higher ones, as 40000 does in the write-back test.
        EXPECT_LT(b->commandNumber(), 32768u);
        EXPECT_TRUE(ids.insert(b->commandNumber()).second) << "repeated id " << b->commandNumber();
        EXPECT_GE(b->targetID(), 0);
        EXPECT_LE(b->targetID(), 2);
        if (b->hasKeyMapping()) {
            const KeyMapping& m = *b->keyMapping();
            EXPECT_TRUE(KeyMappingManager::nameForGroup(m.group())) << b->commandName();
            EXPECT_TRUE(KeyMapping::unicodeStringForKeyCode(m.keyCode())) << b->commandName();
            // This asks for the entry itself, not just for some answer. Were command listed before
            // command with shift on the same key, the first would answer for both and the second
            // could never be reached; the check fails on such a pair.
            EXPECT_EQ(keys.bindingForKey(m.keyCode(), m.modifierFlags()), b.get()) << b->commandName();
        }
    }
    for (std::int32_t g : {0, 1, 10})
        EXPECT_GT(keys.numCommandsInGroup(g), 0u) << g;
}

TEST(CommandTable, EntryRoundTripsThroughItsDictionary)
{
    // The four shapes an entry can have: no shortcut and no param, either one, and both, with a
    // negative param among them. Whole dictionaries are compared, so a key written for an absent
    // value fails just as a dropped one does.
    for (auto e : {entry(7, "plain"), entry(8, "keyed", std::uint16_t(18)), entry(9, "param", {}, 3),
                   entry(10, "both", std::uint16_t(19), -2)}) {
        CommandBinding b(*e);
        EXPECT_TRUE(core::equal(*b.dictionaryValue(), *e)) << core::writeXmlPropertyList(*b.dictionaryValue());
    }
    // A binding made from arguments instead of a dictionary still writes a description, as an
    // empty string, but no key code, since it has no shortcut.
    CommandBinding made("Made", 2, std::int16_t(4), "doIt:", 6);
    auto d = made.dictionaryValue();
    EXPECT_EQ(d->get<core::String>("description")->utf8(), "");
    EXPECT_EQ(d->get<core::Number>("param")->sint64(), 6);
    EXPECT_EQ(d->get("key code"), nullptr);
}

TEST(CommandTable, WriteBackKeepsRepeatedAndHighNumbers)
{
    TempDir dir;
    const fs::path shipped = dir.path / "shipped.xml";
    // The "config" folder does not exist yet. The first load therefore falls back to the shipped
    // table, and saving has to create the folder.
    const fs::path user = dir.path / "config" / kBindingsFileName;
    writeTable(shipped, {entry(5, "early", std::uint16_t(18)), entry(40000, "high", std::uint16_t(20)),
                         entry(5, "late", std::uint16_t(19)), entry(6, "other")});

    KeyMappingManager keys;
    CommandTable table;
    table.load(shipped, user, keys);
    ASSERT_EQ(table.entries().size(), 4u);
    EXPECT_EQ(table.bindingForCommand(5)->commandName(), "late");      // the later entry answers
    EXPECT_EQ(table.bindingForCommand(40000)->commandName(), "high");  // found by its full number
    // 40000 - 65536 is -25536, which is what 40000 becomes when cut to a signed 16-bit integer.
    // Nothing may be found under it.
    EXPECT_EQ(table.bindingForCommand(40000 - 65536), nullptr);
    EXPECT_EQ(keys.bindingForKey(18, command)->commandName(), "early"); // both shortcuts indexed
    EXPECT_EQ(keys.bindingForKey(19, command)->commandName(), "late");

    // "early" is fetched by its shortcut because number 5 answers with "late". The index changes
    // the binding's own mapping, which is how the edit reaches the file when the table is saved.
    keys.setMapping(21, command | shift, keys.bindingForKey(18, command));
    ASSERT_TRUE(table.updateDataFile());
    EXPECT_TRUE(fs::exists(user));

    // The user's copy now comes first, holds every entry in file order with
    // the edited shortcut, and the shipped table is untouched.
    KeyMappingManager again;
    CommandTable reread;
    reread.load(shipped, user, again);
    // Four entries, not eight: a readable user copy replaces the shipped table and is not merged
    // with it.
    ASSERT_EQ(reread.entries().size(), 4u);
    const char* names[] = {"early", "high", "late", "other"};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(reread.entries()[i]->commandName(), names[i]);
    EXPECT_EQ(reread.entries()[1]->commandNumber(), 40000u);
    EXPECT_EQ(again.bindingForKey(21, command | shift)->commandName(), "early");
    EXPECT_EQ(again.bindingForKey(18, command), nullptr);

    KeyMappingManager fresh;
    CommandTable original;
    original.load(shipped, {}, fresh);
    EXPECT_EQ(fresh.bindingForKey(18, command)->commandName(), "early");
}

TEST(CommandTable, MissingEmptyOrUnwritableTables)
{
    TempDir dir;
    {
        KeyMappingManager keys;
        CommandTable table;
        table.load(dir.path / "none.xml", {}, keys);
        EXPECT_TRUE(table.empty());
        EXPECT_EQ(table.bindingForCommand(1), nullptr);
    }
    {
        const fs::path empty = dir.path / "empty.xml";
        writeTable(empty, {});
        KeyMappingManager keys;
        CommandTable table;
        table.load(empty, {}, keys);
        EXPECT_TRUE(table.empty());
    }
    const fs::path good = dir.path / "good.xml";
    writeTable(good, {entry(3, "three")});
    {
        const fs::path broken = dir.path / "broken.xml";
        // The temporary stream closes at the end of this statement, so the cut-off text is on disk
        // before the load reads it.
        std::ofstream(broken) << "<plist><dict><key>ROZ";
        KeyMappingManager keys;
        CommandTable table;
        table.load(good, broken, keys); // an unreadable user copy falls back to the shipped one
        EXPECT_NE(table.bindingForCommand(3), nullptr);
        // It was written over by the next change, and the user's mappings in
        // it were lost: it is set aside first.
        ASSERT_TRUE(table.updateDataFile());
        std::ifstream aside(dir.path / "broken.xml.unreadable");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), "<plist><dict><key>ROZ");
        KeyMappingManager again;
        CommandTable reread;
        // With no shipped path, command 3 can only come from broken.xml, which proves that the
        // save rewrote it as a readable table.
        reread.load({}, broken, again);
        EXPECT_NE(reread.bindingForCommand(3), nullptr);
        // The file read well this time, so a second save replaces it directly and sets no further
        // copy aside.
        ASSERT_TRUE(reread.updateDataFile());
        EXPECT_FALSE(fs::exists(dir.path / "broken.xml.unreadable-2"));
    }

    // A write into a path whose folder is a file fails with the log line.
    std::ofstream(dir.path / "file") << "x";
    KeyMappingManager keys;
    CommandTable table;
    table.load(good, dir.path / "file" / "Binding Data.xml", keys);
    // Capturing starts after the load, so the line looked for below comes from the save.
    core::LogCapture log;
    EXPECT_FALSE(table.updateDataFile());
    EXPECT_TRUE(log.contains("Could not write key mappings to: "));
    // A failed save leaves the entries in memory usable.
    EXPECT_NE(table.bindingForCommand(3), nullptr);
}

} // namespace
} // namespace korvo::shell
