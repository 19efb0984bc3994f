#pragma once
// The window of a document's console. Every title it is given through
// setTitle, the same one again included, is announced with
// "KRV_documentNameChangedNotification" (kDocumentNameChangedNotification)
// with the window as object, so that windows naming the document follow it.
// The document window's controller titles it through this class.
//
// Threads. Main thread.

#include "Sources/Model/Document/TrackDocument.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/Window.h"

#include <string>

class TrackDocumentWindow : public korvo::ui::Window {
public:
    using korvo::ui::Window::Window;

    void setTitle(const std::string& title)
    {
        korvo::ui::Window::setTitle(title);
        korvo::app::NotificationCenter::defaultCenter().post(kDocumentNameChangedNotification,
                                                             static_cast<korvo::ui::Window*>(this));
    }
};
