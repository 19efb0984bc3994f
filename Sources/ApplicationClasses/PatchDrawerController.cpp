/*
 * Shows a document's patches as an outline and turns clicks, check boxes and the two buttons into
 * changes of the document. The outline knows its rows only as addresses: a top row is a KRVPatch
 * held by the document, a row below it a pair held by outlineData, and patchOf and pairOf tell
 * which one an address is. prepareView builds the pairs, then connects the outline and the
 * notifications; cleanupView undoes this. Edits go through the document, mark it changed and
 * reload the outline where rows or the active patch change. Patch 0 is shown, but cannot be
 * opened, renamed or deleted.
 */
#include "Sources/ApplicationClasses/PatchDrawerController.h"

#include "Sources/ApplicationClasses/ColorAndTextCell.h"
#include "Sources/Model/Document/DocumentData.h"
#include "Sources/Model/Document/KRVPatch.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "platform/ui/ColorConversion.h"

#include <QCursor>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {
// The same names serve as the outline's column identifiers and as the values the data source and
// delegate methods compare with, so a column added under another name would come out empty and not
// editable.
constexpr const char* kNameColumn = "name";
constexpr const char* kActiveColumn = "active";
} // namespace

// --- KRVSourcePatchPair

KRVSourcePatchPair::KRVSourcePatchPair(const PatchSource& source, KRVPatch* patch)
    : mSource(std::make_unique<PatchSource>(source)), mPatch(patch)
{
}

// This is the pair's own copy, so it stays readable when the document's list of sources changes
// before the pairs are rebuilt.
const PatchSource& KRVSourcePatchPair::source() const { return *mSource; }

// --- PatchOutlineView

PatchOutlineView::PatchOutlineView(QWidget* parent) : korvo::ui::OutlineView(parent)
{
    // Names are edited by a slow click only; check boxes by a click.
    treeView()->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The tree view is also the context object, so Qt drops both connections when it is destroyed.
    QObject::connect(treeView(), &QTreeView::clicked, treeView(), [this] { handleOutlineViewClick(); });
    QObject::connect(treeView(), &QTreeView::doubleClicked, treeView(), [this] { handleOutlineViewDoubleClick(); });
}

// Starts a possible name edit. The mouse position and the count of double clicks are kept as they
// are now and compared a second later. A key flag left over from before this click is cleared, so
// only keys pressed after it count.
void PatchOutlineView::handleOutlineViewClick()
{
    const QPoint mouse = QCursor::pos();
    mKeysWerePressed = false;
    // Each click asks whether a double click came after it, not whether one
    // came since the last delayed edit ran: a click shortly before a double
    // click would otherwise take the double click as its own, and the double
    // click's first click would go on to edit.
    const std::uint64_t doubleClicksAtClick = mDoubleClicks;
    // The call is dropped when the outline is gone before its turn.
    QPointer<QTreeView> alive(treeView());
    QTimer::singleShot(kSlowClickDelayMs, treeView(), [this, alive, mouse, doubleClicksAtClick] {
        if (!alive)
            return;
        // If the count was 4 at the click and a double click followed, it is 5 now and the edit is
        // dropped; if it is still 4, the click stood alone.
        mViewWasDoubleClicked = mDoubleClicks != doubleClicksAtClick;
        handleOutlineClickOffloaded(mouse);
    });
}

// Edits the name only if no double click or key came since the click and the mouse has not moved
// by a single pixel. The row is the one selected now. Row 0 is left out because it is the default
// patch, and a level other than 0 because that row is a source.
void PatchOutlineView::handleOutlineClickOffloaded(QPoint mouseAtClick)
{
    const int row = selectedRow();
    if (!mViewWasDoubleClicked && !mKeysWerePressed && row > 0 && levelForRow(row) == 0
        && QCursor::pos() == mouseAtClick)
        editColumn(0, row);
    // A double click sets this flag too, so it is cleared after each delayed run and does not
    // carry over to a later direct call.
    mViewWasDoubleClicked = false;
}

void PatchOutlineView::handleOutlineViewDoubleClick()
{
    mViewWasDoubleClicked = true;
    // The count only goes up, so one double click cancels the edits of all the clicks still
    // waiting, not just the latest one.
    ++mDoubleClicks;
    itemWasActivatedDispatcher();
}

