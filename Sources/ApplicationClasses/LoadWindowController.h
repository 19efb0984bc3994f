#pragma once
// A document's CPU load meter: a small borderless, floating, translucent
// window with a vertical bar showing the average render load of the
// document's engine, a held peak line, the share of the audio device's I/O
// cycle the engine may use (the bar above it is reddish), and the load as a
// percentage ("%2.1f"). The user drags it anywhere by its body, but never
// with its top above the top of the main screen.
//
// The application controller drives every open meter with one 0.1 s timer
// (updateLoad). A peak is held for the reading that set it and 15 more,
// unless a higher one comes; then it falls to the current peak.
//
// Threads. Main thread.

#include "Sources/ApplicationClasses/AppController.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <optional>

namespace korvo::shell {

class LoadView : public ui::View {
public:
    // Always 60 x 175 at the origin given.
    explicit LoadView(core::Point origin, QWidget* parent = nullptr);

    // A new reading: load and peak, 0 to 1.
    void drawLoad(double load, double peak);
    void setIOUsage(double usage);

    static double mapValue(double value, double range) { return value * range; }

    double load() const { return itsLoad; }
    double heldPeak() const { return itsMax; }
    double ioUsage() const { return mIOUsage; }
    const core::Rect& loadRect() const { return mLoadRect; }
    const core::Rect& labelRect() const { return mLabelRect; }
    // "%2.1f" of 100 times the load.
    static std::string percentText(double load);

protected:
    void drawRect(ui::Graphics& g, const core::Rect& dirty) override;

private:
    void makePaths(double width, double height);

    std::optional<ui::Path> windowBorder;
    std::optional<ui::Path> topTab;
    core::Rect mLoadRect;
    core::Rect mLabelRect;
    double itsLoad = 0;
    double itsMax = 0;
    double peakCount = 0;
    double mIOUsage = 1;
    bool updateCPUOnly = false;
};

// Borderless, clear, floating, with a shadow; dragged by its body.
class LoadWindow : public ui::Window {
public:
    LoadWindow();
    // The main screen's frame (origin bottom left); tests set another.
    std::function<core::Rect()> mainScreenFrame;
    // The origin a drag to the mouse location (screen, origin bottom left) gives.
    core::Point originForMouse(core::Point mouse) const;
    core::Point initialLocation;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
};

class LoadWindowController : public SecondaryWindowController {
public:
    explicit LoadWindowController(TrackDocument& owner);
    ~LoadWindowController() override;

    static constexpr const char* windowNibName() { return "LoadWindow"; }

    LoadView* theLoadView = nullptr;

    void awakeFromInterfaceFile() override;
    // Reads the document's first output bus and shows the reading.
    void updateLoad() override;
    // "KRV_IOUsageChangedNotification": the bus's usage when the device is the session's.
    void updateIOUsage(const app::Notification& notification);
    void handleDocumentNameChanged(const std::string& name) override;

private:
    app::NotificationCenter::Observation usageObservation_;
};

} // namespace korvo::shell
