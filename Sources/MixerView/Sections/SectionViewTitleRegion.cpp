/*
 * Shows a one-line title either by drawing it or through a text field laid over the same
 * rectangle. While mEditText exists it alone holds the text and mTitle is empty, so reads and
 * writes go to the field and the drawing functions skip the text. The font and colour setters keep
 * mFontProperties current for drawing and also push the change to a live field. When editing ends,
 * the superview receives the new name and the bus's document is marked dirty. The bus variant puts
 * a colour band behind the title.
 */
#include "Sources/MixerView/Sections/SectionViewTitleRegion.h"

#include <algorithm>
#include <cmath>

#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/Controls/KRVStripField.h"
#include "Sources/MixerView/DrawnElements/KRVColorPseudoViews.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewHost.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "platform/ui/ColorConversion.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

#include <QLineEdit>
#include <QPainter>

namespace {

// The origin moves by 1 and the width drops by 2, so the right edge comes in by 1 too: x 10, width
// 80 (edge 90) becomes x 11, width 78 (edge 89).
korvo::core::Rect insetTitleRect(const korvo::core::Rect& f)
{
    return {{f.origin.x + 1, f.origin.y}, {f.size.width - 2, f.size.height}};
}

// Every code other than 1 and 2 falls back to left, so an unexpected skin value still gives a
// usable alignment.
korvo::ui::TextAlignment alignmentFor(std::int64_t justification)
{
    switch (justification) {
    case 1:
        return korvo::ui::TextAlignment::right;
    case 2:
        return korvo::ui::TextAlignment::centre;
    default:
        return korvo::ui::TextAlignment::left;
    }
}

// Adds vertical centring to the horizontal side, because Qt takes both in one set of flags;
// TitleField::paintEvent hands the same flags on to drawText.
Qt::Alignment qtAlignment(korvo::ui::TextAlignment a)
{
    switch (a) {
    case korvo::ui::TextAlignment::right:
        return Qt::AlignRight | Qt::AlignVCenter;
    case korvo::ui::TextAlignment::centre:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// The title's text field. While it is not being edited it draws its text
// itself, cut at the tail to its width like the drawn title, over nothing:
// the title band behind it shows through whatever style its window has.
class TitleField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // A field open for editing or holding the focus needs the caret and selection that
        // QLineEdit paints. The drawing below is for the read-only, unfocused state that
        // setEditable leaves the field in.
        if (!isReadOnly() || hasFocus()) {
            QLineEdit::paintEvent(event);
            return;
        }
        QPainter p(this);
        p.setFont(font());
        // Uses the palette's Text role because setEditable and setFontColor put the title colour
        // there, so a colour change reaches this drawing too.
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
        const QRect r = contentsRect();
        // A text wider than r loses its tail to an ellipsis; TextSingleLine keeps a name with line
        // breaks on one line.
        p.drawText(r, int(alignment()) | Qt::TextSingleLine,
                   fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
    }
};

} // namespace

SectionViewTitleRegion::SectionViewTitleRegion(const Rect& frame, KRVPseudoViewBase* parent)
    : KRVPseudoViewBase(frame, parent ? parent->_view() : nullptr), mTitle("Title"),
      mTitleStringRect(insetTitleRect(frame))
{
    // controlTextDidEndEditing reads this superview back to find out what it has to rename.
    setSuperview(parent);
    // These two stay in force when the view has no skin; otherwise both are replaced.
    std::string fontName = "Helvetica";
    double fontSize = 11;
    if (const KRVSkin* skin = KRVPseudoViewHost::skinOf(_view())) {
        fontName = skin->groupTitleFontName();
        fontSize = double(skin->groupTitleFontSize());
    }
    mFontProperties.font = korvo::ui::fontNamed(fontName, fontSize);
    mFontProperties.color = Qt::white;
    mFontProperties.alignment = korvo::ui::TextAlignment::left;
    mFontProperties.truncation = korvo::ui::Truncation::tail;
}

SectionViewTitleRegion::~SectionViewTitleRegion() { releaseStripWidget(mEditText); }

// Writes to one place only, which keeps mTitle empty for as long as the field exists.
void SectionViewTitleRegion::setTitle(const std::string& title)
{
    if (mEditText)
        mEditText->setText(QString::fromStdString(title));
    else
        mTitle = title;
}

std::string SectionViewTitleRegion::title() const
{
    if (mEditText)
        return mEditText->text().toStdString();
    return mTitle.value_or(std::string());
}

void SectionViewTitleRegion::setFontColor(const Color& color)
{
    // Stored even without a field, since drawTitle and a field created later both take the colour
    // from here.
    mFontProperties.color = qcolor(color);
    if (mEditText) {
        QPalette palette = mEditText->palette();
        palette.setColor(QPalette::Text, mFontProperties.color);
        mEditText->setPalette(palette);
    }
}

// Rounds to whole pixels with a floor of 1, because QFont does not accept a pixel size of zero or
// less: 11.5 becomes 12, 0.2 becomes 1.
void SectionViewTitleRegion::setFontSize(double points)
{
    // Interface fonts are sized in pixels (one point, one pixel at scale 1).
    mFontProperties.font.setPixelSize(std::max(1, int(std::lround(points))));
    if (mEditText)
        mEditText->setFont(mFontProperties.font);
}

void SectionViewTitleRegion::setFontName(const std::string& name)
{
    const QFont& old = mFontProperties.font;
    // QFont answers -1 as pixel size when it was sized in points; the point size is then carried
    // over, so that a new family keeps the old size.
    const double size = old.pixelSize() > 0 ? double(old.pixelSize()) : old.pointSizeF();
    mFontProperties.font = korvo::ui::fontNamed(name, size);
    if (mEditText)
        mEditText->setFont(mFontProperties.font);
}

void SectionViewTitleRegion::setTitleJustification(std::int64_t justification)
{
    mFontProperties.alignment = alignmentFor(justification);
}

void SectionViewTitleRegion::setFrame(const Rect& frame)
{
    KRVPseudoViewBase::setFrame(frame);
    // Reads mFrame, so it has to come after the base call that receives the new frame.
    mTitleStringRect = insetTitleRect(mFrame);
    if (mEditText) {
        // toAlignedRect rounds outward to whole pixels so that no edge is cut: a span from 10.4 to
        // 30.7 becomes 10 to 31.
        if (auto* view = _view())
            mEditText->setGeometry(view->toWidgetRect(mTitleStringRect).toAlignedRect());
    }
}

void SectionViewTitleRegion::setHidden(bool hidden)
{
    if (mEditText)
        mEditText->setHidden(hidden);
    else
        KRVPseudoViewBase::setHidden(hidden);
}

void SectionViewTitleRegion::setEnabled(bool enabled)
{
    if (enabled != mIsEnabled && mEditText)
        mEditText->setEnabled(enabled);
}

void SectionViewTitleRegion::setEditable(bool editable)
{
    if (editable) {
        if (!mEditText) {
            // The view becomes the field's Qt parent, and Qt deletes child widgets together with
            // their parent.
            mEditText = new TitleField(_view());
            if (auto* view = _view())
                mEditText->setGeometry(view->toWidgetRect(mTitleStringRect).toAlignedRect());
            QPalette palette = mEditText->palette();
            palette.setColor(QPalette::Text, mFontProperties.color);
            // Matters when QLineEdit paints itself during editing: an opaque base would cover the
            // band behind the title.
            palette.setColor(QPalette::Base, Qt::transparent);
            mEditText->setPalette(palette);
            mEditText->setAlignment(qtAlignment(mFontProperties.alignment));
            mEditText->setFrame(false);
            mEditText->setFont(mFontProperties.font);
            mEditText->setAttribute(Qt::WA_MacShowFocusRect, false);
            // Read-only and without focus, the field takes the drawing path of
            // TitleField::paintEvent; typing is possible only after setReadOnly(false).
            mEditText->setReadOnly(true);
            mEditText->setFocusPolicy(Qt::NoFocus);
            // It only shows the name: the clicks on it are the console's (a
            // click selects the bus, a double click on its title opens its sheet).
            mEditText->setAttribute(Qt::WA_TransparentForMouseEvents);
            // The connection ends with the field. The lambda holds a raw this, so the region must
            // not go away while the field can still signal.
            QObject::connect(mEditText, &QLineEdit::editingFinished, mEditText,
                             [this] { controlTextDidEndEditing(); });
        }
        mEditText->setText(QString::fromStdString(mTitle.value_or(std::string())));
        // A field without a parent would open as a window of its own, so it is shown only inside a
        // view. The call is needed because a child added to a visible widget starts out hidden.
        if (_view())
            mEditText->show();
        // Has to follow setText above, which takes its text from mTitle; from here on the field is
        // the only holder.
        mTitle.reset();
    } else if (mEditText) {
        const std::string text = mEditText->text().toStdString();
        setTitle(text);
        delete mEditText;
        mEditText = nullptr;
    }
}

void SectionViewTitleRegion::controlTextDidEndEditing()
{
    if (!mEditText)
        return;
    // Copied before the focus is cleared and the rename runs, so both work from the text as it
    // stood when editing ended.
    const std::string text = mEditText->text().toStdString();
    mEditText->clearFocus();
    Bus* bus = nullptr;
    // The type of the superview decides what is renamed. With any other parent bus stays null, and
    // nothing is renamed or marked.
    if (auto* column = dynamic_cast<KRVTrackView*>(superview())) {
        column->setTrackName(text);
        if (Track* track = column->itsTrack())
            bus = track->ownerBus();
    } else if (auto* busView = dynamic_cast<KRVBusView*>(superview())) {
        busView->setBusName(text);
        bus = busView->bus();
    }
    if (bus)
        bus->dirtyDocument();
}

void SectionViewTitleRegion::drawTitle(Graphics& g, const Rect& r) const
{
    if (mTitle && !mTitle->empty())
        g.drawText(*mTitle, r, mFontProperties);
}

void SectionViewTitleRegion::drawRect(Graphics& g, const Rect& dirty)
{
    // Only the title's text is skipped here; BusViewTitleRegion has painted its band before this
    // call, so the band still appears.
    if (!korvo::ui::toQt(mTitleStringRect).intersects(korvo::ui::toQt(dirty)))
        return;
    // save and restore keep the clip from staying in force for whatever the owner draws next.
    g.save();
    if (!mEditText && !mIsHidden) {
        g.clip(mTitleStringRect);
        drawTitle(g, mTitleStringRect);
    }
    g.restore();
}

void SectionViewTitleRegion::renderInRect(Graphics& g, const Rect& target)
{
    if (mEditText || mIsHidden)
        return;
    // Keeps the title's offset within the frame and moves it to the target: frame x 100, title x
    // 101 and target x 5 give x 6. Only the target's origin counts; nothing is scaled to its size.
    const Rect r{{mTitleStringRect.origin.x - mFrame.origin.x + target.origin.x,
                  mTitleStringRect.origin.y - mFrame.origin.y + target.origin.y},
                 mTitleStringRect.size};
    g.save();
    g.clip(r);
    drawTitle(g, r);
    g.restore();
}

// --- BusViewTitleRegion

BusViewTitleRegion::BusViewTitleRegion(const Rect& frame, KRVPseudoViewBase* parent)
    : SectionViewTitleRegion(frame, parent)
{
}

BusViewTitleRegion::BusViewTitleRegion(const Rect& frame, const Color& bandColor, KRVPseudoViewBase* parent)
    : SectionViewTitleRegion(frame, parent)
{
    // The band gets the whole frame, so it reaches one point beyond the title's text rectangle on
    // either side.
    mTitleAreaRenderer = std::make_shared<KRVSolidColorPseudoView>(frame, bandColor, _view());
    addSubview(mTitleAreaRenderer);
    const KRVSkin* skin = KRVPseudoViewHost::skinOf(_view());
    auto* busView = dynamic_cast<KRVBusView*>(parent);
    // Without a skin, or under another kind of parent, the white left-aligned title of the base
    // constructor stays.
    if (skin && busView) {
        if (auto c = skin->titleTextColorForGroup(busView->groupType()))
            setFontColor(*c);
        setTitleJustification(skin->groupTitleJustification());
    }
}

BusViewTitleRegion::~BusViewTitleRegion()
{
    // Undoes the addSubview of the constructor; a region built without a band has nothing to take
    // out.
    if (mTitleAreaRenderer)
        removeSubview(mTitleAreaRenderer.get());
}

void BusViewTitleRegion::setTitleAreaColor(const Color& color)
{
    if (mTitleAreaRenderer)
        mTitleAreaRenderer->setColor(color);
}

void BusViewTitleRegion::setClippingPath(std::optional<korvo::ui::Path> path)
{
    if (mTitleAreaRenderer)
        mTitleAreaRenderer->setClippingPath(std::move(path));
}

// The way to move title and band together: setFrame is not overridden here, so calling it directly
// moves the title but leaves the band.
void BusViewTitleRegion::setTitleRect(const Rect& rect)
{
    SectionViewTitleRegion::setTitleRect(rect);
    if (mTitleAreaRenderer)
        mTitleAreaRenderer->setFrame(rect);
}

void BusViewTitleRegion::drawRect(Graphics& g, const Rect& dirty)
{
    // The band has to come first, or its fill would cover the text.
    if (mTitleAreaRenderer)
        mTitleAreaRenderer->drawRect(g, dirty);
    SectionViewTitleRegion::drawRect(g, dirty);
}

void BusViewTitleRegion::renderInRect(Graphics& g, const Rect& target)
{
    if (mTitleAreaRenderer) {
        // The same shift as for the title. A band that sits at the frame's origin lands exactly on
        // the target's origin.
        const Rect& band = mTitleAreaRenderer->frame();
        mTitleAreaRenderer->renderInRect(
            g, {{target.origin.x + band.origin.x - mFrame.origin.x, target.origin.y + band.origin.y - mFrame.origin.y},
                band.size});
    }
    SectionViewTitleRegion::renderInRect(g, target);
}
