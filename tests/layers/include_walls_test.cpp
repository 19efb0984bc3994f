// The walls between the libraries, checked on the sources. Each library of the
// tree declares its folders and its dependencies in the build
// (korvo_library, korvo_library_from); the build writes these declarations
// into a table that this test reads. A file may include headers of its own
// library and of the libraries it depends on (directly or through them), and
// Qt headers only of the Qt modules among those dependencies: so platform/
// knows nothing of engine/ or Sources/, engine/ nothing of Sources/, the model
// nothing of the interface, only platform/ui and the interface include
// QtWidgets, QtGui or QtSvg headers, and inside a layer a library includes
// nothing of one above it (platform/core nothing of platform/audiounit, the
// console nothing of the application shell, the console's controls and meters
// nothing of its sections and console view).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Library {
    std::string name;
    std::vector<std::string> dirs;    // every file below
    std::vector<std::string> flat;    // the files directly inside
    std::vector<std::string> exclude; // not below these
    std::vector<std::string> deps;    // targets: libraries of the tree, Qt modules, system packages
};

// The libraries of the tree as the build declares them.
class Libraries {
public:
    // Reads the table the build writes: name|dirs|flat dirs|excluded dirs|deps.
    explicit Libraries(const std::string& table)
    {
        std::istringstream in(table);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::size_t start = 0;
            for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
                fields.push_back(line.substr(start, bar - start));
            fields.push_back(line.substr(start));
            if (fields.size() != 5)
                continue;
            libs_.push_back({fields[0], words(fields[1]), words(fields[2]), words(fields[3]), words(fields[4])});
        }
    }

    std::size_t size() const { return libs_.size(); }

    // The library a file (root-relative path) belongs to: the one whose folder
    // holds it most closely; null for a file of no library.
    const Library* owner(const std::string& path) const
    {
        const Library* best = nullptr;
        std::size_t bestLength = 0;
        for (const Library& lib : libs_) {
            if (std::any_of(lib.exclude.begin(), lib.exclude.end(),
                            [&](const std::string& d) { return startsWith(path, d + "/"); }))
                continue;
            for (const std::string& d : lib.dirs)
                if (startsWith(path, d + "/") && d.size() >= bestLength)
                    best = &lib, bestLength = d.size();
            for (const std::string& d : lib.flat)
                if (fs::path(path).parent_path().generic_string() == d && d.size() >= bestLength)
                    best = &lib, bestLength = d.size();
        }
        return best;
    }

    // The top folders of the tree that hold libraries ("platform", "engine", ...).
    std::set<std::string> roots() const
    {
        std::set<std::string> out;
        for (const Library& lib : libs_)
            for (const auto* list : {&lib.dirs, &lib.flat})
                for (const std::string& d : *list)
                    out.insert(d.substr(0, d.find('/')));
        return out;
    }

    // Whether `from` may use the target `to`: itself, or a dependency of it,
    // directly or through other libraries of the tree.
    bool reaches(const std::string& from, const std::string& to) const
    {
        std::set<std::string> seen;
        std::vector<std::string> todo{from};
        while (!todo.empty()) {
            const std::string name = todo.back();
            todo.pop_back();
            if (name == to)
                return true;
            if (!seen.insert(name).second)
                continue;
            for (const Library& lib : libs_)
                if (lib.name == name)
                    todo.insert(todo.end(), lib.deps.begin(), lib.deps.end());
        }
        return false;
    }

private:
    std::vector<Library> libs_;
};

// The name an #include line names ("a/b.h" or <QWidget>), if it is one.
std::optional<std::string> includedName(const std::string& line, bool& angled)
{
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#')
        return std::nullopt;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0)
        return std::nullopt;
    i = line.find_first_not_of(" \t", i + 7);
    if (i == std::string::npos || (line[i] != '<' && line[i] != '"'))
        return std::nullopt;
    angled = line[i] == '<';
    const std::size_t end = line.find(angled ? '>' : '"', i + 1);
    if (end == std::string::npos || end == i + 1)
        return std::nullopt;
    return line.substr(i + 1, end - i - 1);
}

class Walls {
public:
    // qtModules: the header names of each Qt module ("QtWidgets" -> QWidget,
    // qwidget.h, ...).
    Walls(Libraries libraries, const std::map<std::string, std::set<std::string>>& qtModules)
        : libs_(std::move(libraries))
    {
        for (const auto& [module, headers] : qtModules) {
            modules_.insert(module);
            for (const std::string& h : headers) {
                // A name two modules have is QtCore's (the lower module).
                auto [it, fresh] = qtHeaders_.emplace(h, module);
                if (!fresh && module == "QtCore")
                    it->second = module;
            }
        }
    }

