/*
 * Each request is recorded, then takes the front answer of its kind's queue; sheets share the
 * alerts' queue, and an empty queue counts as unscripted and cancels.
 */
#include "ScriptedPresenter.h"


#include <QTimer>

#include <algorithm>

namespace korvo::test {

ScriptedPresenter::ScriptedPresenter() { ui::Presenter::setCurrent(this); }

ScriptedPresenter::~ScriptedPresenter()
{
    // A presenter installed later stays in place when this one goes first.
    if (&ui::Presenter::current() == this)
        ui::Presenter::setCurrent(nullptr);
}

int ScriptedPresenter::runAlert(const ui::Alert& alert)
{
    alerts_.push_back(alert);
    if (alertAnswers_.empty()) {
        ++unscripted_;
        // The last button: firstButton + 2 for three buttons, and plain firstButton for an alert
        // that lists none.
        return ui::alertResponse::firstButton + std::max<int>(0, int(alert.buttons.size()) - 1);
    }
    const int code = alertAnswers_.front();
    alertAnswers_.pop_front();
    return code;
}

void ScriptedPresenter::beginAlertSheet(const ui::Alert& alert, ui::Window&, std::function<void(int)> didEnd)
{
    // Taken now, so answers follow the order in which sheets begin although didEnd runs later.
    const int code = runAlert(alert);
    // Answered from the event loop, as a user would, after this call returns.
    QTimer::singleShot(0, [didEnd = std::move(didEnd), code] {
        if (didEnd)
            didEnd(code);
    });
}

std::optional<std::vector<std::string>> ScriptedPresenter::runOpenPanel(const ui::OpenPanelOptions& options)
{
    openPanels_.push_back(options);
    if (openAnswers_.empty()) {
        ++unscripted_;
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> answer;
    // A scripted nullopt is a cancel that does not count as unscripted.
    if (openAnswers_.front())
        answer.emplace(std::move(*openAnswers_.front()));
    openAnswers_.pop_front();
    return answer;
}

std::optional<std::string> ScriptedPresenter::runSavePanel(const ui::SavePanelOptions& options)
{
    savePanels_.push_back(options);
    if (saveAnswers_.empty()) {
        ++unscripted_;
        return std::nullopt;
    }
    auto answer = std::move(saveAnswers_.front());
    saveAnswers_.pop_front();
    return answer;
}

} // namespace korvo::test
