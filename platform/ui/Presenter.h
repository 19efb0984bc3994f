#pragma once
// Alerts and open/save panels go through one presenter, so that tests can
// answer them from a script. The default presenter shows Qt's dialogs; a test
// installs its own with Presenter::setCurrent().
//
// Alert answers: the first button 1000, the second 1001, the third 1002 (the
// first button is the default one). Panels answer the chosen paths, or nothing
// when cancelled. A save panel answers one path, of the name as the user typed
// it: double quotes in it are characters of the name (Qt's dialog reads them
// as a list of names, which only an open panel takes).
//
// Threads. Main thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvo::ui {

class Window;

namespace alertResponse {
inline constexpr int firstButton = 1000;
inline constexpr int secondButton = 1001;
inline constexpr int thirdButton = 1002;
} // namespace alertResponse

struct Alert {
    enum class Style { warning, informational, critical };
    Style style = Style::warning;
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons; // in order; none: one "OK" button
};

struct OpenPanelOptions {
    std::string title;
    std::string message;
    std::string prompt;                 // the text of the confirming button
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    std::vector<std::string> fileTypes; // extensions without the dot ("trak"); empty: any
    std::string directory;              // the folder shown first
    std::string fileName;               // preselected in it
};

struct SavePanelOptions {
    std::string title;
    std::string message;
    std::string prompt;
    std::string directory;
    std::string fileName;
    std::string requiredFileType; // extension without the dot; empty: any
    bool canCreateDirectories = true;
};

class Presenter {
public:
    virtual ~Presenter() = default;

    // A modal alert; answers its button's code.
    virtual int runAlert(const Alert& alert) = 0;
    // An alert as a sheet on a window; the callback gets the button's code
    // once the user answers (never before this call returns).
    virtual void beginAlertSheet(const Alert& alert, Window& window, std::function<void(int)> didEnd) = 0;
    virtual std::optional<std::vector<std::string>> runOpenPanel(const OpenPanelOptions& options) = 0;
    virtual std::optional<std::string> runSavePanel(const SavePanelOptions& options) = 0;

    // The presenter in use: the one set, else the Qt presenter.
    static Presenter& current();
    // Installs a presenter (null: back to the Qt one). The caller keeps it alive.
    static void setCurrent(Presenter* presenter);
};

// Qt's message boxes and file dialogs.
class QtPresenter : public Presenter {
public:
    int runAlert(const Alert& alert) override;
    void beginAlertSheet(const Alert& alert, Window& window, std::function<void(int)> didEnd) override;
    std::optional<std::vector<std::string>> runOpenPanel(const OpenPanelOptions& options) override;
    std::optional<std::string> runSavePanel(const SavePanelOptions& options) override;
};

} // namespace korvo::ui
