/*
 * Checks the trees of preset, strip and MIDI thru files in the user, local and network domains,
 * from scanning and preparing folders to saving, reading and naming nodes. The fixture points
 * three environment variables at fresh folders, which must happen before a test constructs a file
 * object, because construction scans the domains. A test then either puts files on disk and looks
 * at the resulting tree, or saves through a folder node and compares both the tree and the disk.
 * Through the calls tested here, -50 stands for an unusable argument or name, -1 for unacceptable
 * content and -43 for a file that is gone.
 */
#include "engine/utility/CAFileHandling.h"
#include "support/CAAudioUnitTestUnits.h"

#include "platform/core/PropertyList.h"
#include "platform/midi/ThruParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using korvo::fourcc;
using korvo::core::Data;
using korvo::core::Dictionary;
using korvo::core::MutableDictionary;
using korvo::core::Number;
using korvo::core::Ref;
using korvo::core::String;
using korvo::core::Value;
using korvo::core::valueCast;

namespace {

const korvo::au::ComponentDescription kFuzz{fourcc("aufx"), fourcc("fhfz"), cautl::kManufacturer};
const korvo::au::ComponentDescription kEvil{fourcc("aufx"), fourcc("fhev"), cautl::kManufacturer};

// Registers before the lookup, because the folder names come from the registered name. Calling it
// several times in one test is fine.
CAComponent fuzzComponent()
{
    cautl::RegisterTestUnit(kFuzz, "Acme: Fuzz Box");
    return CAComponent(kFuzz.type, kFuzz.subType, kFuzz.manufacturer);
}

Ref<String> str(std::string_view s)
{
    return String::create(s);
}

void writeText(const fs::path& path, std::string_view text)
{
    // An ofstream does not create missing folders, so they are made first. The temporary stream
    // closes at the end of its statement, which puts the text on disk before the next scan.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

void writePlist(const fs::path& path, const Value& v)
{
    fs::create_directories(path.parent_path());
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_TRUE(korvo::core::writePropertyListFile(path, v));
}

// The last path components of a node's children, sorted.
std::vector<std::string> childNames(const CAFileTree* node)
{
    std::vector<std::string> names;
    for (const CAFileTreeRef& c : node->Children())
        names.push_back(c->URL().filename().string());
    // Sorting makes the result independent of scan order. It goes by byte value, so "Live" comes
    // before "a.AUSTRIP".
    std::sort(names.begin(), names.end());
    return names;
}

// The node must not be null. The result is a borrowed pointer into the tree, or null when no child
// has that name, so it must not be kept across a rescan.
const CAFileTree* child(const CAFileTree* node, std::string_view name)
{
    for (const CAFileTreeRef& c : node->Children())
        if (c->URL().filename() == name)
            return c.get();
    return nullptr;
}

// Every regular file below a folder, relative to it, sorted.
std::vector<std::string> filesBelow(const fs::path& root)
{
    std::vector<std::string> files;
    // Folders are not listed, so an empty result means that no file was written, even if folders
    // were created.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files.push_back(fs::relative(e.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

Ref<MutableDictionary> presetFor(const korvo::au::ComponentDescription& d, std::string_view name)
{
    Ref<MutableDictionary> p = MutableDictionary::create();
    // The codes are unsigned, but the property list stores signed 32-bit numbers; the cast keeps
    // the bits.
    p->set("type", Number::fromSInt32(std::int32_t(d.type)));
    p->set("subtype", Number::fromSInt32(std::int32_t(d.subType)));
    p->set("manufacturer", Number::fromSInt32(std::int32_t(d.manufacturer)));
    p->set("name", str(name));
    p->set("data", Data::create("\x01\x02", 2));
    return p;
}

// Holds just the two keys a strip file needs, so removing either makes it invalid.
Ref<MutableDictionary> stripNamed(std::string_view name)
{
    Ref<MutableDictionary> s = MutableDictionary::create();
    s->set("name", str(name));
    s->set("strips", korvo::core::Array::create({str("insert")}));
    return s;
}

// Cutting bytes off the end leaves the counts inside the record unchanged, so thruRecord(2, 1, 1)
// announces two transforms and one map but is one byte too short for them. dropBytes must not
// exceed the record size, as the subtraction is unsigned.
Ref<Data> thruRecord(std::size_t transforms, std::size_t maps, std::size_t dropBytes = 0)
{
    korvo::midi::ThruParamsBuffer record(transforms, maps);
    auto bytes = record.bytes();
    return Data::create(bytes.data(), bytes.size() - dropBytes);
}

// Each test gets its own three domain roots below the private test folder.
class FileHandlingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name is part of the path, so tests do not see each other's files.
        // KORVO_TEST_TMPDIR has to be set, since a path cannot be built from a null pointer.
        root = fs::path(std::getenv("KORVO_TEST_TMPDIR")) / "file-handling" / info->name();
        // Leftovers of an earlier run would upset the exact file lists that tests compare.
        fs::remove_all(root);
        user = root / "user";
        local = root / "local";
        network = root / "network";
        for (const fs::path& p : {user, local, network})
            fs::create_directories(p);
        setVar("KORVO_USER_AUDIO_DIR", user);
        setVar("KORVO_LOCAL_AUDIO_DIR", local);
        setVar("KORVO_NETWORK_AUDIO_DIR", network);
    }
    void TearDown() override
    {
        // A variable that was not set before is removed again rather than left as an empty string,
        // which getenv would report as set.
        for (const auto& [name, old] : saved) {
            if (old)
                setenv(name.c_str(), old->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void setVar(const char* name, const fs::path& value)
    {
        const char* old = std::getenv(name);
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid afterwards.
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }

    fs::path root, user, local, network;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

} // namespace

TEST_F(FileHandlingTest, PresetTreesOnlyWhereTheUnitFolderExists)
{
    // The layout is domain, "Presets", manufacturer, unit; a domain has a tree only if the whole
    // path exists.
    const fs::path unitFolder = user / "Presets" / "Acme" / "Fuzz Box";
    // The upper-case extension is deliberate: it has to match as well, while "Bright.plist" must
    // be left out.
    writePlist(unitFolder / "Bright.AUPRESET", *presetFor(kFuzz, "Bright"));
    writeText(unitFolder / "Bright.plist", "x");
    // The content is no property list, yet the file is listed below: scanning goes by the name and
    // does not check what is inside.
    writeText(unitFolder / "Dark.aupreset", "x");
    fs::create_directories(local / "Presets" / "Acme");    // manufacturer without the unit
    fs::create_directories(network / "Presets" / "Other"); // another manufacturer only

    CAAUPresetFile presets(fuzzComponent(), true);
    EXPECT_EQ(presets.ManufacturerFolderName(), "Acme");
    EXPECT_EQ(presets.UnitFolderName(), "Fuzz Box");
    ASSERT_TRUE(presets.GetUserTree());
    EXPECT_EQ(presets.GetLocalTree(), nullptr);
    EXPECT_EQ(presets.GetNetworkTree(), nullptr);
    const CAFileTree* tree = presets.GetUserTree().get();
    EXPECT_EQ(tree->URL(), unitFolder);
    EXPECT_TRUE(CAFileHandling::IsDirectoryNode(tree));
    EXPECT_EQ(childNames(tree), (std::vector<std::string>{"Bright.AUPRESET", "Dark.aupreset"}));
    const CAFileTree* bright = child(tree, "Bright.AUPRESET");
    EXPECT_TRUE(presets.IsFileNode(bright));
    EXPECT_FALSE(CAFileHandling::IsDirectoryNode(bright));
    EXPECT_EQ(bright->Parent().get(), tree);

    Ref<String> name;
    ASSERT_EQ(presets.GetNodeName(bright, name), 0);
    EXPECT_EQ(name->utf8(), "Bright"); // the name inside the file, not the file name
    // A folder has no stored name to read, so its own last path component is used.
    ASSERT_EQ(presets.GetNodeName(tree, name), 0);
    EXPECT_EQ(name->utf8(), "Fuzz Box");

    // Preparing the local domain creates its unit folder and gives an empty tree.
    ASSERT_EQ(presets.PrepareLocalTree(), 0);
    ASSERT_TRUE(presets.GetLocalTree());
    EXPECT_EQ(presets.GetLocalTree()->URL(), local / "Presets" / "Acme" / "Fuzz Box");
    EXPECT_TRUE(fs::is_directory(local / "Presets" / "Acme" / "Fuzz Box"));
    EXPECT_EQ(presets.GetLocalTree()->ChildCount(), 0u);

    // Without the network domain asked for, it has no tree even when it has the folder.
    fs::create_directories(network / "Presets" / "Acme" / "Fuzz Box");
    EXPECT_EQ(CAAUPresetFile(fuzzComponent(), false).GetNetworkTree(), nullptr);
    EXPECT_TRUE(CAAUPresetFile(fuzzComponent(), true).GetNetworkTree());
}

TEST_F(FileHandlingTest, PresetFolderNamesFromTheRegistrationAreMadeSafe)
{
    // A component that is not registered has no names: no domains, no trees.
    fs::create_directories(user / "Presets" / "Unknown Manufacturer" / "Unnamed Audio Unit");
    // The folder made above is there to be found if a nameless component were given substitute
    // names; the null user tree shows that it is not.
    CAAUPresetFile nameless(CAComponent(fourcc("aufx"), fourcc("none"), fourcc("none")), true);
    EXPECT_EQ(nameless.GetUserTree(), nullptr);
    EXPECT_EQ(nameless.GetLocalTree(), nullptr);
    EXPECT_EQ(nameless.GetNetworkTree(), nullptr);

    // Names that would leave the Presets folder: ".." falls back, "/" is replaced.
    cautl::RegisterTestUnit(kEvil, "..: ../Evil/Unit");
    CAAUPresetFile evil(CAComponent(kEvil.type, kEvil.subType, kEvil.manufacturer), false);
    EXPECT_EQ(evil.ManufacturerFolderName(), "Unknown Manufacturer");
    // The registered name splits at the first colon into ".." and "../Evil/Unit". Each "/" becomes
    // "-", and the leading dots are then just part of a longer name.
    EXPECT_EQ(evil.UnitFolderName(), "..-Evil-Unit");
    ASSERT_EQ(evil.PrepareUserTree(), 0);
    const fs::path expected = user / "Presets" / "Unknown Manufacturer" / "..-Evil-Unit";
    EXPECT_EQ(evil.GetUserTree()->URL(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(root))
        top.insert(e.path().filename().string());
    // Used unchanged, the two names would give user/Presets/../../Evil/Unit, which is an "Evil"
    // folder right here beside the domains.
    EXPECT_EQ(top, (std::set<std::string>{"local", "network", "user"}));
    std::set<std::string> makers;
    for (const auto& e : fs::directory_iterator(user / "Presets"))
        makers.insert(e.path().filename().string());
    EXPECT_EQ(makers, (std::set<std::string>{"Unknown Manufacturer"}));
}

TEST_F(FileHandlingTest, ScanListsFoldersAndMatchingFilesButNoPackages)
{
    const fs::path strips = user / "Strips";
    // Covers the extension in mixed case, a name that is only the word "austrip", a further
    // extension after it, and matching files inside package folders, which must stay hidden with
    // their folder.
    for (const char* f : {"a.AUSTRIP", "b.austrip", "c.AuStRiP", "d.plist", "austrip", "e.austrip.bak",
                          "Drums.lv2/inside.austrip", "Kit.BUNDLE/inside.austrip", "Synth.vst3/x.austrip",
                          "Live/Vox.austrip", "Live/Sub/Deep.austrip", "Live/readme.txt", "Empty.d/.keep"})
        writeText(strips / f, "x");
    fs::create_directory(strips / "Live" / "Sub" / "Nested.app");
    // The target is relative to Live, so ".." means Strips. A scan that followed the link would
    // descend in circles.
    fs::create_directory_symlink("..", strips / "Live" / "Loop"); // leads back to Strips

    AUStripFile files(false);
    ASSERT_TRUE(files.GetUserTree());
    EXPECT_EQ(files.GetLocalTree(), nullptr);
    const CAFileTree* tree = files.GetUserTree().get();
    // "Empty.d" is listed: a dot in a folder name does not make it a package, and a folder without
    // matching files still gets a node.
    EXPECT_EQ(childNames(tree),
              (std::vector<std::string>{"Empty.d", "Live", "a.AUSTRIP", "b.austrip", "c.AuStRiP"}));
    const CAFileTree* live = child(tree, "Live");
    ASSERT_NE(live, nullptr);
    EXPECT_TRUE(CAFileHandling::IsDirectoryNode(live));
    EXPECT_FALSE(files.IsFileNode(live));
    EXPECT_EQ(childNames(live), (std::vector<std::string>{"Sub", "Vox.austrip"}));
    // Nested.app lies in Sub too, so packages are skipped at deeper levels as well.
    EXPECT_EQ(childNames(child(live, "Sub")), (std::vector<std::string>{"Deep.austrip"}));
    EXPECT_EQ(child(tree, "Empty.d")->ChildCount(), 0u);

    // Rescanning picks up changes.
    writeText(strips / "f.austrip", "x");
    files.RescanAll(false);
    // Asks `files` for the tree again instead of using `tree`, since the rescan may have replaced
    // the nodes.
    EXPECT_NE(child(files.GetUserTree().get(), "f.austrip"), nullptr);

    // The decision rests on the name alone, in any letter case; the paths need not exist. "lv2"
    // has no extension and "X.lv2x" has a longer one, so neither counts.
    struct Case {
        const char* folder;
        bool package;
    } cases[] = {{"X.lv2", true},     {"X.LV2", true},   {"X.bundle", true}, {"X.app", true},
                 {"X.component", true}, {"X.vst", true}, {"X.vst3", true},   {"X.plugin", true},
                 {"Plain", false},     {"X.lv2x", false}, {"lv2", false},     {"X.d", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsPackageFolderName(fs::path("/some") / c.folder), c.package) << c.folder;
}

TEST_F(FileHandlingTest, SavingTwiceReplacesTheFileAndKeepsOneNode)
{
    CAAUPresetFile presets(fuzzComponent(), false);
    // Construction does not create the folder, so there is no tree to save into until
    // PrepareUserTree has run.
    EXPECT_EQ(presets.GetUserTree(), nullptr);
    ASSERT_EQ(presets.PrepareUserTree(), 0);
    CAFileTree* folder = presets.GetUserTree().get();
    ASSERT_NE(folder, nullptr);
    const fs::path file = user / "Presets" / "Acme" / "Fuzz Box" / "Lead.aupreset";

    // The file is named after the second argument plus the extension, while the preset keeps its
    // own inner name: "Lead.aupreset" holds "First".
    ASSERT_EQ(presets.SaveFile(folder, str("Lead").get(), presetFor(kFuzz, "First").get()), 0);
    ASSERT_TRUE(fs::is_regular_file(file));
    ASSERT_EQ(folder->ChildCount(), 1u);
    ASSERT_EQ(presets.SaveFile(folder, str("Lead").get(), presetFor(kFuzz, "Second").get()), 0);
    // The second save finds the existing node and does not add another for the same file.
    EXPECT_EQ(folder->ChildCount(), 1u);
    // The exact list also shows that saving leaves no extra file behind.
    EXPECT_EQ(filesBelow(user), (std::vector<std::string>{"Presets/Acme/Fuzz Box/Lead.aupreset"}));

    const CAFileTree* node = folder->Children()[0].get();
    EXPECT_EQ(node->URL(), file);
    Ref<Value> back;
    ASSERT_EQ(presets.ReadFile(node, back), 0);
    // Compares the whole content, so nothing of the first preset may remain.
    EXPECT_TRUE(korvo::core::equal(back.get(), presetFor(kFuzz, "Second").get()));
    Ref<String> name;
    ASSERT_EQ(presets.GetNodeName(node, name), 0);
    EXPECT_EQ(name->utf8(), "Second");

    // A new object scans the saved file.
    CAAUPresetFile again(fuzzComponent(), false);
    ASSERT_TRUE(again.GetUserTree());
    EXPECT_EQ(childNames(again.GetUserTree().get()), (std::vector<std::string>{"Lead.aupreset"}));

    // Only a folder node takes a save.
    EXPECT_EQ(presets.SaveFile(const_cast<CAFileTree*>(node), str("X").get(), presetFor(kFuzz, "X").get()), -50);
    EXPECT_EQ(presets.SaveFile(nullptr, str("X").get(), presetFor(kFuzz, "X").get()), -50);
}

TEST_F(FileHandlingTest, PresetOfAnotherUnitIsNotSaved)
{
    CAAUPresetFile presets(fuzzComponent(), false);
    ASSERT_EQ(presets.PrepareUserTree(), 0);
    CAFileTree* folder = presets.GetUserTree().get();

    // This variant and the next differ from the unit in one field each, so a check that skipped
    // that field would let one through.
    korvo::au::ComponentDescription otherMaker = kFuzz;
    otherMaker.manufacturer = fourcc("othr");
    korvo::au::ComponentDescription otherType = kFuzz;
    otherType.type = fourcc("aumu");
    Ref<MutableDictionary> noSubtype = presetFor(kFuzz, "x");
    noSubtype->remove("subtype");
    Ref<MutableDictionary> textType = presetFor(kFuzz, "x");
    // The letters are right but the value is a string, and the type code must be a number.
    textType->set("type", str("aufx"));

    const Ref<Value> invalid[] = {presetFor(otherMaker, "x"), presetFor(otherType, "x"), noSubtype, textType,
                                  str("not a dictionary"), nullptr};
    for (const Ref<Value>& v : invalid) {
        EXPECT_FALSE(presets.IsValidPropertyList(v.get()));
        // -1 rather than -50: the folder and the name are fine, the content is not. The checks
        // after the loop show that it is refused before anything is written.
        EXPECT_EQ(presets.SaveFile(folder, str("Bad").get(), v.get()), -1);
    }
    EXPECT_EQ(folder->ChildCount(), 0u);
    EXPECT_EQ(filesBelow(user), std::vector<std::string>{});
}

TEST_F(FileHandlingTest, NamesThatWouldLeaveTheFolderAreRefused)
{
    AUStripFile strips(false);
    ASSERT_EQ(strips.PrepareUserTree(), 0);
    CAFileTree* folder = strips.GetUserTree().get();
    ASSERT_NE(folder, nullptr);

    // The explicit length 3 keeps the zero byte in the string; built from the literal alone it
    // would end after "x". The last name comes to 250 + 8 = 258 bytes, above the usual limit of
    // 255 for one file name.
    const std::string refused[] = {"../x", "a/b", "/abs", "..", ".", "", std::string("x\0y", 3),
                                   std::string(250, 'n')}; // too long with ".austrip"
    for (const std::string& n : refused) {
        Ref<String> name = String::create(n);
        // Shows that the string itself can be created for each of these names, so the refusal
        // comes from SaveFile.
        ASSERT_TRUE(name);
        EXPECT_EQ(strips.SaveFile(folder, name.get(), stripNamed("S").get()), -50) << n;
    }
    EXPECT_EQ(strips.SaveFile(folder, nullptr, stripNamed("S").get()), -50);
    // Lists from the root rather than from Strips, because a name like "../x" would put its file
    // outside that folder.
    EXPECT_EQ(filesBelow(root), std::vector<std::string>{});
    EXPECT_EQ(folder->ChildCount(), 0u);

    // Dots inside a name are fine; it stays one file in the folder.
    ASSERT_EQ(strips.SaveFile(folder, str("..x").get(), stripNamed("S").get()), 0);
    // 200 + 8 = 208 bytes fits, so long names are not refused as such.
    ASSERT_EQ(strips.SaveFile(folder, str(std::string(200, 'n')).get(), stripNamed("S").get()), 0);
    EXPECT_EQ(filesBelow(root),
              (std::vector<std::string>{"user/Strips/..x.austrip", "user/Strips/" + std::string(200, 'n') + ".austrip"}));
}

TEST_F(FileHandlingTest, ReadingFailuresAndNodeNames)
{
    const fs::path strips = user / "Strips";
    writeText(strips / "Broken.austrip", "this is not a property list");
    // A readable property list without a "name": reading the file and naming its node are separate
    // steps that can fail separately.
    writePlist(strips / "Nameless.austrip", *MutableDictionary::create());
    Ref<MutableDictionary> numberName = stripNamed("x");
    numberName->set("name", Number::fromSInt32(3));
    writePlist(strips / "NumberName.austrip", *numberName);
    writePlist(strips / "Gone.austrip", *stripNamed("Gone"));
    writePlist(strips / "Folder" / "Good.austrip", *stripNamed("Good strip"));

    AUStripFile files(false);
    const CAFileTree* tree = files.GetUserTree().get();
    ASSERT_NE(tree, nullptr);
    // Deleted after the scan, so the tree still has a node whose file no longer exists.
    fs::remove(strips / "Gone.austrip");

    // Starts with a recognisable value to show that a failed read leaves the output alone.
    Ref<Value> out = str("untouched");
    std::string error;
    EXPECT_EQ(files.ReadFile(child(tree, "Broken.austrip"), out, &error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(valueCast<String>(out.get())->utf8(), "untouched");
    EXPECT_EQ(files.ReadFile(child(tree, "Broken.austrip"), out), -1); // without asking for the text
    // A missing file has its own status, apart from the -1 for one that cannot be parsed.
    EXPECT_EQ(files.ReadFile(child(tree, "Gone.austrip"), out), -43);
    EXPECT_EQ(files.ReadFile(child(tree, "Folder"), out), -50);
    EXPECT_EQ(files.ReadFile(nullptr, out), -50);

    // A folder is named after itself and a file by its "name" entry, so "Good.austrip" gives "Good
    // strip". Failures to read pass through as -1 or -43, and an entry that is missing or not a
    // string gives -50.
    struct Case {
        const CAFileTree* node;
        korvo::Status status;
        const char* name;
    } cases[] = {
        {child(tree, "Folder"), 0, "Folder"},
        {child(child(tree, "Folder"), "Good.austrip"), 0, "Good strip"},
        {child(tree, "Broken.austrip"), -1, nullptr},
        {child(tree, "Gone.austrip"), -43, nullptr},
        {child(tree, "Nameless.austrip"), -50, nullptr},
        {child(tree, "NumberName.austrip"), -50, nullptr},
        {nullptr, -50, nullptr},
    };
    for (const Case& c : cases) {
        Ref<String> name;
        EXPECT_EQ(files.GetNodeName(c.node, name), c.status) << (c.name ? c.name : "-");
        if (c.name) {
            ASSERT_TRUE(name);
            EXPECT_EQ(name->utf8(), c.name);
        }
    }
    std::filesystem::path url;
    EXPECT_EQ(CAFileHandling::GetNodeURL(tree, url), 0);
    EXPECT_EQ(url, strips);
    EXPECT_EQ(CAFileHandling::GetNodeURL(nullptr, url), -50);

    // A strip file must have "name" and "strips".
    Ref<MutableDictionary> noStrips = stripNamed("x");
    noStrips->remove("strips");
    EXPECT_TRUE(files.IsValidPropertyList(stripNamed("x").get()));
    EXPECT_FALSE(files.IsValidPropertyList(noStrips.get()));
}

TEST_F(FileHandlingTest, MIDIThruFilesHoldAWholeRecordAndTheSavedName)
{
    // A null record or withName set to false leaves that key out altogether, which gives the
    // incomplete dictionaries in the table.
    auto thru = [](Ref<Data> record, bool withName) {
        Ref<MutableDictionary> d = MutableDictionary::create();
        if (record)
            d->set("midi thru data", record);
        if (withName)
            d->set("name", str("Old name"));
        return d;
    };
    CAMIDIThruFile files(false);
    // The length a record needs depends on its own counts. With both at zero the fixed part is
    // enough, and one byte less is refused, as is a record one byte short of two transforms and
    // one map.
    struct Case {
        const char* what;
        Ref<Value> list;
        bool valid;
    } cases[] = {
        {"whole record", thru(thruRecord(1, 1), true), true},
        {"fixed part only", thru(thruRecord(0, 0), true), true},
        {"without midi thru data", thru(nullptr, true), false},
        {"without name", thru(thruRecord(0, 0), false), false},
        {"shorter than the fixed part", thru(thruRecord(0, 0, 1), true), false},
        {"shorter than its counts", thru(thruRecord(2, 1, 1), true), false},
        {"not a dictionary", str("x"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(files.IsValidPropertyList(c.list.get()), c.valid) << c.what;

    ASSERT_EQ(files.PrepareUserTree(), 0);
    CAFileTree* folder = files.GetUserTree().get();
    Ref<MutableDictionary> data = thru(thruRecord(1, 1), true);
    // Saving keeps only the record and the name. This extra key must vanish, and "Old name" must
    // give way to "Split", the name the file is saved under.
    data->set("extra", Number::fromSInt32(1));
    ASSERT_EQ(files.SaveFile(folder, str("Split").get(), data.get()), 0);
    // Read straight from disk, past the checks in ReadFile, to see what was really written.
    Ref<Value> read = korvo::core::readPropertyListFile(user / "MIDI Thru" / "Split.midithru");
    ASSERT_TRUE(read);
    Ref<MutableDictionary> expected = MutableDictionary::create();
    expected->set("midi thru data", thruRecord(1, 1));
    expected->set("name", str("Split"));
    EXPECT_TRUE(korvo::core::equal(read.get(), expected.get()));

    EXPECT_EQ(files.SaveFile(folder, str("Short").get(), thru(thruRecord(2, 0, 1), true).get()), -1);
    // The refusal comes before the file is created, so not even an empty one is left.
    EXPECT_FALSE(fs::exists(user / "MIDI Thru" / "Short.midithru"));

    // Files whose record is missing or cut short are refused when read.
    writePlist(user / "MIDI Thru" / "Cut.midithru", *thru(thruRecord(2, 1, 1), true));
    // Both files are written directly, because SaveFile would refuse such content.
    writePlist(user / "MIDI Thru" / "NoData.midithru", *thru(nullptr, true));
    // The two new files have no nodes until the folders are scanned again, and the tree has to be
    // fetched after that.
    files.RescanAll(false);
    const CAFileTree* tree = files.GetUserTree().get();
    Ref<Value> out;
    EXPECT_EQ(files.ReadFile(child(tree, "Cut.midithru"), out), -1);
    EXPECT_EQ(files.ReadFile(child(tree, "NoData.midithru"), out), -1);
    // Neither refusal handed out the faulty dictionary.
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(files.ReadFile(child(tree, "Split.midithru"), out), 0);
    EXPECT_TRUE(korvo::core::equal(out.get(), expected.get()));
    Ref<String> name;
    ASSERT_EQ(files.GetNodeName(child(tree, "Split.midithru"), name), 0);
    EXPECT_EQ(name->utf8(), "Split");
}
