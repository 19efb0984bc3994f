#pragma once
// The patch pane of a document's drawer: the document's patches in an
// outline. Every patch but the default one (patch 0) opens onto the
// document's patch sources, each with a check box telling whether the patch
// holds it (ticking it changes the patch, and the document's sources when the
// patch is the active one). Add makes a patch holding what the active patch
// holds; Delete takes the selected patch out (the default one stays); a
// double click on a patch makes it active; a slow click (a click that no
// double click follows within a second, the mouse unmoved) edits a patch's
// name.
//
//   PatchDrawerController pane(mixerView, parent);
//   pane.prepareView();   // shown: observing the document, outline filled
//   pane.cleanupView();   // hidden
//
// Threads. Main thread.

#include "Sources/ApplicationClasses/DocumentDrawerController.h"
#include "platform/app/MainThread.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/OutlineView.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class KRVPatch;
class MixerView;
class QLabel;
class QPushButton;
class TrackDocument;
struct PatchSource;

// A row under a patch: one patch source of the document in one patch.
class KRVSourcePatchPair {
public:
    KRVSourcePatchPair(const PatchSource& source, KRVPatch* patch);
    const PatchSource& source() const;
    KRVPatch* patch() const { return mPatch; }

private:
    std::unique_ptr<PatchSource> mSource;
    KRVPatch* mPatch; // not owned
};

// The outline with the patch pane's click handling.
class PatchOutlineView : public korvo::ui::OutlineView {
public:
    // How long a click waits before it edits the clicked patch's name.
    static constexpr int kSlowClickDelayMs = 1000;

    explicit PatchOutlineView(QWidget* parent = nullptr);

    // What a double click on an item asks of the delegate.
    std::function<void()> onDoubleClick;

    void handleOutlineViewClick();
    void handleOutlineViewDoubleClick();
    // The delayed half of a click, with where the mouse was.
    void handleOutlineClickOffloaded(QPoint mouseAtClick);

    bool mViewWasDoubleClicked = false;
    bool mKeysWerePressed = false;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void itemWasActivatedDispatcher();

    // Double clicks so far: a click's delayed edit is cancelled by any that
    // came after that click.
    std::uint64_t mDoubleClicks = 0;
};

class PatchDrawerController : public DrawerPaneController,
                              public korvo::ui::OutlineDataSource,
                              public korvo::ui::OutlineDelegate {
public:
    PatchDrawerController(MixerView* mixer, QWidget* parent);
    ~PatchDrawerController() override;
    korvo::ui::View* view() const { return mView; }

    void prepareView() override;
    void cleanupView() override;

    void addPatch();
    void deletePatch();
    void buildOutlineData();
    void updateData();
    void updateTableAndData();
    void handleDoubleClick();
    // "1 Patch in Document" or "<n> Patches in Document".
    static std::string statusText(std::int64_t patches);

    PatchOutlineView* mOutlineView = nullptr;
    MixerView* mixer = nullptr;
    QPushButton* addPatchButton = nullptr;
    QPushButton* deletePatchButton = nullptr;
    QLabel* statusTextField = nullptr;
    bool isPrepared() const { return mPrepared; }

    // --- OutlineDataSource
    int numberOfChildren(korvo::ui::Item item) override;
    korvo::ui::Item child(int index, korvo::ui::Item item) override;
    bool isExpandable(korvo::ui::Item item) override;
    QVariant objectValue(const std::string& column, korvo::ui::Item item) override;
    void setObjectValue(const QVariant& value, const std::string& column, korvo::ui::Item item) override;
    // --- OutlineDelegate
    bool shouldEdit(const std::string& column, korvo::ui::Item item) override;
    korvo::ui::CellType cellType(const std::string& column, korvo::ui::Item item) override;
    std::optional<QFont> font(const std::string& column, korvo::ui::Item item) override;
    std::optional<QColor> cellColor(const std::string& column, korvo::ui::Item item) override;
    void selectionDidChange() override;

private:
    TrackDocument* document() const;
    bool isShown() const;
    KRVPatch* patchOf(korvo::ui::Item item) const; // null for a pair
    const KRVSourcePatchPair* pairOf(korvo::ui::Item item) const;
    std::vector<std::unique_ptr<KRVSourcePatchPair>> pairsForPatch(KRVPatch* patch) const;
    void handleBusColorChange(const void* object);

    korvo::ui::View* mView;
    std::unique_ptr<std::map<KRVPatch*, std::vector<std::unique_ptr<KRVSourcePatchPair>>>> outlineData;
    std::vector<korvo::app::NotificationCenter::Observation> mObservations;
    bool mPrepared = false;
};