// A double click on empty space has no selected row or item to act on, and the callback is null
// once the controller has gone.
void PatchOutlineView::itemWasActivatedDispatcher()
{
    const int row = selectedRow();
    if (row >= 0 && itemAtRow(row) && onDoubleClick)
        onDoubleClick();
}

void PatchOutlineView::keyPressEvent(QKeyEvent* event)
{
    // A key pressed between a click and its delayed edit cancels the edit.
    mKeysWerePressed = true;
    korvo::ui::OutlineView::keyPressEvent(event);
}

// --- PatchDrawerController

PatchDrawerController::PatchDrawerController(MixerView* mixerView, QWidget* parent)
    : mixer(mixerView), mView(new korvo::ui::View(parent))
{
    auto* column = new QVBoxLayout(mView);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(6);
    mOutlineView = new PatchOutlineView(mView);
    // The name column has to be added first: the stretch below and the delayed edit both address
    // it as column 0.
    mOutlineView->addColumn(kNameColumn, "Patch", 120);
    mOutlineView->addColumn(kActiveColumn, "Active", 40);
    // Qt would otherwise widen the last column; the spare width should go to the names, not to the
    // check boxes.
    mOutlineView->treeView()->header()->setStretchLastSection(false);
    mOutlineView->treeView()->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The pane starts 181 points wide: a narrow indent leaves the names room.
    mOutlineView->treeView()->setIndentation(14);
    // The name column shows each source's colour.
    auto* cell = new ColorAndTextCell();
    mOutlineView->setCell(kNameColumn, cell);
    column->addWidget(mOutlineView, 1);

    auto* row = new QHBoxLayout();
    addPatchButton = new QPushButton(QStringLiteral("+"), mView);
    deletePatchButton = new QPushButton(QStringLiteral("-"), mView);
    addPatchButton->setFixedWidth(28);
    deletePatchButton->setFixedWidth(28);
    // Nothing is selected yet; selectionDidChange enables the button once a patch other than the
    // default one is selected.
    deletePatchButton->setEnabled(false);
    statusTextField = new QLabel(mView);
    statusTextField->setStyleSheet(QStringLiteral("font-size: 10px;"));
    row->addWidget(addPatchButton);
    row->addWidget(deletePatchButton);
    row->addStretch(1);
    column->addLayout(row);
    column->addWidget(statusTextField);
    QObject::connect(addPatchButton, &QPushButton::clicked, mView, [this] { addPatch(); });
    QObject::connect(deletePatchButton, &QPushButton::clicked, mView, [this] { deletePatch(); });
    // The callback captures this controller, which is why the destructor clears it.
    mOutlineView->onDoubleClick = [this] { handleDoubleClick(); };
}

PatchDrawerController::~PatchDrawerController()
{
    // The widgets belong to the parent widget and can outlive this controller. cleanupView returns
    // early if the pane was never prepared, so the outline's pointers back to the controller are
    // cleared here in either case.
    cleanupView();
    if (mOutlineView) {
        mOutlineView->setDataSource(nullptr);
        mOutlineView->setDelegate(nullptr);
        mOutlineView->onDoubleClick = nullptr;
    }
}

// Asks about the whole window holding the pane, not about the pane itself.
bool PatchDrawerController::isShown() const { return mView->QWidget::window()->isVisible(); }

TrackDocument* PatchDrawerController::document() const { return mixer ? mixer->document() : nullptr; }

// Only exactly 1 takes the singular, so 0 gives "0 Patches in Document".
std::string PatchDrawerController::statusText(std::int64_t patches)
{
    return patches == 1 ? std::string("1 Patch in Document") : std::to_string(patches) + " Patches in Document";
}

