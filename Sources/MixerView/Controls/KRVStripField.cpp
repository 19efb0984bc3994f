#include "Sources/MixerView/Controls/KRVStripField.h"

#include "Sources/MixerView/DrawnElements/KRVPseudoViewHost.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/View.h"

#include <cmath>

QLineEdit* makeStripField(korvo::ui::View* owningView, const korvo::core::Rect& frame, Qt::Alignment alignment)
{
    auto* field = new QLineEdit(owningView);
    field->setFrame(false);
    field->setAlignment(alignment | Qt::AlignVCenter);
    field->setFont(korvo::ui::fontNamed("Helvetica", 10));
    field->setTextMargins(0, 0, 0, 0);
    field->setContentsMargins(0, 0, 0, 0);
    field->setStyleSheet("QLineEdit { background: rgba(0, 0, 0, 90); color: rgb(225, 228, 232); border: none;"
                         " border-radius: 2px; padding: 0px 1px; selection-background-color: rgb(70, 130, 200); }"
                         "QLineEdit:disabled { color: rgba(225, 228, 232, 110); }");
    placeStripWidget(field, frame);
    field->show();
    return field;
}

void placeStripWidget(QWidget* widget, const korvo::core::Rect& frame)
{
    widget->setGeometry(int(std::lround(frame.origin.x)), int(std::lround(frame.origin.y)),
                        int(std::lround(frame.size.width)), int(std::lround(frame.size.height)));
}

void onEditingEnded(QLineEdit* field, std::function<void()> handler)
{
    // The field signals the end of editing on Return and again when it loses
    // the focus, by then showing what the handler wrote back (the value at the
    // field's precision). Only text the user changed is taken, and once: a
    // field left as it was, or left after Return, changes nothing.
    QObject::connect(field, &QLineEdit::editingFinished, field, [field, handler = std::move(handler)] {
        if (!field->isModified())
            return;
        field->setModified(false);
        handler();
    });
}

void releaseStripWidget(QWidget* widget)
{
    if (!widget)
        return;
    if (KRVPseudoViewHost::isGoing(dynamic_cast<const korvo::ui::View*>(widget->parentWidget())))
        widget->blockSignals(true);
    else
        delete widget;
}
