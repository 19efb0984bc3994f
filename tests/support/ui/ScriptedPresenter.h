#pragma once
// A presenter for tests: answers alerts and panels from a script, in order,
// and records what it was asked. While installed (it installs itself for its
// lifetime) no dialog shows. An alert or panel without a scripted answer is
// recorded as unscripted and answered as cancelled (the last button; no
// paths).
#include "platform/ui/Presenter.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace korvo::test {

class ScriptedPresenter : public ui::Presenter {
public:
    ScriptedPresenter();
    ~ScriptedPresenter() override;

    // The script.
    void answerAlert(int code) { alertAnswers_.push_back(code); }
    void answerOpenPanel(std::optional<std::vector<std::string>> paths) { openAnswers_.push_back(std::move(paths)); }
    void answerSavePanel(std::optional<std::string> path) { saveAnswers_.push_back(std::move(path)); }

    // What was asked.
    const std::vector<ui::Alert>& alerts() const { return alerts_; }
    const std::vector<ui::OpenPanelOptions>& openPanels() const { return openPanels_; }
    const std::vector<ui::SavePanelOptions>& savePanels() const { return savePanels_; }
    int unscripted() const { return unscripted_; }

    int runAlert(const ui::Alert& alert) override;
    void beginAlertSheet(const ui::Alert& alert, ui::Window& window, std::function<void(int)> didEnd) override;
    std::optional<std::vector<std::string>> runOpenPanel(const ui::OpenPanelOptions& options) override;
    std::optional<std::string> runSavePanel(const ui::SavePanelOptions& options) override;

private:
    std::deque<int> alertAnswers_;
    std::deque<std::optional<std::vector<std::string>>> openAnswers_;
    std::deque<std::optional<std::string>> saveAnswers_;
    std::vector<ui::Alert> alerts_;
    std::vector<ui::OpenPanelOptions> openPanels_;
    std::vector<ui::SavePanelOptions> savePanels_;
    int unscripted_ = 0;
};

} // namespace korvo::test
