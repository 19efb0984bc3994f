#pragma once
// One bus of a document in the console: a column (KRVTrackView) per track of
// the bus, side by side and overlapping by one point, over a fill in the bus
// colour, with a title band along the top and an outline with rounded top
// corners. It follows its bus's colour and activation, takes colour and
// image-file drops (the fill only), and opens the bus's edit sheet on a
// double click of its title band (subclasses; the base opens none).
//
//   auto view = std::make_shared<KRVBusView>(skin->defaultGroupFrame(), bus.get(), KRVSkin::audioGroup, console);
//   view->trackViewAtIndex(0)->manager()->sectionWithType(SectionInfo::volume);
//
// The bus is not owned and must outlive the view. The columns are owned and
// are children of the view (after the fill).
//
// Observes "KRV_TrackColorWasUpdatedNotification" and
// "KRV_BusActivationChangedNotification" of its bus.
//
// Threads. Main thread only.

#include "Sources/MixerView/DrawnElements/KRVPseudoViewBase.h"
#include "platform/app/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Bus;
class ColorData;
class KRVSolidColorPseudoView;
class KRVBusView;
class KRVStripConsole;
class KRVTrackView;
class Track;

// The constructor of a bus view class: frame, bus, group type, console.
using BusViewFactory = std::function<std::shared_ptr<KRVBusView>(const korvo::core::Rect&, Bus*, std::int64_t,
                                                                 korvo::ui::View*)>;

class KRVBusView : public KRVPseudoViewBase {
public:
    // The owning view is normally the console (MixerView).
    KRVBusView(const Rect& frame, Bus* bus, std::int64_t groupType, korvo::ui::View* owner);
    ~KRVBusView() override;

    Bus* bus() const { return mBus; }
    korvo::ui::View* owner() const { return _view(); }
    // The console the view is on; null when its owning view is none.
    KRVStripConsole* console() const;
    // The bus view classes the console makes by name (the output, send and
    // input bus views register theirs); null for a name nobody registered.
    static void registerBusViewClass(std::string name, BusViewFactory factory);
    static BusViewFactory registeredBusViewClass(std::string_view name);
    std::int64_t groupType() const { return mType; }
    // 15 matches any input type (1 to 4).
    bool isType(std::int64_t type) const;
    std::string busName() const;
    void setBusName(const std::string& name);
    Color busColor() const;
    void setBusColor(const Color& color);
    static double titleOffset() { return 2.0; }

    std::int64_t numTrackViews() const { return std::int64_t(mTrackViews.size()); }
    KRVTrackView* trackViewAtIndex(std::int64_t column) const;
    std::shared_ptr<KRVTrackView> sharedTrackViewAtIndex(std::int64_t column) const;
    void addTrackView(const std::shared_ptr<KRVTrackView>& view);
    void addTrackView(const std::shared_ptr<KRVTrackView>& view, std::uint64_t column);
    void addTrackViews(const std::vector<std::shared_ptr<KRVTrackView>>& views);
    // Also removes the track from the bus.
    void removeTrackViewAtIndex(std::uint64_t column);
    void removeTrackViewWithTrack(const Track* track);
    // Takes the column out of the view without touching the bus (the track is
    // already gone or going).
    void forgetTrackViewWithTrack(const Track* track);

    void setColorData(const ColorData& data);
    KRVPseudoViewBase* backgroundRenderer() const { return mBackgroundRenderer.get(); }
    KRVSolidColorPseudoView* titleAreaRenderer() const { return mTitleAreaRenderer.get(); }
    const std::optional<korvo::ui::Path>& busPath() const { return mBusPath; }
    void colorChanged();
    void activationChanged();

    bool isSelected() const { return mIsSelected; }
    void setSelected(bool selected);
    bool isCollapsed() const { return mIsCollapsed; }
    void setCollapsed(bool collapsed);
    void setHidden(bool hidden) override;
    void hideInactiveTracks(bool hide);
    static Color sectionDividerColor();
    // Opens the bus's edit sheet: nothing here.
    virtual void invokeEditor(KRVPseudoViewBase* sender);

    KRVPseudoViewBase* mouseDownAtPoint(Point p) override;
    KRVPseudoViewBase* subviewContainingPoint(Point p) override;
    bool wantsDragTypes(const std::vector<std::string>& types) const override;
    DragOperation beginDrag(const DraggingInfo& info) override;
    DragOperation continueDrag(const DraggingInfo& info) override;
    void cancelDrag(const DraggingInfo& info) override;
    bool prepareDrag(const DraggingInfo& info) override;
    bool performDrag(const DraggingInfo& info) override;

    void drawRect(Graphics& g, const Rect& dirty) override;
    void setFrame(const Rect& frame) override;
    void adjustTracks();
    void adjustSize();
    void updatePathForRect(const Rect& r);
    void renderBackgroundInRect(Graphics& g, const Rect& target, const Rect& source);

private:
    static korvo::ui::Path outline(double x0, double y0, double xr, double bottom);
    void replaceFill(const std::shared_ptr<KRVPseudoViewBase>& fill);

    Bus* mBus;
    std::shared_ptr<KRVPseudoViewBase> mBackgroundRenderer;
    std::int64_t mType;
    std::shared_ptr<KRVSolidColorPseudoView> mTitleAreaRenderer;
    std::vector<std::shared_ptr<KRVTrackView>> mTrackViews;
    bool mIsSelected = false;
    bool mIsCollapsed = false;
    std::optional<korvo::ui::Path> mBusPath;
    korvo::app::NotificationCenter::Observation mColorObservation;
    korvo::app::NotificationCenter::Observation mActivationObservation;
};
