#pragma once
// The browser of the strip library: saved strips (AUStripFile: "Strips" in each
// domain's audio folder, extension "austrip") listed by the name stored inside.
// Strips leave by dragging a file row onto the console and arrive by dropping a
// strip dragged from the console: onto a file row (after asking, it replaces
// that file), onto a folder row (written there under the strip's name), or
// onto the empty part of the list (the owner's save sheet asks for a name and
// a domain). A strip of the same stored name in the target folder is replaced
// only when the user agrees. Strips travel as kAUStripPasteboardType: the
// engine's strip dictionary {"name", "strips", ["source"]}, as stored.
//
//   AUStripManager strips(window->contentView());
//   strips.setOwner(&library);                       // runs the save sheet
//   strips.acceptDrop(info, strips.dropTargetAt(point));
//
// A drop that cannot be written is refused and the user told why; a strip
// without "name" is saved as "Unnamed Strip".
//
// Threads. Main thread.

#include "Sources/AUInspector/CAFileBrowser.h"
#include "platform/ui/Drag.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvo::ui {
class Pasteboard;
}

// What the browser asks of its window: the save sheet of a strip dropped
// outside the rows.
class StripSaveSheetOwner {
public:
    struct Answer {
        std::string name;
        bool local = false;
    };
    virtual ~StripSaveSheetOwner() = default;
    // Nothing when the user cancelled.
    virtual std::optional<Answer> saveStripSheetWithName(const std::string& name, bool inLocal) = 0;
    virtual void libraryManagerSelectionChanged() {}
};

class AUStripManager : public CAFileBrowser {
public:
    static constexpr const char* kUnnamedStrip = "Unnamed Strip";

    // Where a drop lands: a row (childIndex -1), between rows (childIndex of
    // the row below), or the whole view (no item, childIndex -1).
    struct DropTarget {
        korvo::ui::Item item = nullptr;
        int childIndex = -1;
    };

    explicit AUStripManager(QWidget* parent, bool scanNetwork = false);
    ~AUStripManager() override;

    void setOwner(StripSaveSheetOwner* owner) { mOwner = owner; }

    void rescanFiles() override;
    std::string fileExtension() const override;
    std::string nameKeyString() const override;

    // A copy of the strip file of a row; null for other rows and unreadable files.
    korvo::core::Ref<korvo::core::Dictionary> dictionaryForObject(korvo::ui::Item item);
    korvo::core::Ref<korvo::core::Dictionary> propertyListForSelectedItem();

    // Drag out: the first item's strip on the pasteboard; false without one.
    bool writeItemsToPasteboard(const std::vector<korvo::ui::Item>& items, korvo::ui::Pasteboard& pasteboard);
    // Drop in.
    DropTarget dropTargetAt(korvo::core::Point location) const;
    // (The outline's own drop calls, on an item and a child index, stay as they are.)
    using CAFileBrowser::acceptDrop;
    using CAFileBrowser::validateDrop;
    korvo::ui::DragOperation validateDrop(const korvo::ui::DraggingInfo& info, const DropTarget& target) const;
    bool acceptDrop(const korvo::ui::DraggingInfo& info, const DropTarget& target);
    // Whether a direct child of the folder has the strip's stored "name" (exact).
    bool proposedItemExistsAtLocation(const korvo::core::Dictionary& strip, const CAFileTree* folder);

    void selectionDidChange() override;

protected:
    korvo::ui::DragOperation draggingEntered(const korvo::ui::DraggingInfo& info) override;
    korvo::ui::DragOperation draggingUpdated(const korvo::ui::DraggingInfo& info) override;
    bool performDragOperation(const korvo::ui::DraggingInfo& info) override;

private:
    class DragStarter;
    bool isOwnDrag(const korvo::ui::DraggingInfo& info) const;
    bool askToReplace(const std::string& question, const std::string& name) const;
    bool write(korvo::core::MutableDictionary& strip, const std::string& fileName, const Location& location);

    std::unique_ptr<AUStripFile> mStrips;
    StripSaveSheetOwner* mOwner = nullptr;
    DragStarter* mDragStarter = nullptr; // owned by the tree's viewport
};