    const Libraries& libraries() const { return libs_; }

    // The build target an include names, seen from the file at `from`
    // (root-relative): a library of the tree, a Qt module ("Qt6::Widgets"),
    // or "" for anything else (the standard library, system packages).
    std::string target(const std::string& from, const std::string& name, bool angled) const
    {
        if (angled) {
            const std::string first = name.substr(0, name.find('/'));
            if (modules_.count(first))
                return qtTarget(first);
            if (auto it = qtHeaders_.find(name); it != qtHeaders_.end())
                return qtTarget(it->second);
        }
        if (const Library* lib = libs_.owner(fs::path(name).lexically_normal().generic_string()))
            return lib->name;
        if (!angled) { // relative to the including file
            const std::string rel = (fs::path(from).parent_path() / name).lexically_normal().generic_string();
            if (const Library* lib = libs_.owner(rel))
                return lib->name;
        }
        return "";
    }

    // The walls a file's text breaks, one line each: file, line, both
    // libraries and the include.
    std::vector<std::string> check(const std::string& path, const std::string& text) const
    {
        std::vector<std::string> faults;
        const Library* from = libs_.owner(path);
        if (!from)
            return {path + ": belongs to no library"};

        std::size_t lineNo = 0;
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            ++lineNo;
            bool angled = false;
            if (auto name = includedName(line, angled)) {
                const std::string to = target(path, *name, angled);
                if (!to.empty() && !libs_.reaches(from->name, to))
                    faults.push_back(path + ":" + std::to_string(lineNo) + ": " + from->name + " includes " + to
                                     + " (" + *name + "), which is not among its dependencies");
            }
            start = end + 1;
        }
        return faults;
    }

    // Every fault of the sources under `root` (a tree laid out as the
    // project's), in the folders that hold libraries.
    std::vector<std::string> checkTree(const fs::path& root, std::size_t* files = nullptr) const
    {
        std::vector<std::string> faults;
        for (const std::string& top : libs_.roots()) {
            std::error_code ec;
            if (!fs::exists(root / top))
                continue;
            for (auto it = fs::recursive_directory_iterator(root / top, ec); it != fs::recursive_directory_iterator();
                 ++it) {
                const std::string ext = it->path().extension().string();
                if (!it->is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".hpp" && ext != ".c"))
                    continue;
                const std::string rel = fs::relative(it->path(), root).generic_string();
                for (auto& f : check(rel, readFile(it->path())))
                    faults.push_back(f);
                if (files)
                    ++*files;
            }
        }
        std::sort(faults.begin(), faults.end());
        return faults;
    }

private:
    static std::string qtTarget(const std::string& module) { return "Qt6::" + module.substr(2); }

    Libraries libs_;
    std::set<std::string> modules_;
    std::map<std::string, std::string> qtHeaders_;
};

std::map<std::string, std::set<std::string>> qtModuleHeaders()
{
    std::map<std::string, std::set<std::string>> modules;
    std::error_code ec;
    for (const auto& dir : fs::directory_iterator(fs::path(KORVO_QT_HEADERS), ec)) {
        const std::string module = dir.path().filename().string();
        if (!dir.is_directory() || !startsWith(module, "Qt"))
            continue;
        auto& names = modules[module];
        names.insert(module); // <QtWidgets>, the module header
        std::error_code inner;
        for (const auto& e : fs::directory_iterator(dir.path(), inner))
            names.insert(e.path().filename().string());
    }
    return modules;
}

const Walls& walls()
{
    static const Walls w(Libraries(readFile(KORVO_LIBRARY_TABLE)), qtModuleHeaders());
    return w;
}