// Does nothing without a document. The old observations are dropped first, so that a second call
// does not leave two of each and rebuild the outline twice per change.
void PatchDrawerController::prepareView()
{
    TrackDocument* doc = document();
    if (!doc)
        return;
    auto& center = korvo::app::NotificationCenter::defaultCenter();
    mObservations.clear();
    // These five change which sources exist, so the pairs must be made anew, not just redrawn.
    for (const char* name : {kDocumentBusAddNotification, kDocumentSidechainBusRemovalNotification,
                             kAudioTrackAddedNotification, kDocumentSidechainTrackRemovalNotification,
                             kAudioViewTrackRemovalNotification})
        mObservations.push_back(center.observe(name, doc, [this](const korvo::app::Notification&) {
            updateTableAndData();
        }));
    // A new name leaves the set of sources as it was; the rows read names when they are drawn, so
    // a reload is enough.
    mObservations.push_back(center.observe(modelnotification::kSourceNameChanged, doc,
                                           [this](const korvo::app::Notification&) { updateData(); }));
    // Observed without naming the document, because the object sent is the bus;
    // handleBusColorChange sorts out the buses of other documents.
    mObservations.push_back(center.observe(modelnotification::kTrackColorWasUpdated, nullptr,
                                           [this](const korvo::app::Notification& n) {
                                               handleBusColorChange(n.object);
                                           }));
    // The pairs come before the data source is set, since numberOfChildren answers 0 while
    // outlineData is null.
    buildOutlineData();
    mOutlineView->setDelegate(this);
    mOutlineView->setDataSource(this);
    statusTextField->setText(QString::fromStdString(statusText(doc->data().numPatches())));
    mPrepared = true;
    // Run by hand to bring the Delete button in line with whatever is selected at this point.
    selectionDidChange();
}

void PatchDrawerController::cleanupView()
{
    // Dropped before the check, so no notification can reach a pane that is not prepared.
    mObservations.clear();
    if (!mPrepared)
        return;
    mPrepared = false;
    // The outline stops asking before its items go.
    mOutlineView->setDataSource(nullptr);
    outlineData.reset();
}

// Makes one pair for each source of the document, in the document's order, whether or not the
// patch holds it; the check box shows that. Needs a document.
std::vector<std::unique_ptr<KRVSourcePatchPair>> PatchDrawerController::pairsForPatch(KRVPatch* patch) const
{
    std::vector<std::unique_ptr<KRVSourcePatchPair>> pairs;
    const DocumentData& data = document()->data();
    for (std::int64_t i = 0; i < data.numPatchSources(); ++i)
        pairs.push_back(std::make_unique<KRVSourcePatchPair>(data.patchSourceAtIndex(i), patch));
    return pairs;
}

// Gives each patch its own row objects: 3 patches and 4 sources make 12 pairs. Patch 0 gets pairs
// too, though they are never shown. Entries of patches that are gone are not removed here, so
// updateTableAndData clears the map first. Needs a document.
void PatchDrawerController::buildOutlineData()
{
    if (!outlineData)
        outlineData = std::make_unique<std::map<KRVPatch*, std::vector<std::unique_ptr<KRVSourcePatchPair>>>>();
    const DocumentData& data = document()->data();
    for (std::int64_t i = 0; i < data.numPatches(); ++i) {
        KRVPatch* patch = data.patchAtIndex(i);
        (*outlineData)[patch] = pairsForPatch(patch);
    }
}

void PatchDrawerController::updateData()
{
    if (isShown())
        mOutlineView->reloadData();
}

// A hidden pane is left as it is. The clear frees the old pairs, so it must be followed at once by
// the rebuild and the reload, which gives the outline the new addresses.
void PatchDrawerController::updateTableAndData()
{
    if (!mPrepared || !isShown())
        return;
    // Items are looked up by address only, so the outline may still name
    // the old pairs while it reloads.
    outlineData->clear();
    buildOutlineData();
    mOutlineView->reloadData();
}

void PatchDrawerController::addPatch()
{
    TrackDocument* doc = document();
    if (!doc || !mPrepared)
        return;
    DocumentData& data = doc->data();
    // Read before createPatch, so the sources are copied from the patch that was active before the
    // new one existed.
    KRVPatch* active = data.activePatch();
    KRVPatch* patch = doc->createPatch();
    if (!patch)
        return;
    auto pairs = pairsForPatch(patch);
    // If the active patch holds 2 of 5 sources, the new patch is given those 2 but still gets 5
    // rows. Without an active patch none are added.
    for (const auto& pair : pairs)
        if (active && active->isSourceInPatch(pair->source()))
            patch->addSourceToPatch(pair->source());
    (*outlineData)[patch] = std::move(pairs);
    doc->updateChangeCountDone();
    statusTextField->setText(QString::fromStdString(statusText(data.numPatches())));
    mOutlineView->reloadData();
}

