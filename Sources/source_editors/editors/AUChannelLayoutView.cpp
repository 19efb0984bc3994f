/*
 * Draws one side of a unit as a strip of numbered channel cells grouped into elements, and turns
 * clicks into selections. The view keeps only the cell width; counts, types, names and the
 * selection are asked of the data source on each use. Drawing and hit testing share the same
 * geometry helpers, so both must start from a fresh cell width. AUSubEditor answers the questions
 * about channels from its profile and those about type, editing and chaining from its owner.
 */
#include "Sources/source_editors/editors/AUChannelLayoutView.h"

#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/source_editors/editors/EditorDrawing.h"
#include "Sources/source_editors/editors/EditorText.h"
#include "engine/utility/CAAudioUnit.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

#include <algorithm>
#include <cmath>

namespace ui = korvo::ui;
using korvo::core::Point;
using korvo::core::Rect;

namespace {

const ui::TextAttributes& nameStyle()
{
    // Built on first use and shared by all views, for element names and channel numbers alike.
    static const ui::TextAttributes text = setupeditors::smallCentredText(ui::Truncation::tail);
    return text;
}

} // namespace

AUChannelLayoutView::AUChannelLayoutView(const Rect& frame, QWidget* parent) : View(frame, parent) {}

AUChannelLayoutView::~AUChannelLayoutView() = default;

void AUChannelLayoutView::setDataSource(AUChannelLayoutViewDataSource* dataSource)
{
    // A null source is ignored and the earlier one stays in use.
    if (!dataSource)
        return;
    mDataSource = dataSource;
    updateCellWidth();
    setNeedsDisplay();
}

std::int64_t AUChannelLayoutView::shownChannels() const
{
    if (!mDataSource)
        return 0;
    // The data source's methods take a non-const view, so the const geometry helpers cast to call
    // them.
    auto& self = const_cast<AUChannelLayoutView&>(*this);
    const std::int64_t total = mDataSource->totalChannelCountInLayoutView(self);
    if (!mDataSource->layoutViewIsDynamic(self))
        return total;
    // A limited dynamic side shows its whole limit, so unused channels appear as spare cells: a
    // limit of 8 with elements of 2 and 2 leaves 4 free. Without a limit at least 2 cells are
    // shown, even when no element exists yet.
    const std::int64_t maximum = mDataSource->maxChannelCountInLayoutView(self);
    // A dynamic side without a limit shows what it holds.
    return maximum < 0 ? std::max<std::int64_t>(total, 2) : maximum;
}

void AUChannelLayoutView::updateCellWidth()
{
    const std::int64_t n = shownChannels();
    // Whole-number widths keep the cells even, and 5 units of the view stay free. A width of 405
    // with 8 channels gives 400 / 8 = 50; one of 1005 would give 125 and is capped at 60. The
    // lower bound catches views narrower than 5, and the test on n avoids a division by zero.
    mCellWidth = n > 0 ? std::clamp(std::floor((bounds().size.width - 5) / double(n)), 0.0, 60.0) : 0;
}

void AUChannelLayoutView::resizeEvent(QResizeEvent* e)
{
    View::resizeEvent(e);
    updateCellWidth();
}

double AUChannelLayoutView::leftEdge() const
{
    const double W = double(shownChannels()) * mCellWidth;
    // Centres the strip, then moves it to a half coordinate so that one-unit lines fall on whole
    // pixels. A view 405 wide with a strip of 400 gives 2.5, cut to 2, less 0.5: 1.5.
    return std::trunc((bounds().size.width - W) / 2) - 0.5;
}

// Sums the channels of the elements before this one: with counts 2 and 6 and cells 50 wide,
// element 1 starts 100 right of the edge. There is no check for a missing data source, so callers
// must make it first, as elementAtPoint and drawRect do.
double AUChannelLayoutView::elementX(std::int64_t element) const
{
    auto& self = const_cast<AUChannelLayoutView&>(*this);
    std::int64_t before = 0;
    for (std::int64_t k = 0; k < element; ++k)
        before += mDataSource->numChannelsForElementAtIndex(k, self);
    return leftEdge() + mCellWidth * double(before);
}

double AUChannelLayoutView::elementWidth(std::int64_t element) const
{
    auto& self = const_cast<AUChannelLayoutView&>(*this);
    return mCellWidth * double(mDataSource->numChannelsForElementAtIndex(element, self));
}

std::int64_t AUChannelLayoutView::elementAtPoint(Point p) const
{
    if (!mDataSource)
        return -1;
    auto& self = const_cast<AUChannelLayoutView&>(*this);
    const double W = double(shownChannels()) * mCellWidth;
    // Bounds the hit area to the strip. The element boxes tested below reach down to 48.5, past
    // its end at 40.5, so without this test a click on a name could select.
    if (!ui::pointInRect(p, {{leftEdge(), 0.5}, {W, 40}}))
        return -1;
    const std::int64_t elements = mDataSource->numElementsInLayoutView(self);
    // Boxes are inset by 3 on each side and begin at 8.5, so clicks near a divider or along the
    // strip's first edge select nothing, nor do those on spare cells.
    for (std::int64_t j = 0; j < elements; ++j)
        if (ui::pointInRect(p, {{elementX(j) + 3, 8.5}, {elementWidth(j) - 6, 40}}))
            return j;
    return -1;
}

