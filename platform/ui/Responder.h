#pragma once
// Target/action and the responder chain.
//
// A control, menu item, key binding or control-surface command names an
// action ("setVolumeValue:") and a target. Each class that receives actions by
// name lists them in its own action table (name -> member function), which
// also holds its base class's table; "responds to" and "try to perform" answer
// from it. With no target, an action goes along the responder chain:
//
//   focused view -> its parent views -> the window -> the window controller
//   -> the document -> the application object -> the application controller
//
// and is performed by the first object whose table has it.
//
// Declaring actions:
//
//   class GainView : public ui::View {
//   public:
//       const ui::ActionTable* actionTable() const override
//       {
//           static const ui::ActionTable table(View::actionTable(), {
//               ui::action("setVolumeValue:", &GainView::setVolumeValue),
//           });
//           return &table;
//       }
//       void setVolumeValue(const ui::Sender& sender);
//   };
//
// Threads. Main thread.

#include "platform/core/Value.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class QObject;
class QWidget;

namespace korvo::ui {

class Responder;

// What sent an action: the control or menu item (when one did) and a value
// argument (a number from a key binding or a control surface).
struct Sender {
    QObject* object = nullptr;
    core::Ref<core::Value> value;
};

// A table of the actions a class of receivers performs by name (name ->
// member function), holding its base class's table as well: a receiver
// class lists its own entries and names the table it inherits. The views
// and controllers use ActionTable (receiver: a responder, argument: the
// sender); drawn elements' owners use it with their own receiver and
// argument types.
template <class Receiver, class Argument>
class BasicActionTable {
public:
    using Handler = std::function<void(Receiver&, Argument)>;
    struct Entry {
        std::string name;
        Handler handler;
    };

    BasicActionTable(const BasicActionTable* inherited, std::initializer_list<Entry> entries) : inherited_(inherited)
    {
        for (const Entry& e : entries)
            own_.insert_or_assign(e.name, e.handler);
    }

    // The handler for a name: this class's own, else an inherited one.
    const Handler* find(std::string_view name) const
    {
        for (const BasicActionTable* t = this; t; t = t->inherited_)
            if (auto it = t->own_.find(name); it != t->own_.end())
                return &it->second;
        return nullptr;
    }
    // Every name this table answers to, inherited ones included, sorted.
    std::vector<std::string> names() const
    {
        std::vector<std::string> all;
        for (const BasicActionTable* t = this; t; t = t->inherited_)
            for (const auto& entry : t->own_)
                if (std::find(all.begin(), all.end(), entry.first) == all.end())
                    all.push_back(entry.first);
        std::sort(all.begin(), all.end());
        return all;
    }

private:
    const BasicActionTable* inherited_;
    std::map<std::string, Handler, std::less<>> own_;
};

using ActionTable = BasicActionTable<Responder, const Sender&>;

// A table entry for a member function of a responder class.
template <class T>
ActionTable::Entry action(std::string name, void (T::*member)(const Sender&))
{
    return {std::move(name), [member](Responder& r, const Sender& s) { (static_cast<T&>(r).*member)(s); }};
}

class Responder {
public:
    Responder() = default;
    virtual ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // The class's action table (null: no actions).
    virtual const ActionTable* actionTable() const { return nullptr; }

    // The next object of the chain. Views answer their nearest parent view
    // that is a responder, a window its controller, a window controller its
    // document; otherwise what setNextResponder() set.
    virtual Responder* nextResponder() const { return next_; }
    void setNextResponder(Responder* next) { next_ = next; }

    // Whether this object's table has the action.
    bool respondsTo(std::string_view action) const;
    // Performs the action on this object alone; false when its table lacks it.
    bool perform(std::string_view action, const Sender& sender = {});
    // Performs the action on this object or the first one after it in the chain
    // that responds to it (the application's tail included); false when none.
    bool tryToPerform(std::string_view action, const Sender& sender = {});

    // First-responder status. A responder that does not accept it is never
    // made first responder; the current one may refuse to resign, and the new
    // one may refuse to become it.
    virtual bool acceptsFirstResponder() const { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

    // Called once after the interface file that made this object has set every
    // outlet (see InterfaceBuilder.h).
    virtual void awakeFromInterfaceFile() {}

private:
    Responder* next_ = nullptr;
};

// The tail of every chain: the application object and its controller.
void setApplicationResponders(Responder* application, Responder* controller);
Responder* applicationResponder();
Responder* applicationController();

// The responder of a widget: the widget itself when it is one, else its
// nearest parent that is.
Responder* responderOfWidget(QWidget* widget);

// The chain from a responder to the end: each object once, the application
// object and controller last.
std::vector<Responder*> responderChain(Responder* first);

// Sends an action: to the target when one is given (false when it does not
// respond), else along the chain of the key window's first responder (or,
// without a key window, the application's tail).
bool sendAction(std::string_view action, Responder* target, const Sender& sender = {});
// The first object of that chain that would perform the action (null: none).
Responder* targetForAction(std::string_view action, Responder* target = nullptr);

} // namespace korvo::ui
