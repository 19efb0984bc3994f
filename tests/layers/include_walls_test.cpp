// The walls between the layers, checked on the sources: dependencies point
// downwards only. platform/ knows nothing of engine/ or Sources/; engine/ knows
// nothing of Sources/; the model (documents, data objects, configuration data)
// knows nothing of the interface; and only platform/ui and the interface
// libraries include QtWidgets, QtGui or QtSvg headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

enum class Layer { none, platform, ui, engine, model, interface, gui };

const char* layerName(Layer l)
{
    switch (l) {
    case Layer::none: return "none";
    case Layer::platform: return "platform";
    case Layer::ui: return "platform/ui";
    case Layer::engine: return "engine";
    case Layer::model: return "model";
    case Layer::interface: return "interface";
    case Layer::gui: return "a widget/GUI header";
    }
    return "?";
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The layer of a file by its path from the project root.
Layer layerOfPath(const std::string& path)
{
    if (startsWith(path, "platform/ui/"))
        return Layer::ui;
    if (startsWith(path, "platform/"))
        return Layer::platform;
    if (startsWith(path, "engine/"))
        return Layer::engine;
    if (startsWith(path, "Sources/source_editors/editors/"))
        return Layer::interface;
    if (startsWith(path, "Sources/Document/") || startsWith(path, "Sources/MixerView/DataObjects/")
        || startsWith(path, "Sources/source_editors/"))
        return Layer::model;
    if (startsWith(path, "Sources/") || startsWith(path, "generic_panner_view/"))
        return Layer::interface;
    return Layer::none;
}

// Whether a layer may include a header of another.
bool allowed(Layer from, Layer to)
{
    switch (from) {
    case Layer::platform: return to == Layer::platform || to == Layer::none;
    case Layer::ui: return to == Layer::platform || to == Layer::ui || to == Layer::gui || to == Layer::none;
    case Layer::engine: return to == Layer::platform || to == Layer::engine || to == Layer::none;
    case Layer::model:
        return to == Layer::platform || to == Layer::engine || to == Layer::model || to == Layer::none;
    default: return true;
    }
}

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
    // guiHeaders: the header names of the Qt modules that need a display
    // ("QWidget", "qpainter.h", ...).
    explicit Walls(std::set<std::string> guiHeaders) : gui_(std::move(guiHeaders)) {}

    // The layer an include names, seen from the file at `from` (root-relative).
    Layer target(const std::string& from, const std::string& name, bool angled) const
    {
        static const char* guiModules[] = {"QtWidgets/", "QtGui/", "QtSvg/", "QtSvgWidgets/", "QtOpenGL/",
                                           "QtOpenGLWidgets/", "QtPrintSupport/"};
        if (angled) {
            for (const char* m : guiModules)
                if (startsWith(name, m))
                    return Layer::gui;
            if (gui_.count(name))
                return Layer::gui;
        }
        if (Layer l = layerOfPath(name); l != Layer::none)
            return l;
        if (!angled) { // relative to the including file
            const std::string rel = (fs::path(from).parent_path() / name).lexically_normal().generic_string();
            return layerOfPath(rel);
        }
        return Layer::none;
    }

    // The walls a file's text breaks, one line each.
    std::vector<std::string> check(const std::string& path, const std::string& text) const
    {
        std::vector<std::string> faults;
        const Layer from = layerOfPath(path);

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
                const Layer to = target(path, *name, angled);
                if (!allowed(from, to))
                    faults.push_back(path + ":" + std::to_string(lineNo) + ": " + layerName(from) + " includes "
                                     + layerName(to) + " (" + *name + ")");
            }
            start = end + 1;
        }
        return faults;
    }

private:
    std::set<std::string> gui_;
};

std::set<std::string> guiHeaderNames()
{
    std::set<std::string> names;
    for (const char* module : {"QtWidgets", "QtGui", "QtSvg", "QtSvgWidgets", "QtOpenGL", "QtOpenGLWidgets"}) {
        const fs::path dir = fs::path(KORVO_QT_HEADERS) / module;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            names.insert(e.path().filename().string());
        names.insert(module); // <QtWidgets>, the module header
    }
    // A name that QtCore also has (none today) would not be a GUI header.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(KORVO_QT_HEADERS) / "QtCore", ec))
        names.erase(e.path().filename().string());
    return names;
}

