#pragma once
// The document window's background behind and around the console: it paints
// the console's background colour or pattern, clears the bus selection when
// empty space is clicked, and takes drags of saved strips over empty space,
// leaving the decisions to its delegate (the console). While a drag its
// delegate accepts is over it, it shows a 2-point black border.
//
//   auto* background = new BackgroundView(frame, window);
//   background->setDelegate(console);
//   background->setPattern(korvo::ui::Image::named("SectionPatternBlueGray"));
//
// The console calls drawRect() to paint its own background, and the dragging
// operations for drags over console space that no element takes.
//
// Threads. Main thread only.

#include "platform/core/Color.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

#include <variant>

// What the background view asks the console.
class BackgroundViewDelegate {
public:
    virtual ~BackgroundViewDelegate() = default;
    virtual void selectNone() = 0;
    virtual korvo::ui::DragOperation handleBackgroundViewDraggingEntered(const korvo::ui::DraggingInfo& info) = 0;
    virtual bool handleBackgroundViewPrepareForDragOperation(const korvo::ui::DraggingInfo& info) = 0;
    virtual bool handleBackgroundViewPerformDragOperation(const korvo::ui::DraggingInfo& info) = 0;
};

class BackgroundView : public korvo::ui::View {
public:
    // Registered for saved strips; filled with the window background grey.
    explicit BackgroundView(const korvo::core::Rect& frame, QWidget* parent = nullptr);

    void setDelegate(BackgroundViewDelegate* delegate) { mDelegate = delegate; } // not owned
    BackgroundViewDelegate* delegate() const { return mDelegate; }
    // The fill: a colour or a pattern image; redrawn.
    void setColor(const korvo::core::Color& color);
    void setPattern(const korvo::ui::Image& pattern);
    const std::variant<korvo::core::Color, korvo::ui::Image>& fill() const { return mFillColor; }
    bool isDragDestination() const { return inDragDestination; }

    // Fills the rectangle; with a drag over the view, a 2-point black border.
    void drawRect(korvo::ui::Graphics& g, const korvo::core::Rect& dirty) override;
    // The delegate clears the selection.
    void mouseDown(const korvo::ui::MouseEvent& event) override;
    // The delegate's answer; an accepted drag shows the border.
    korvo::ui::DragOperation draggingEntered(const korvo::ui::DraggingInfo& info) override;
    // Copy, while a drag moves over empty console space.
    korvo::ui::DragOperation continueDrag(const korvo::ui::DraggingInfo& info);
    korvo::ui::DragOperation draggingUpdated(const korvo::ui::DraggingInfo& info) override;
    void draggingExited(const korvo::ui::DraggingInfo& info) override;
    // The border goes before the drop is performed.
    bool prepareForDragOperation(const korvo::ui::DraggingInfo& info) override;
    bool performDragOperation(const korvo::ui::DraggingInfo& info) override;

private:
    bool inDragDestination = false;
    std::variant<korvo::core::Color, korvo::ui::Image> mFillColor;
    BackgroundViewDelegate* mDelegate = nullptr;
};