void AUChannelLayoutView::mouseDown(const ui::MouseEvent& e)
{
    // The source's channel count may have changed since the last draw or resize, and a stale width
    // would map the click to the wrong element.
    updateCellWidth();
    const std::int64_t element = elementAtPoint(e.location);
    // Without a data source elementAtPoint gives -1, so this test also guards the call below.
    if (element >= 0)
        mDataSource->selectElementAtIndex(element, *this);
}

void AUChannelLayoutView::drawRect(ui::Graphics& g, const Rect&)
{
    updateCellWidth();
    const std::int64_t N = shownChannels();
    const double w = mCellWidth;
    const double W = double(N) * w;
    const double L = leftEdge();
    // The view's own ground, so that the black names read on any sheet.
    g.fillRect(bounds(), setupeditors::schemeGray(0.85));
    // Returns before the source is dereferenced. The strip has zero width in this case, leaving
    // the background and a bare outline at the centre.
    if (!mDataSource || N <= 0) {
        setupeditors::strokeRect(g, {{L, 0.5}, {W, 40}}, Qt::black);
        return;
    }
    auto& source = *mDataSource;
    const bool dynamic = source.layoutViewIsDynamic(*this);
    const std::int64_t elements = source.numElementsInLayoutView(*this);

    g.fillRect({{L, 0.5}, {W, 40}}, setupeditors::schemeGray(0.58));
    g.drawImage(ui::Image::named("AquaBackground"), {{L, 23.5}, {W, 16}}, {}, ui::CompositeOp::copy, 1.0);
    // Elements with a type get a lighter ground. This has to precede the grid lines, which it
    // would otherwise paint over.
    for (std::int64_t j = 0; j < elements; ++j)
        if (source.typeOfElementAtIndex(j, *this) != 0)
            g.fillRect({{elementX(j), 0.5}, {elementWidth(j), 24}}, setupeditors::schemeGray(0.75));
    // Draws only the inner boundaries, 1 to N - 1; the outline at the end supplies both outer
    // edges.
    for (std::int64_t k = 1; k < N; ++k)
        setupeditors::strokeLine(g, {L + double(k) * w, 1.5}, {L + double(k) * w, 23.5}, setupeditors::gridColor());

    const std::int64_t selected = source.selectedElementInLayoutView(*this);
    const QColor track = setupeditors::trackColor();
    for (std::int64_t j = 0; j < elements; ++j) {
        const double x = elementX(j);
        const double width = elementWidth(j);
        if (source.elementIsEditableAtIndex(j, *this)) {
            // Selection marks the number band even for an element of type 0, which gets no
            // coloured box.
            if (j == selected)
                g.drawImage(ui::Image::named("AquaHiliteBackground"), {{x, 23.5}, {width, 16}}, {},
                            ui::CompositeOp::copy, 1.0);
            const std::int64_t type = source.typeOfElementAtIndex(j, *this);
            if (type != 0) {
                if (j == selected) {
                    // The selected box is taller than the plain one, 17 against 12, and carries
                    // two frames: black one unit outside, then yellow on its own edge.
                    const Rect box{{x + 3, 3.5}, {width - 6, 17}};
                    g.fillRect(box, track);
                    setupeditors::strokeRect(g, {{box.origin.x - 1, box.origin.y - 1},
                                                 {box.size.width + 2, box.size.height + 2}},
                                             Qt::black);
                    setupeditors::strokeRect(g, box, setupeditors::yellowHighlightColor());
                } else {
                    g.fillRect({{x + 3, 6.5}, {width - 6, 12}}, setupeditors::quietColor(track));
                }
                // Only elements fed by device inputs, type 1, can show the chain, and the source
                // is not asked for the others.
                if (type == 1 && source.drawChainIconForElementAtIndex(j, *this)) {
                    const ui::Image chain = ui::Image::named("Chain");
                    if (!chain.isNull())
                        g.drawImage(chain, {{x + width / 2 - 10, 6.5}, chain.size()}, {},
                                    ui::CompositeOp::sourceOver, 0.8);
                }
            }
        } else {
            // A locked element is veiled over the full strip height; at 0.4 opacity the cells
            // beneath still show.
            QColor grey = setupeditors::gridColor();
            grey.setAlphaF(0.4);
            g.fillRect({{x, 0.5}, {width, 40}}, grey);
            const ui::Image lock = ui::Image::named("ColorLock");
            if (!lock.isNull())
                g.drawImage(lock, {{x + width / 2 - 5, 4.5}, lock.size()}, {}, ui::CompositeOp::sourceOver, 0.8);
        }
        // A dynamic side may have spare cells after its last element, so each element closes
        // itself with a line on its right. A fixed side has none, so a line on the left is enough
        // and the outline closes the last one.
        const double divider = dynamic ? x + width : x;
        setupeditors::strokeLine(g, {divider, 0.5}, {divider, 40.5}, Qt::black);
        g.drawText(source.nameOfElementAtIndex(j, *this), {{x + 2, 44.5}, {width - 4, 12}}, nameStyle());
    }
    // Numbers run across the whole strip without restarting at each element, and cover spare cells
    // too. They come after the band images, which are drawn in copy mode and would hide them.
    for (std::int64_t k = 1; k <= N; ++k)
        g.drawText(std::to_string(k), {{L + double(k - 1) * w + 2, 25.5}, {w - 4, 12}}, nameStyle());
    // The frame and the line between the two bands go last, over the fills that reach the strip's
    // edges.
    setupeditors::strokeRect(g, {{L, 0.5}, {W, 40}}, Qt::black);
    setupeditors::strokeLine(g, {L, 23.5}, {L + W, 23.5}, Qt::black);
}

