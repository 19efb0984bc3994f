#pragma once
// The parts of the inspector's window: the panel, the centred message shown
// instead of a view ("Empty Inspector", "View Not Found"), and the toolbar
// drawn in the inspected track's colour.
//
//   auto* panel = new InspectorPanel(floating);
//   auto* message = new CustomMessageView({{0, 0}, {5, 5}}, "Empty Inspector");
//   CustomToolbarView toolbar("QLAUInspectorToolbar-0");
//   toolbar.setColor(track.color());               // none: the section pattern
//
// Threads. Main thread.

#include "platform/core/Color.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/View.h"

#include <optional>
#include <string>

// The inspector's window: floats above the document windows when asked
// (the preference "KRVUseFloatingWindows"), stays shown while the program is
// inactive, and is never the main window. Key presses in it reach the
// program's key bindings.
class InspectorPanel : public korvo::ui::Panel {
public:
    explicit InspectorPanel(bool floating);
};

// One message, centred in the view; the text is wrapped to the view's width
// once, when the view is made.
class CustomMessageView : public korvo::ui::View {
public:
    CustomMessageView(const korvo::core::Rect& frame, const std::string& text, double proportionalTextSize = 1.0);
    bool isFlipped() const override { return true; }
    // The text as drawn (with the line breaks wrapping put in).
    const std::string& text() const { return mText; }
    // Breaks the text into lines no wider than `maxWidth` (in `font`), at the
    // line-break positions of the text only: the number of lines is the text's
    // width over maxWidth, each holding about as many characters; a text that
    // fits, or of which not one character would fit a line, is kept whole.
    static std::string getWrappedString(const std::string& text, const QFont& font, double maxWidth);

protected:
    void drawRect(korvo::ui::Graphics& g, const korvo::core::Rect& dirty) override;

private:
    std::string mText;
    korvo::ui::TextAttributes mAttributes;
    korvo::core::Size mTextSize{0, 0};
};

// A toolbar drawn in a colour; without one, the section pattern.
class CustomToolbarView : public korvo::ui::Toolbar {
public:
    explicit CustomToolbarView(std::string identifier);
    void setColor(const std::optional<korvo::core::Color>& color);
    const std::optional<korvo::core::Color>& color() const { return mColor; }

private:
    class Background;
    std::optional<korvo::core::Color> mColor;
    Background* mBackground; // owned by the toolbar's widget
};
