#pragma once
// Libraries of small settings files kept in the audio support folders: presets
// of one audio unit, MIDI-thru settings and saved strips.
//
// CAFileHandling finds one sub-folder (say "Strips") below the audio support
// folder of the local, the user and, when asked, the network domain (see
// platform/app/Folders.h for where these are and how tests move them), scans
// each into a tree of folders and files with the class's extension, and reads
// and writes these files as XML property lists. The kinds below fix the
// sub-folder, the extension and what makes a file valid.
//
// Quick use (a strip library):
//
//   AUStripFile strips(false);
//   if (strips.GetUserTree() == nullptr)
//       strips.PrepareUserTree();                      // creates the user folder
//   CAFileTree* folder = strips.GetUserTree().get();
//   strips.SaveFile(folder, name.get(), stripDict.get()); // writes <name>.austrip
//   for (const CAFileTreeRef& node : folder->Children())
//       if (strips.IsFileNode(node.get())) { ... strips.ReadFile(node.get(), plist); ... }
//
// Names: a name given to SaveFile becomes a file name only when it is one plain
// name: empty names, "." and "..", names holding "/" or NUL, and names too long
// for a file name (with the extension added) are refused with -50; nothing is
// written then. Manufacturer and unit names of a preset's folders come from the
// unit's registration and are made safe instead (see CAAUPresetFile).
//
// Packages: a sub-folder whose name ends in a bundle suffix (".app", ".bundle",
// ".component", ".framework", ".lv2", ".plugin", ".vst", ".vst3", any case) is
// one item of another program, not a folder of settings files: scans skip it.
//
// Everything here runs on the main thread; the objects are not shared between
// threads.

#include "engine/utility/CAComponent.h"
#include "platform/app/Folders.h"
#include "platform/core/Status.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CAFileHandling;

// One node of a scanned folder: a folder (with its sub-folders and files as
// children, in the order the file system listed them) or a file. A node keeps
// its children alive, so holding a node keeps its branch; the parent link does
// not keep the parent.
class CAFileTree : public std::enable_shared_from_this<CAFileTree> {
public:
    CAFileTree(const CAFileTree&) = delete;
    CAFileTree& operator=(const CAFileTree&) = delete;

    const std::filesystem::path& URL() const { return mURL; }
    // What the node was when it was made: a folder or a file.
    bool IsDirectory() const { return mIsDirectory; }
    // The parent node, or null for a root (or when the parent is gone).
    std::shared_ptr<CAFileTree> Parent() const { return mParent.lock(); }
    const std::vector<std::shared_ptr<CAFileTree>>& Children() const { return mChildren; }
    std::size_t ChildCount() const { return mChildren.size(); }

private:
    friend class CAFileHandling;
    struct Key {};

public:
    CAFileTree(Key, std::filesystem::path url, bool isDirectory)
        : mURL(std::move(url)), mIsDirectory(isDirectory)
    {
    }

private:
    CAFileTree* AppendChild(std::filesystem::path url, bool isDirectory);

    std::filesystem::path mURL;
    bool mIsDirectory;
    std::weak_ptr<CAFileTree> mParent;
    std::vector<std::shared_ptr<CAFileTree>> mChildren;
};

using CAFileTreeRef = std::shared_ptr<CAFileTree>;

// Whether a folder is a package by the rule above (its name only).
bool IsPackageFolderName(const std::filesystem::path& folder);

class CAFileHandling {
public:
    using Domain = korvo::app::Domain;
    using ValueRef = korvo::core::Ref<korvo::core::Value>;

    CAFileHandling(const CAFileHandling&) = delete;
    CAFileHandling& operator=(const CAFileHandling&) = delete;
    virtual ~CAFileHandling() = default;

    // The file extension, without the dot.
    virtual std::string_view GetExtension() const = 0;
    // Whether `list` may be saved by this kind. The base asks only for a
    // property list that can be written (not null, not nested too deep).
    virtual bool IsValidPropertyList(const korvo::core::Value* list) const;

    // Rebuilds the local tree, then the network tree when asked, then the user
    // tree. A domain without a folder gets no tree (null).
    void RescanAll(bool includeNetwork);

    // Make sure a domain's folder exists and has a tree: 0 at once when it has
    // both; otherwise the folder is found, created when missing, recorded
    // through SetDomainFolder and scanned. Answers the first error.
    korvo::Status PrepareLocalTree();
    korvo::Status PrepareUserTree();
    korvo::Status PrepareNetworkTree();

    // The trees (null when the domain has no folder).
    const CAFileTreeRef& GetLocalTree() const { return mLocalTree; }
    const CAFileTreeRef& GetUserTree() const { return mUserTree; }
    const CAFileTreeRef& GetNetworkTree() const { return mNetworkTree; }

    static bool IsDirectoryNode(const CAFileTree* node);
    // A file with this kind's extension (compared ignoring case).
    bool IsFileNode(const CAFileTree* node) const;
    // 0 and the node's path; -50 for a null node.
    static korvo::Status GetNodeURL(const CAFileTree* node, std::filesystem::path& out);
    // A folder's last path component, or the "name" string saved in a file.
    // -50 for a null node, or a file whose content is not a dictionary with a
    // "name" string; a file that cannot be read answers ReadFile's error.
    korvo::Status GetNodeName(const CAFileTree* node, korvo::core::Ref<korvo::core::String>& out);

