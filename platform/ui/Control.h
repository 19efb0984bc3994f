#pragma once
// Controls: tags, identifiers and target/action on Qt's widgets and actions.
//
// Tags and identifiers live on the object itself (QObject properties "tag"
// and "identifier"), so any control or menu item carries them. connectAction
// makes a control send its action, with the control as sender, to its target
// or (with no target) along the responder chain, each time the given signal
// fires:
//
//   ui::setTag(muteButton, 3);
//   ui::connectAction(muteButton, &QAbstractButton::clicked, this, "muteTrack:");
//
// typedNumber reads a decimal typed into a field as the user writes it
// ("98,5" in German) or with a point:
//
//   ui::typedNumber(field->text()).value_or(0.0);
//
// Threads. Main thread.

#include "platform/ui/Responder.h"

#include <QLineEdit>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

#include <string>
#include <string_view>

namespace korvo::ui {

// Calls the handler each time editing of the field ends after the user changed
// its text; not for a field left unchanged, nor again when it loses the focus
// after Return (it then shows what the handler wrote, not what was typed). A
// field signals the end of editing on Return and again when it loses the focus;
// a value it shows at its own precision, taken again, would be rounded.
void onEditingEnded(QLineEdit* field, std::function<void()> handler);

// The number a field's whole text holds (blanks around it aside), in the
// user's number format without group separators, or written with a point;
// none when it holds no finite number.
std::optional<double> typedNumber(const QString& text);

int tag(const QObject* object); // 0 when none was set
void setTag(QObject* object, int tag);
std::string identifier(const QObject* object);
void setIdentifier(QObject* object, std::string_view identifier);
// The tag of an action's sender (0 without one).
int senderTag(const Sender& sender);

// The target a control was connected to is looked up when the signal fires;
// a target that is destroyed earlier must be disconnected by its owner (the
// usual case: the target owns the control).
template <class Widget, class Signal>
QMetaObject::Connection connectAction(Widget* control, Signal signal, Responder* target, std::string action)
{
    QPointer<QObject> sender(control);
    return QObject::connect(control, signal, control, [sender, target, action = std::move(action)](auto&&...) {
        sendAction(action, target, Sender{sender.data(), nullptr});
    });
}

} // namespace korvo::ui
