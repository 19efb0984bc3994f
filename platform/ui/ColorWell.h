#pragma once
// A colour well: a small button that shows a colour. Clicking it makes the
// well the shared colour panel's target and shows the panel with the well's
// colour; the panel's "changeColor:" then sets the well's colour, and the
// well sends its own action (when one is connected, see onColorChanged).
//
// Threads. Main thread.

#include "platform/ui/Responder.h"

#include <QColor>
#include <QPushButton>

#include <functional>

namespace korvo::ui {

class ColorWell : public QPushButton, public Responder {
public:
    explicit ColorWell(QWidget* parent = nullptr);
    ~ColorWell() override;

    QColor color() const { return color_; }
    // Sets the shown colour (no action is sent); the panel follows while the
    // well is its target.
    void setColor(const QColor& color);

    // Makes the well the panel's target and shows the panel.
    void activate();

    const ActionTable* actionTable() const override;
    void changeColor(const Sender& sender);

    // Called after the user changed the colour through the panel.
    std::function<void(const QColor&)> onColorChanged;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor color_ = Qt::white;
};

} // namespace korvo::ui
