#pragma once
// The protocol of every object that owns strip controls and receives their
// actions (the strip sections, collapsable groups, insert slots): controls
// send it their actions by name with themselves as the argument, and the
// window controller, the console and the control-surface layer find and
// refresh controls through it by the controls' action numbers
// (KRVControlAction: volume, pan, mute, solo, record, output assignment).
//
//   class MuteSection : public KRVPseudoViewBase, public KRVControlStateHandler {
//       const ControlActionTable* controlActions() const override
//       {
//           static const ControlActionTable table(nullptr, {controlAction("muteTrack:", &MuteSection::muteTrack)});
//           return &table;
//       }
//       void muteTrack(KRVPseudoViewBase* sender);
//       ...
//   };
//
// Threads. Main thread only.

#include "platform/ui/Responder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class KRVPseudoViewBase;
class KRVControlStateHandler;
class ROZRemoteBindingInfo;

// The actions a handler class performs by name, with its base class's: the
// views' action table, with the handler as receiver and the control as argument.
using ControlActionTable = korvo::ui::BasicActionTable<KRVControlStateHandler, KRVPseudoViewBase*>;

template <class T>
ControlActionTable::Entry controlAction(std::string name, void (T::*member)(KRVPseudoViewBase*))
{
    return {std::move(name), [member](KRVControlStateHandler& h, KRVPseudoViewBase* sender) {
                (dynamic_cast<T&>(h).*member)(sender);
            }};
}

class KRVControlStateHandler {
public:
    virtual ~KRVControlStateHandler() = default;

    // Keeps the control-surface binding of the control it serves.
    virtual void setROZBindingInfo(std::shared_ptr<ROZRemoteBindingInfo> binding) = 0;
    // Performs the operation the selector names with the value.
    virtual void handleRemoteUIEventWithSelector(std::string_view selector, double value) = 0;
    // Re-reads the model value of the action and shows it on the control.
    virtual void updateControlStateForAction(std::uint32_t action, KRVPseudoViewBase* sender) = 0;
    // The control that presents the action, or null.
    virtual KRVPseudoViewBase* viewHandlingAction(std::uint32_t action) = 0;

    // The handler's actions by name (null: none).
    virtual const ControlActionTable* controlActions() const { return nullptr; }
    // Performs a control's action with the control as argument; false when
    // the handler has no such action.
    bool performControlAction(std::string_view action, KRVPseudoViewBase* sender)
    {
        const ControlActionTable* table = controlActions();
        const ControlActionTable::Handler* handler = table ? table->find(action) : nullptr;
        if (!handler)
            return false;
        (*handler)(*this, sender);
        return true;
    }
};