TEST(IncludeWalls, ReadsTheDeclaredLibraries)
{
    const Libraries& libs = walls().libraries();
    ASSERT_GE(libs.size(), 15u);
    struct Case {
        const char* file;
        const char* library;
    };
    const Case owners[] = {
        {"platform/core/Value.h", "korvo_core"},
        {"platform/audiounit/Unit.h", "korvo_audiounit"},
        {"engine/CAESession.h", "korvo_engine"},
        {"engine/utility/CAAudioUnit.h", "korvo_utility"},
        {"Sources/Model/Document/TrackDocument.h", "korvo_model"},
        {"Sources/Model/DataObjects/Track.h", "korvo_model"},
        {"Sources/MixerView/Console/MixerView.h", "korvo_mixerview"},
        {"Sources/MixerView/Sections/KRVSectionView.h", "korvo_mixerview"},
        {"Sources/MixerView/Controls/KRVButtonBase.h", "korvo_mixerview_elements"},
        {"Sources/MixerView/Meters/KRVMeterBase.h", "korvo_mixerview_elements"},
        {"Sources/MixerView/DrawnElements/KRVPseudoViewBase.h", "korvo_mixerview_elements"},
        {"Sources/Model/SourceEditors/AUConfigurationData.h", "korvo_model"},
        {"Sources/source_editors/editors/SideChainEditor.h", "korvo_setup_editors"},
        {"generic_panner_view/KRVGenericPannerView.h", "korvo_inspector"},
        {"Sources/ApplicationClasses/AppController.h", "korvo_shell"},
    };
    for (const Case& c : owners) {
        const Library* lib = libs.owner(c.file);
        EXPECT_EQ(lib ? lib->name : "(none)", c.library) << c.file;
    }
    EXPECT_EQ(libs.owner("app/main.cpp"), nullptr);
    EXPECT_TRUE(libs.reaches("korvo_shell", "korvo_core"));
    EXPECT_TRUE(libs.reaches("korvo_mixerview", "Qt6::Widgets"));
    EXPECT_TRUE(libs.reaches("korvo_mixerview", "korvo_mixerview_elements"));
    EXPECT_FALSE(libs.reaches("korvo_mixerview_elements", "korvo_mixerview"));
    EXPECT_FALSE(libs.reaches("korvo_model", "Qt6::Gui"));
    EXPECT_FALSE(libs.reaches("korvo_utility", "korvo_engine"));
}

TEST(IncludeWalls, KnowsTheQtGuiHeaders)
{
    const Walls& w = walls();
    EXPECT_EQ(w.target("engine/X.cpp", "QWidget", true), "Qt6::Widgets");
    EXPECT_EQ(w.target("engine/X.cpp", "QPainter", true), "Qt6::Gui");
    EXPECT_EQ(w.target("engine/X.cpp", "qcolor.h", true), "Qt6::Gui");
    EXPECT_EQ(w.target("engine/X.cpp", "QtWidgets/QPushButton", true), "Qt6::Widgets");
    EXPECT_EQ(w.target("engine/X.cpp", "QTimer", true), "Qt6::Core");
    EXPECT_EQ(w.target("engine/X.cpp", "QString", true), "Qt6::Core");
    EXPECT_EQ(w.target("engine/X.cpp", "vector", true), "");
}