void PatchDrawerController::deletePatch()
{
    TrackDocument* doc = document();
    const int row = mOutlineView->selectedRow();
    if (!doc || !mPrepared || row < 0)
        return;
    // For a selected source row this is null, so Delete never takes out the patch above it.
    KRVPatch* patch = patchOf(mOutlineView->itemAtRow(row));
    if (!patch || patch == doc->data().patchAtIndex(0))
        return;
    // The pairs point to the patch without owning it, so they go before the patch does.
    outlineData->erase(patch);
    doc->deletePatch(patch);
    doc->updateChangeCountDone();
    statusTextField->setText(QString::fromStdString(statusText(doc->data().numPatches())));
    mOutlineView->reloadData();
    // The selected row may now be another patch or none, so the button is set again.
    selectionDidChange();
}

void PatchDrawerController::handleDoubleClick()
{
    TrackDocument* doc = document();
    const int row = mOutlineView->selectedRow();
    if (!doc || row < 0)
        return;
    // A source row gives null, and a patch that is already active is skipped so the document is
    // not marked changed for nothing.
    if (KRVPatch* patch = patchOf(mOutlineView->itemAtRow(row)); patch && patch != doc->data().activePatch()) {
        doc->setActivePatch(patch);
        doc->updateChangeCountDone();
    }
    // The bold name has to move from the old active patch to the new one.
    mOutlineView->reloadData();
}

void PatchDrawerController::handleBusColorChange(const void* object)
{
    TrackDocument* doc = document();
    if (!doc || !object)
        return;
    // Used only as an address to compare, never read through, and one match is enough to reload.
    const auto* bus = static_cast<const Bus*>(object);
    for (std::int64_t i = 0; i < doc->data().numPatchSources(); ++i)
        if (doc->data().patchSourceAtIndex(i).bus == bus) {
            mOutlineView->reloadData();
            return;
        }
}

// Compares addresses and never reads through the item, so one whose object has been freed can
// still be passed in. Null means the item is a pair, the root, or no longer known.
KRVPatch* PatchDrawerController::patchOf(korvo::ui::Item item) const
{
    TrackDocument* doc = document();
    if (!doc || !item)
        return nullptr;
    const DocumentData& data = doc->data();
    for (std::int64_t i = 0; i < data.numPatches(); ++i)
        if (data.patchAtIndex(i) == item)
            return data.patchAtIndex(i);
    return nullptr;
}

const KRVSourcePatchPair* PatchDrawerController::pairOf(korvo::ui::Item item) const
{
    // Patches are ruled out first; what is left is searched through the pairs of every patch,
    // again by address only.
    if (!outlineData || !item || patchOf(item))
        return nullptr;
    for (const auto& [patch, pairs] : *outlineData)
        for (const auto& pair : pairs)
            if (pair.get() == item)
                return pair.get();
    return nullptr;
}

// A null item is the invisible root, whose children are the patches. Patch 0 and the source rows
// report 0, so the outline has two levels at most.
int PatchDrawerController::numberOfChildren(korvo::ui::Item item)
{
    TrackDocument* doc = document();
    if (!doc || !outlineData)
        return 0;
    if (!item)
        return int(doc->data().numPatches());
    KRVPatch* patch = patchOf(item);
    if (!patch || patch == doc->data().patchAtIndex(0))
        return 0;
    const auto it = outlineData->find(patch);
    return it == outlineData->end() ? 0 : int(it->second.size());
}

// Must agree with numberOfChildren on order and range. At the root it needs a document and a valid
// index; below a patch the index is checked here and null is returned when it is out of range.
korvo::ui::Item PatchDrawerController::child(int index, korvo::ui::Item item)
{
    TrackDocument* doc = document();
    if (!item)
        return doc->data().patchAtIndex(index);
    const auto it = outlineData->find(patchOf(item));
    if (it == outlineData->end() || index < 0 || index >= int(it->second.size()))
        return nullptr;
    return it->second[std::size_t(index)].get();
}