// --- the sub-editor base -------------------------------------------------------------------------

AUSubEditor::AUSubEditor() = default;

AUSubEditor::~AUSubEditor() = default;

// The profile is shared with the caller, not copied, so edits made through either pointer show at
// the next draw.
void AUSubEditor::configureAUEditorForProfile(std::shared_ptr<AUChannelConfigurationProfile> profile,
                                              AUEditorDataSource* owner)
{
    itsProfile = std::move(profile);
    itsOwner = owner;
}

void AUSubEditor::configureSideChainEditorForProfile(std::shared_ptr<AUChannelConfigurationProfile> profile,
                                                     AUEditorDataSource* owner)
{
    itsProfile = std::move(profile);
    itsOwner = owner;
}

void AUSubEditor::cleanup()
{
    // From here on the layout callbacks answer with no channels, no elements and not dynamic, so a
    // later draw shows just the empty outline.
    itsProfile.reset();
    itsOwner = nullptr;
}

bool AUSubEditor::layoutViewIsDynamic(AUChannelLayoutView&)
{
    return itsProfile && itsProfile->isDynamic();
}

std::int64_t AUSubEditor::totalChannelCountInLayoutView(AUChannelLayoutView&)
{
    return itsProfile ? itsProfile->totalChannelCount() : 0;
}

std::int64_t AUSubEditor::maxChannelCountInLayoutView(AUChannelLayoutView&)
{
    return itsProfile ? itsProfile->maxChannels() : 0;
}

std::int64_t AUSubEditor::numElementsInLayoutView(AUChannelLayoutView&)
{
    return itsProfile ? itsProfile->numElements() : 0;
}

std::int64_t AUSubEditor::numChannelsForElementAtIndex(std::int64_t index, AUChannelLayoutView&)
{
    return itsProfile ? itsProfile->numChannelsForElementAtIndex(index) : 0;
}

std::string AUSubEditor::nameOfElement(std::int64_t index) const
{
    const bool input = isInputSide();
    // The index is checked before the cast because -1 would turn into a huge unsigned element
    // number.
    if (const CAAudioUnit* unit = itsOwner ? itsOwner->au() : nullptr; unit && unit->IsValid() && index >= 0) {
        const auto name = input ? GetAudioUnitInputElementName(*unit, std::uint32_t(index))
                                : GetAudioUnitOutputElementName(*unit, std::uint32_t(index));
        if (name && !name->empty())
            return *name;
    }
    // Used when there is no valid unit or its name is missing or empty. Shown numbers start at 1,
    // so input element 0 becomes "Input 1" before translation.
    return setupeditors::localizedFormat(input ? "Input %ld" : "Output %ld", {std::to_string(index + 1)});
}

std::string AUSubEditor::nameOfElementAtIndex(std::int64_t index, AUChannelLayoutView&)
{
    return nameOfElement(index);
}

std::int64_t AUSubEditor::typeOfElementAtIndex(std::int64_t index, AUChannelLayoutView&)
{
    // The type comes from the owner's wiring data, not from the profile; without an owner it is 0,
    // which the view draws with no box.
    return itsOwner ? itsOwner->typeOfElementAtIndex(index, isInputSide()) : 0;
}

bool AUSubEditor::elementIsEditableAtIndex(std::int64_t index, AUChannelLayoutView&)
{
    // Without an owner no element is editable, so the view draws them all locked.
    return itsOwner && itsOwner->elementIsEditableAtIndex(index, isInputSide());
}

bool AUSubEditor::drawChainIconForElementAtIndex(std::int64_t index, AUChannelLayoutView&)
{
    return itsOwner && itsOwner->elementIsChainAtIndex(index, isInputSide());
}