    // Reads a file node's XML property list: 0 and the list in `out`; -50 for a
    // folder node (or null); -43 for a missing file, -1 for a file that cannot be
    // read or parsed (the parser's text then goes to *errorText when given), or
    // the error of ConvertReadPropertyList. `out` is untouched on failure.
    korvo::Status ReadFile(const CAFileTree* node, ValueRef& out, std::string* errorText = nullptr);

    // Writes `data` as "<name>.<extension>" into the folder of a folder node,
    // replacing a file of that name (atomically), and adds a node for the file to
    // the folder node unless it already has one. -50 for a null or file node or a
    // name refused (see above); -1 when IsValidPropertyList refuses the data or
    // the write fails; else the error of MakePropertyListToSave.
    korvo::Status SaveFile(CAFileTree* folder, const korvo::core::String* name, korvo::core::Value* data);

protected:
    // Looks up the domain folders of `subFolder` (a constant name) without
    // creating anything; builds no trees.
    CAFileHandling(std::string_view subFolder, bool includeNetwork);

    // Records the folder of a domain and marks it found; null marks it not found.
    virtual korvo::Status SetDomainFolder(const std::filesystem::path* folder, Domain domain);
    // What SaveFile writes for `data` saved as `name`. Base: the data itself.
    virtual korvo::Status MakePropertyListToSave(korvo::core::Value* data, const korvo::core::String* name,
                                                 ValueRef& out);
    // Lets go of what MakePropertyListToSave made. Base: nothing to do (the
    // reference goes when the caller's ends).
    virtual void ReleasePropertyListToSave(ValueRef& list);
    // What ReadFile hands out for a list it read. Base: the list itself.
    virtual korvo::Status ConvertReadPropertyList(ValueRef read, ValueRef& out);

    // The domain's audio support folder and, below it, `subFolder`: 0 and the
    // folder; -43 when missing and not `create`; -1 when it cannot be created or
    // is in the way as something other than a folder; -50 for a refused name.
    static korvo::Status FindDomainFolder(Domain domain, std::string_view subFolder, std::filesystem::path& out,
                                          bool create);
    static korvo::Status MakeSubfolder(const std::filesystem::path& parent, std::string_view name,
                                       std::filesystem::path& out, bool create);

    bool IsDomainFound(Domain domain) const;
    const std::filesystem::path& DomainFolder(Domain domain) const;

private:
    korvo::Status PrepareTree(Domain domain);
    CAFileTreeRef BuildTree(const std::filesystem::path* folder);
    void ScanFolder(CAFileTree& node, std::vector<std::pair<std::uintmax_t, std::uintmax_t>>& open);

    std::filesystem::path mLocalFolder;
    std::filesystem::path mNetworkFolder;
    std::filesystem::path mUserFolder;
    bool mLocalFound = false;
    bool mNetworkFound = false;
    bool mUserFound = false;
    CAFileTreeRef mLocalTree;
    CAFileTreeRef mUserTree;
    CAFileTreeRef mNetworkTree;
    std::string_view mSubFolder;
};

// Presets of one audio unit: "Presets"/<manufacturer>/<unit>, "aupreset". A
// preset is valid for the unit when it is a dictionary whose numbers "type",
// "subtype" and "manufacturer" equal the unit's. The folder names are the
// manufacturer and unit names of the component's registration, made safe: "/"
// and NUL become "-", a name of "." or ".." or an empty one is replaced by
// "Unknown Manufacturer" or "Unnamed Audio Unit", and a name too long for a file
// name is cut (at a character boundary).
class CAAUPresetFile : public CAFileHandling {
public:
    CAAUPresetFile(const CAComponent& component, bool includeNetwork);

    std::string_view GetExtension() const override;
    bool IsValidPropertyList(const korvo::core::Value* list) const override;

    const CAComponent& GetComponent() const { return mComponent; }
    // The folder names used below each domain's "Presets" folder.
    const std::string& ManufacturerFolderName() const { return mManufacturerFolder; }
    const std::string& UnitFolderName() const { return mUnitFolder; }

protected:
    // `folder` is the domain's "Presets" folder: the manufacturer and unit
    // folders inside it are created when missing and the unit folder recorded.
    korvo::Status SetDomainFolder(const std::filesystem::path* folder, Domain domain) override;

private:
    korvo::Status FindUnitFolder(const std::filesystem::path& presets, bool create, std::filesystem::path& out) const;

    CAComponent mComponent;
    std::string mManufacturerFolder;
    std::string mUnitFolder;
};

// MIDI-thru settings: "MIDI Thru", "midithru". A file holds the dictionary
// {"midi thru data": the thru record's bytes, "name": the name it was saved as}.
// A list is valid when it is such a dictionary with a "name" string and a
// record that is whole (as long as its own counts say, see
// korvo::midi::ThruParams::fits); ReadFile refuses other content with -1.
class CAMIDIThruFile : public CAFileHandling {
public:
    explicit CAMIDIThruFile(bool includeNetwork);

    std::string_view GetExtension() const override;
    bool IsValidPropertyList(const korvo::core::Value* list) const override;

protected:
    korvo::Status MakePropertyListToSave(korvo::core::Value* data, const korvo::core::String* name,
                                         ValueRef& out) override;
    void ReleasePropertyListToSave(ValueRef& list) override;
    korvo::Status ConvertReadPropertyList(ValueRef read, ValueRef& out) override;
};

// Saved strips: "Strips", "austrip". Valid: a dictionary with "name" and "strips".
class AUStripFile : public CAFileHandling {
public:
    explicit AUStripFile(bool includeNetwork);

    std::string_view GetExtension() const override;
    bool IsValidPropertyList(const korvo::core::Value* list) const override;
};
