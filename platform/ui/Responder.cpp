/*
 * Finds which responder performs a named action and runs its handler. A send first resolves a
 * target, either the one given or the first match along the key window's chain, then calls the
 * handler from that object's table. Chains are rebuilt for each search from the next-responder
 * links, with the two registered application responders at the end. Those two are kept in
 * file-wide pointers that own nothing.
 */
#include "platform/ui/Responder.h"

#include "platform/ui/Window.h"

#include <QWidget>

#include <algorithm>

namespace korvo::ui {

namespace {
Responder* gApplication = nullptr;
Responder* gController = nullptr;
void (*gColorPanelForget)(Responder*) = nullptr;
} // namespace

namespace detail {
// Set once the shared colour panel exists: it forgets a target that goes away.
void setColorPanelForget(void (*forget)(Responder*)) { gColorPanelForget = forget; }
} // namespace detail

Responder::~Responder()
{
    if (gApplication == this)
        gApplication = nullptr;
    if (gController == this)
        gController = nullptr;
    // The derived object is already destroyed here, so the hook may compare this pointer but must
    // not call overrides through it.
    if (gColorPanelForget)
        gColorPanelForget(this);
}

bool Responder::respondsTo(std::string_view action) const
{
    const ActionTable* t = actionTable();
    return t && t->find(action);
}

bool Responder::perform(std::string_view action, const Sender& sender)
{
    const ActionTable* t = actionTable();
    const ActionTable::Handler* h = t ? t->find(action) : nullptr;
    if (!h)
        return false;
    (*h)(*this, sender);
    return true;
}

bool Responder::tryToPerform(std::string_view action, const Sender& sender)
{
    // Returns right after the handler, since an action may destroy responders this list still
    // points to.
    for (Responder* r : responderChain(this))
        if (r->perform(action, sender))
            return true;
    return false;
}

void setApplicationResponders(Responder* application, Responder* controller)
{
    gApplication = application;
    gController = controller;
}

Responder* applicationResponder() { return gApplication; }
Responder* applicationController() { return gController; }

Responder* responderOfWidget(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* r = dynamic_cast<Responder*>(w))
            return r;
    return nullptr;
}

std::vector<Responder*> responderChain(Responder* first)
{
    std::vector<Responder*> chain;
    auto add = [&](Responder* r) {
        // Skipping duplicates also ends loops: links A -> B -> A give A, B, and then the
        // application pair is still added.
        if (r && std::find(chain.begin(), chain.end(), r) == chain.end()) {
            chain.push_back(r);
            return true;
        }
        return false;
    };
    for (Responder* r = first; r; r = r->nextResponder())
        if (!add(r))
            break; // a loop
    add(gApplication);
    add(gController);
    return chain;
}

Responder* targetForAction(std::string_view action, Responder* target)
{
    // A given target that lacks the action yields null; the chain is not tried instead.
    if (target)
        return target->respondsTo(action) ? target : nullptr;
    Responder* first = nullptr;
    if (Window* key = Window::keyWindow())
        first = key->firstResponder();
    for (Responder* r : responderChain(first))
        if (r->respondsTo(action))
            return r;
    return nullptr;
}

bool sendAction(std::string_view action, Responder* target, const Sender& sender)
{
    Responder* r = targetForAction(action, target);
    return r && r->perform(action, sender);
}

} // namespace korvo::ui