const Walls& walls()
{
    static const Walls w(guiHeaderNames());
    return w;
}

TEST(IncludeWalls, KnowsTheQtGuiHeaders)
{
    const Walls& w = walls();
    EXPECT_EQ(w.target("engine/X.cpp", "QWidget", true), Layer::gui);
    EXPECT_EQ(w.target("engine/X.cpp", "QPainter", true), Layer::gui);
    EXPECT_EQ(w.target("engine/X.cpp", "qcolor.h", true), Layer::gui);
    EXPECT_EQ(w.target("engine/X.cpp", "QtWidgets/QPushButton", true), Layer::gui);
    EXPECT_EQ(w.target("engine/X.cpp", "QTimer", true), Layer::none);
    EXPECT_EQ(w.target("engine/X.cpp", "QString", true), Layer::none);
    EXPECT_EQ(w.target("engine/X.cpp", "vector", true), Layer::none);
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
        {"platform/app/Timer.cpp", "#include \"Sources/Document/MidiZone.h\"", true},
        {"platform/app/Timer.cpp", "#include \"platform/ui/View.h\"", true},
        {"platform/app/Timer.cpp", "#include <QWidget>", true},
        {"platform/app/Timer.cpp", "#include <QTimer>", false},
        {"platform/app/Timer.cpp", "#include \"platform/core/Value.h\"", false},
        {"platform/ui/View.cpp", "#include <QtWidgets/QWidget>", false},
        {"platform/ui/View.cpp", "#include \"engine/CAEClock.h\"", true},
        {"platform/ui/View.cpp", "  #  include \"Sources/Document/MidiZone.h\"", true},
        {"engine/CAEClock.cpp", "#include \"Sources/Document/MidiZone.h\"", true},
        {"engine/CAEClock.cpp", "#include <QPainter>", true},
        {"engine/utility/CAComponent.cpp", "#include \"platform/ui/Graphics.h\"", true},
        {"engine/CAEClock.cpp", "#include \"platform/clock/Clock.h\"", false},
        {"Sources/Document/MidiZone.cpp", "#include <QImage>", true},
        {"Sources/Document/MidiZone.cpp", "#include \"Sources/MixerView/KRVMixerView.h\"", true},
        {"Sources/Document/MidiZone.cpp", "#include \"../ApplicationClasses/AppController.h\"", true},
        {"Sources/Document/MidiZone.cpp", "#include \"Sources/MixerView/DataObjects/StreamInfo.h\"", false},
        {"Sources/Document/MidiZone.cpp", "#include \"engine/CAESession.h\"", false},
        {"Sources/source_editors/AUConfigurationData.cpp", "#include \"platform/ui/View.h\"", true},
        {"Sources/source_editors/AUConfigurationData.cpp", "#include \"editors/AddAUSourceController.h\"",
         true},
        {"Sources/MixerView/DataObjects/StreamInfo.cpp", "#include <QtGui/QColor>", true},
        {"Sources/MixerView/KRVMixerView.cpp", "#include <QWidget>", false},
        {"Sources/source_editors/editors/SideChainEditor.cpp", "#include <QWidget>", false},
        {"generic_panner_view/KRVGenericPannerView.cpp", "#include \"platform/ui/View.h\"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!walls().check(c.file, c.line).empty(), c.fault) << c.file << ": " << c.line;
}

TEST(IncludeWalls, TheTreeKeepsThem)
{
    const fs::path root(KORVO_SOURCE_DIR);
    std::vector<std::string> faults;
    std::size_t files = 0;
    for (const char* top : {"platform", "engine", "Sources", "generic_panner_view"}) {
        std::error_code ec;
        if (!fs::exists(root / top))
            continue;
        for (auto it = fs::recursive_directory_iterator(root / top, ec); it != fs::recursive_directory_iterator();
             ++it) {
            const std::string ext = it->path().extension().string();
            if (!it->is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".hpp" && ext != ".c"))
                continue;
            std::ifstream in(it->path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::string rel = fs::relative(it->path(), root).generic_string();
            for (auto& f : walls().check(rel, text))
                faults.push_back(f);
            ++files;
        }
    }
    EXPECT_GT(files, 100u);
    std::string all;
    for (auto& f : faults)
        all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
}

} // namespace
