#pragma once
// The owner of controls under test: it answers the actions the console's
// controls send ("pressed:", "changeVolume:", "panChanged:", "widthChanged:",
// "beginHotMap:") and records each with the control that sent it, in order;
// it keeps the last remote event, the last action refreshed and the
// control-surface binding it was given.
//
//   RecordingControlHandler owner;
//   fader->setTarget(&owner);
//   ...
//   EXPECT_EQ(owner.senders("changeVolume:"), std::vector<KRVPseudoViewBase*>{fader.get()});

#include "Sources/MixerView/DrawnElements/KRVControlStateHandler.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class RecordingControlHandler : public KRVControlStateHandler {
public:
    const ControlActionTable* controlActions() const override
    {
        static const ControlActionTable table(nullptr, {recording("pressed:"), recording("changeVolume:"),
                                                        recording("panChanged:"), recording("widthChanged:"),
                                                        recording("beginHotMap:")});
        return &table;
    }
    void setROZBindingInfo(std::shared_ptr<ROZRemoteBindingInfo> b) override { binding = std::move(b); }
    void handleRemoteUIEventWithSelector(std::string_view selector, double value) override
    {
        remote = {std::string(selector), value};
    }
    void updateControlStateForAction(std::uint32_t action, KRVPseudoViewBase*) override { updated = action; }
    KRVPseudoViewBase* viewHandlingAction(std::uint32_t) override { return nullptr; }

    // The controls that sent an action, in order; how often it came.
    std::vector<KRVPseudoViewBase*> senders(std::string_view action) const
    {
        std::vector<KRVPseudoViewBase*> out;
        for (const auto& [name, sender] : actions)
            if (name == action)
                out.push_back(sender);
        return out;
    }
    int count(std::string_view action) const
    {
        return static_cast<int>(std::count_if(actions.begin(), actions.end(),
                                               [&](const auto& a) { return a.first == action; }));
    }

    std::vector<std::pair<std::string, KRVPseudoViewBase*>> actions; // name, sender
    std::pair<std::string, double> remote;
    std::uint32_t updated = 0;
    std::shared_ptr<ROZRemoteBindingInfo> binding;

private:
    static ControlActionTable::Entry recording(std::string name)
    {
        return {name, [name](KRVControlStateHandler& h, KRVPseudoViewBase* sender) {
                    static_cast<RecordingControlHandler&>(h).actions.emplace_back(name, sender);
                }};
    }
};
