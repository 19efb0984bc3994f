/*
 * Builds a titled window with a 900 by 520 content area that shrinks no further than 320 by 200,
 * then hands it to the base class.
 */
#include "Sources/ApplicationClasses/EmptyDocumentWindow.h"

#include "platform/ui/Window.h"

namespace korvo::shell {

EmptyDocumentWindow::EmptyDocumentWindow(const std::string& title)
{
    auto* window = new ui::Window(ui::Window::Style::titled);
    window->setTitle(title);
    window->setContentSize({900, 520});
    window->setContentMinSize({320, 200});
    setWindow(window);
}

} // namespace korvo::shell
