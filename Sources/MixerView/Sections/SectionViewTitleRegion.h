#pragma once
// The title line of a strip section or of a bus: a drawn title with its own
// font, colour and alignment, cut at the tail to fit, or a real text field in
// its place (source sections show the track name that way). Ending the
// editing of the field renames the strip's track (or the bus) and marks the
// document edited.
//
//   auto title = std::make_shared<BusViewTitleRegion>(Rect{{x + 2, y}, {w - 4, 14}}, trackView);
//   title->setTitle("Inserts");
//   title->drawRect(g, dirty); // the owner draws it: it is not among its children
//
// The region's parent is the element that owns the title (a strip column or a
// bus view); it is drawn by that owner, not through the child list.
//
// Threads. Main thread only.

#include "Sources/MixerView/DrawnElements/KRVPseudoViewBase.h"
#include "platform/ui/Graphics.h"

#include <memory>
#include <optional>
#include <string>

class QLineEdit;
class KRVSolidColorPseudoView;

class SectionViewTitleRegion : public KRVPseudoViewBase {
public:
    // Title "Title", white text in the skin's group title font, left aligned,
    // cut at the tail; the owning view is the parent's.
    SectionViewTitleRegion(const Rect& frame, KRVPseudoViewBase* parent);
    ~SectionViewTitleRegion() override;

    // Through the text field while it exists, else the stored title.
    void setTitle(const std::string& title);
    std::string title() const;
    void setFontColor(const Color& color);
    void setFontSize(double points);
    void setFontName(const std::string& name);
    // 0 left, 1 right, 2 centre.
    void setTitleJustification(std::int64_t justification);
    const korvo::ui::TextAttributes& fontProperties() const { return mFontProperties; }
    // The frame inset by one point left and right.
    const Rect& titleStringRect() const { return mTitleStringRect; }

    void setFrame(const Rect& frame) override;
    virtual void setTitleRect(const Rect& rect) { setFrame(rect); }
    // With a text field only the field follows; the region keeps its own flags.
    void setHidden(bool hidden) override;
    void setEnabled(bool enabled) override;

    // Switches between the drawn title and the text field.
    void setEditable(bool editable);
    QLineEdit* textField() const { return mEditText; }
    // The text field's editing ended: renames the track or bus of the parent.
    void controlTextDidEndEditing();

    // The title clipped to its rectangle (nothing with a text field or hidden);
    // children are not drawn.
    void drawRect(Graphics& g, const Rect& dirty) override;
    void renderInRect(Graphics& g, const Rect& target) override;

protected:
    void drawTitle(Graphics& g, const Rect& r) const;

    korvo::ui::TextAttributes mFontProperties;
    std::optional<std::string> mTitle;
    Rect mTitleStringRect;
    QLineEdit* mEditText = nullptr; // owned by the console view once shown
};

class BusViewTitleRegion : public SectionViewTitleRegion {
public:
    // A plain region without a band of its own.
    BusViewTitleRegion(const Rect& frame, KRVPseudoViewBase* parent);
    // With a band of the colour; text colour and alignment from the skin for
    // the parent's group (the parent must be a bus view).
    BusViewTitleRegion(const Rect& frame, const Color& bandColor, KRVPseudoViewBase* parent);
    ~BusViewTitleRegion() override;

    void setTitleAreaColor(const Color& color);
    void setTitleTextColor(const Color& color) { setFontColor(color); }
    void setClippingPath(std::optional<korvo::ui::Path> path) override;
    void setTitleRect(const Rect& rect) override;
    KRVSolidColorPseudoView* titleAreaRenderer() const { return mTitleAreaRenderer.get(); }

    void drawRect(Graphics& g, const Rect& dirty) override;
    void renderInRect(Graphics& g, const Rect& target) override;

private:
    std::shared_ptr<KRVSolidColorPseudoView> mTitleAreaRenderer;
};