bool PatchDrawerController::isExpandable(korvo::ui::Item item)
{
    KRVPatch* patch = patchOf(item);
    // patchOf is null without a document, so the test of patch keeps document() from being used
    // when it is null.
    return patch && patch != document()->data().patchAtIndex(0);
}

QVariant PatchDrawerController::objectValue(const std::string& column, korvo::ui::Item item)
{
    TrackDocument* doc = document();
    if (!doc)
        return {};
    if (KRVPatch* patch = patchOf(item)) {
        if (column == kNameColumn)
            return QString::fromStdString(patch->name());
        return {}; // no check box on patch rows
    }
    const KRVSourcePatchPair* pair = pairOf(item);
    if (!pair)
        return {};
    if (column == kActiveColumn)
        return pair->patch()->isSourceInPatch(pair->source());
    const PatchSource& source = pair->source();
    // A bus carrying exactly one track is shown by that track's name, or as an empty text if it
    // has none. With 0, 2 or more tracks, or no bus, the source's own name is used.
    if (source.bus && source.bus->numTracks() == 1)
        if (auto track = source.bus->trackAtIndex(0))
            return QString::fromStdString(track->name().value_or(std::string()));
    return QString::fromStdString(source.name());
}

void PatchDrawerController::setObjectValue(const QVariant& value, const std::string& column, korvo::ui::Item item)
{
    TrackDocument* doc = document();
    if (!doc)
        return;
    if (KRVPatch* patch = patchOf(item)) {
        // An empty or unchanged name is dropped, so leaving the editor without typing does not
        // mark the document changed.
        if (column == kNameColumn && patch != doc->data().patchAtIndex(0) && !value.toString().isEmpty() &&
            value.toString().toStdString() != patch->name()) {
            patch->setName(value.toString().toStdString());
            doc->updateChangeCountDone();
        }
        return;
    }
    if (const KRVSourcePatchPair* pair = pairOf(item); pair && column == kActiveColumn) {
        // Set through the document and not on the patch directly, because a tick in the active
        // patch also affects the document's sources.
        doc->setSource(pair->source(), pair->patch(), value.toBool());
        doc->updateChangeCountDone();
    }
}

bool PatchDrawerController::shouldEdit(const std::string& column, korvo::ui::Item item)
{
    if (column == kActiveColumn)
        return pairOf(item) != nullptr;
    // A name is edited only through the slow click, never the default patch's.
    KRVPatch* patch = patchOf(item);
    return column == kNameColumn && patch && patch != document()->data().patchAtIndex(0);
}

korvo::ui::CellType PatchDrawerController::cellType(const std::string& column, korvo::ui::Item item)
{
    // Patch rows have no tick of their own, so their Active cell stays an empty text cell.
    return (column == kActiveColumn && pairOf(item)) ? korvo::ui::CellType::checkBox : korvo::ui::CellType::text;
}

std::optional<QFont> PatchDrawerController::font(const std::string&, korvo::ui::Item item)
{
    // Small, as the status line below the outline.
    QFont f;
    f.setPixelSize(11);
    KRVPatch* patch = patchOf(item);
    // Bold marks the active patch. Source rows give a null patch and stay plain.
    f.setBold(patch && patch == document()->data().activePatch());
    return f;
}

std::optional<QColor> PatchDrawerController::cellColor(const std::string& column, korvo::ui::Item item)
{
    if (column != kNameColumn)
        return std::nullopt;
    const KRVSourcePatchPair* pair = pairOf(item);
    if (!pair)
        return std::nullopt;
    const PatchSource& source = pair->source();
    // The bus's colour comes first, the track's is used only without a bus, and a source with
    // neither gets no colour.
    if (source.bus)
        return korvo::ui::toQt(source.bus->color());
    if (source.track)
        return korvo::ui::toQt(source.track->color());
    return std::nullopt;
}

// Delete is possible only for a patch row other than patch 0, the same condition deletePatch
// checks again.
void PatchDrawerController::selectionDidChange()
{
    const int row = mOutlineView->selectedRow();
    KRVPatch* patch = row >= 0 ? patchOf(mOutlineView->itemAtRow(row)) : nullptr;
    deletePatchButton->setEnabled(patch && document() && patch != document()->data().patchAtIndex(0));
}