TEST(IncludeWalls, UpwardIncludesAreFaults)
{
    struct Case {
        const char* file;
        const char* line;
        bool fault;
    };
    const Case cases[] = {
        {"platform/core/Value.cpp", "#include \"engine/CAESession.h\"", true},
        {"platform/app/Timer.cpp", "#include \"Sources/Model/Document/MidiZone.h\"", true},
        {"platform/app/Timer.cpp", "#include \"platform/ui/View.h\"", true},
        {"platform/app/Timer.cpp", "#include <QWidget>", true},
        {"platform/app/Timer.cpp", "#include <QTimer>", false},
        {"platform/app/Timer.cpp", "#include \"platform/core/Value.h\"", false},
        {"platform/ui/View.cpp", "#include <QtWidgets/QWidget>", false},
        {"platform/ui/View.cpp", "#include \"engine/CAEClock.h\"", true},
        {"platform/ui/View.cpp", "  #  include \"Sources/Model/Document/MidiZone.h\"", true},
        {"engine/CAEClock.cpp", "#include \"Sources/Model/Document/MidiZone.h\"", true},
        {"engine/CAEClock.cpp", "#include <QPainter>", true},
        {"engine/utility/CAComponent.cpp", "#include \"platform/ui/Graphics.h\"", true},
        {"engine/CAEClock.cpp", "#include \"platform/clock/Clock.h\"", false},
        {"Sources/Model/Document/MidiZone.cpp", "#include <QImage>", true},
        {"Sources/Model/Document/MidiZone.cpp", "#include \"Sources/MixerView/KRVMixerView.h\"", true},
        {"Sources/Model/Document/MidiZone.cpp", "#include \"../../ApplicationClasses/AppController.h\"", true},
        {"Sources/Model/Document/MidiZone.cpp", "#include \"Sources/Model/DataObjects/StreamInfo.h\"", false},
        {"Sources/Model/Document/MidiZone.cpp", "#include \"engine/CAESession.h\"", false},
        {"Sources/Model/SourceEditors/AUConfigurationData.cpp", "#include \"platform/ui/View.h\"", true},
        {"Sources/Model/SourceEditors/AUConfigurationData.cpp",
         "#include \"../../source_editors/editors/AddAUSourceController.h\"", true},
        {"Sources/Model/DataObjects/DeviceProfile.cpp", "#include <QtGui/QColor>", true},
        {"Sources/MixerView/KRVMixerView.cpp", "#include <QWidget>", false},
        {"Sources/source_editors/editors/SideChainEditor.cpp", "#include <QWidget>", false},
        {"generic_panner_view/KRVGenericPannerView.cpp", "#include \"platform/ui/View.h\"", false},
        // Inside a layer, by the libraries' declared dependencies.
        {"platform/lv2/Lv2Unit.cpp", "#include \"platform/audiounit/Unit.h\"", false},
        {"platform/midi/Midi.cpp", "#include \"platform/audiodevice/Device.h\"", true},
        {"engine/CAESession.cpp", "#include \"engine/utility/CAAudioUnit.h\"", false},
        {"Sources/MixerView/Controls/KRVButtonBase.cpp", "#include \"Sources/Model/Document/TrackDocument.h\"", false},
        // The console's lower rooms (elements, skin, controls, meters, learn)
        // know nothing of the rooms above them.
        {"Sources/MixerView/Controls/KRVButtonBase.cpp", "#include \"Sources/MixerView/Skin/KRVSkin.h\"", false},
        {"Sources/MixerView/Controls/KRVButtonBase.cpp", "#include \"Sources/MixerView/Sections/KRVSectionView.h\"",
         true},
        {"Sources/MixerView/Meters/KRVMeterBase.cpp", "#include \"Sources/MixerView/Console/MixerView.h\"", true},
        {"Sources/MixerView/Learn/HotMapLearn.cpp", "#include \"Sources/MixerView/BusViews/KRVTrackView.h\"", true},
        {"Sources/MixerView/Sections/KRVSectionView.cpp", "#include \"Sources/MixerView/Controls/KRVButtonBase.h\"",
         false},
        {"Sources/source_editors/editors/SideChainEditor.cpp", "#include \"generic_panner_view/View.h\"", false},
        {"generic_panner_view/KRVGenericPannerView.cpp", "#include \"Sources/source_editors/editors/SideChainEditor.h\"",
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!walls().check(c.file, c.line).empty(), c.fault) << c.file << ": " << c.line;
}

// A tree with one include planted across a wall in each of three layers, and
// two from the console's lower rooms up to its higher ones: each is found,
// and named by file, line and both libraries.
TEST(IncludeWalls, PlantedIncludesFail)
{
    const std::vector<std::string> expected = {
        "Sources/MixerView/Controls/PlantedControl.cpp:5: korvo_mixerview_elements includes korvo_shell "
        "(Sources/ApplicationClasses/AppController.h), which is not among its dependencies",
        "Sources/MixerView/Controls/PlantedKnob.cpp:5: korvo_mixerview_elements includes korvo_mixerview "
        "(Sources/MixerView/Sections/KRVSectionView.h), which is not among its dependencies",
        "Sources/MixerView/Meters/PlantedMeter.cpp:4: korvo_mixerview_elements includes korvo_mixerview "
        "(Sources/MixerView/Console/MixerView.h), which is not among its dependencies",
        "engine/utility/PlantedUtility.h:6: korvo_utility includes korvo_engine (engine/CAESession.h), which is "
        "not among its dependencies",
        "platform/core/PlantedValue.cpp:5: korvo_core includes korvo_audiounit (platform/audiounit/Unit.h), "
        "which is not among its dependencies",
    };
    EXPECT_EQ(walls().checkTree(fs::path(KORVO_SOURCE_DIR) / "tests/layers/fixtures/planted"), expected);
}

TEST(IncludeWalls, TheTreeKeepsThem)
{
    std::size_t files = 0;
    const std::vector<std::string> faults = walls().checkTree(fs::path(KORVO_SOURCE_DIR), &files);
    EXPECT_GT(files, 100u);
    std::string all;
    for (auto& f : faults)
        all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
}

} // namespace
