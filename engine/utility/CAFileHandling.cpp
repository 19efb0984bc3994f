/*
 * Finds one folder per domain, scans it into a tree of nodes, and reads and writes property lists
 * through those nodes. The base constructor only looks folders up; trees come from a rescan or
 * from the Prepare methods, which create what is missing first. A read parses the file and then
 * passes the list through a conversion hook; a save checks name and data, builds the list to
 * write, writes it and adds a node, so no rescan is needed. The derived kinds override these
 * hooks, and their constructors start the first scan because virtual calls made during base
 * construction would not reach them.
 */
#include "engine/utility/CAFileHandling.h"

#include "platform/core/File.h"
#include "platform/core/PropertyList.h"
#include "platform/midi/ThruParams.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <system_error>
#include <utility>

#include <sys/stat.h>

namespace fs = std::filesystem;

using korvo::Status;
using korvo::app::Domain;
using korvo::core::Data;
using korvo::core::Dictionary;
using korvo::core::MutableDictionary;
using korvo::core::Number;
using korvo::core::Ref;
using korvo::core::String;
using korvo::core::Value;
using korvo::core::ValueType;
using korvo::core::valueCast;

namespace st = korvo::status;

namespace {

// The base class keeps its sub-folder name as a string_view, so the name passed in must outlive
// the object, as these constants do.
constexpr std::string_view kPresetsFolder = "Presets";
constexpr std::string_view kMIDIThruFolder = "MIDI Thru";
constexpr std::string_view kStripsFolder = "Strips";

constexpr std::string_view kPresetExtension = "aupreset";
constexpr std::string_view kMIDIThruExtension = "midithru";
constexpr std::string_view kStripExtension = "austrip";

constexpr std::string_view kUnknownManufacturer = "Unknown Manufacturer";
constexpr std::string_view kUnnamedUnit = "Unnamed Audio Unit";

constexpr std::size_t kMaxFileNameBytes = 255;

// Only ASCII letters change, independent of the locale; the bytes of multi-byte UTF-8 characters
// pass through as they are.
char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// The extension of the path's last component, without the dot ("" when none).
std::string extensionOf(const fs::path& path)
{
    // A name such as ".austrip" counts as having no extension, since its only dot comes first;
    // "a." also gives an empty string.
    std::string ext = path.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

// Collections nested no deeper than the property-list writer accepts.
bool withinDepth(const Value& value, std::size_t depth)
{
    // Only arrays and dictionaries count towards the depth, so a plain value inside the deepest
    // allowed collection still passes.
    if (value.type() != ValueType::Array && value.type() != ValueType::Dictionary)
        return true;
    // Tested before going into the children, which also bounds the recursion of this function
    // itself.
    if (depth > korvo::core::kMaxPropertyListDepth)
        return false;
    if (value.type() == ValueType::Array) {
        for (const Ref<Value>& v : static_cast<const korvo::core::Array&>(value).values())
            if (!withinDepth(*v, depth + 1))
                return false;
        return true;
    }
    for (const auto& entry : static_cast<const Dictionary&>(value).entries())
        if (!withinDepth(*entry.second, depth + 1))
            return false;
    return true;
}

// A name from a unit's registration made into one folder name (see the header).
std::string safeFolderName(const String* name, std::string_view fallback)
{
    if (!name || name->empty())
        return std::string(fallback);
    std::string out = name->utf8();
    // A slash would turn one folder name into two nested ones, and a NUL would end the path early
    // in system calls.
    std::replace(out.begin(), out.end(), '/', '-');
    std::replace(out.begin(), out.end(), '\0', '-');
    if (out == "." || out == "..")
        return std::string(fallback);
    if (out.size() > kMaxFileNameBytes) {
        std::size_t cut = kMaxFileNameBytes;
        // UTF-8 continuation bytes have the form 10xxxxxx. If a two-byte character fills bytes 254
        // and 255, out[255] is a continuation byte, so the cut moves to 254 and the whole
        // character goes.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut; // never split a character
        out.resize(cut);
    }
    return out;
}

// Treats an empty name like a missing one, so callers can pick a fallback with a single null test.
const String* nonEmpty(const String* s)
{
    return s && !s->empty() ? s : nullptr;
}

using FolderIdentity = std::pair<std::uintmax_t, std::uintmax_t>; // device, inode

bool identityOf(const fs::path& folder, FolderIdentity& out)
{
    // stat follows links, so a link and the folder it points to give the same pair; the loop check
    // in ScanFolder depends on this.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return false;
    out = {std::uintmax_t(info.st_dev), std::uintmax_t(info.st_ino)};
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Tree nodes

CAFileTree* CAFileTree::AppendChild(fs::path url, bool isDirectory)
{
    // weak_from_this gives a usable parent link only when this node is itself owned by a
    // shared_ptr, which is why nodes are made with make_shared. The returned pointer is not an
    // owner: it lasts as long as the child does.
    auto child = std::make_shared<CAFileTree>(Key{}, std::move(url), isDirectory);
    child->mParent = weak_from_this();
    mChildren.push_back(child);
    return child.get();
}

bool IsPackageFolderName(const fs::path& folder)
{
    static constexpr std::array<std::string_view, 8> suffixes = {"app",    "bundle", "component", "framework",
                                                                 "lv2",    "plugin", "vst",       "vst3"};
    fs::path name = folder.filename();
    // For "Foo.app/" filename() is empty and the parent path is "Foo.app", whose last component is
    // the name wanted.
    if (name.empty())
        name = folder.parent_path().filename(); // a path ending in "/"
    const std::string ext = extensionOf(name);
    if (ext.empty())
        return false;
    return std::any_of(suffixes.begin(), suffixes.end(),
                       [&](std::string_view s) { return equalIgnoringCase(ext, s); });
}

// ---------------------------------------------------------------------------
// CAFileHandling

CAFileHandling::CAFileHandling(std::string_view subFolder, bool includeNetwork) : mSubFolder(subFolder)
{
    // With create off, a missing folder is no error here: the domain stays marked not found and
    // its path stays empty.
    mLocalFound = FindDomainFolder(Domain::local, mSubFolder, mLocalFolder, false) == st::ok;
    mUserFound = FindDomainFolder(Domain::user, mSubFolder, mUserFolder, false) == st::ok;
    if (includeNetwork)
        mNetworkFound = FindDomainFolder(Domain::network, mSubFolder, mNetworkFolder, false) == st::ok;
}

bool CAFileHandling::IsValidPropertyList(const Value* list) const
{
    // The top-level collection counts as depth 1.
    return list && withinDepth(*list, 1);
}

Status CAFileHandling::SetDomainFolder(const fs::path* folder, Domain domain)
{
    // Both pointers stay null for a value outside the three domains, which is then refused.
    bool* found = nullptr;
    fs::path* recorded = nullptr;
    switch (domain) {
    case Domain::local:
        found = &mLocalFound;
        recorded = &mLocalFolder;
        break;
    case Domain::network:
        found = &mNetworkFound;
        recorded = &mNetworkFolder;
        break;
    case Domain::user:
        found = &mUserFound;
        recorded = &mUserFolder;
        break;
    }
    if (!found)
        return st::badArgument;
    // Clearing a domain leaves its old path in place, so DomainFolder means something only while
    // IsDomainFound is true.
    if (folder) {
        *recorded = *folder;
        *found = true;
    } else {
        *found = false;
    }
    return st::ok;
}

Status CAFileHandling::MakePropertyListToSave(Value* data, const String*, ValueRef& out)
{
    // Takes a reference of its own, so the caller's reference to the data is unaffected when this
    // one is dropped.
    out = ValueRef::retain(data);
    return st::ok;
}

void CAFileHandling::ReleasePropertyListToSave(ValueRef&) {}

Status CAFileHandling::ConvertReadPropertyList(ValueRef read, ValueRef& out)
{
    out = std::move(read);
    return st::ok;
}

Status CAFileHandling::FindDomainFolder(Domain domain, std::string_view subFolder, fs::path& out, bool create)
{
    fs::path base;
    // The create flag applies here too, so the support folder above the sub-folder can be made in
    // the same call.
    if (const Status s = korvo::app::findAudioSupportFolder(domain, create, base); s != st::ok)
        return s;
    return MakeSubfolder(base, subFolder, out, create);
}

Status CAFileHandling::MakeSubfolder(const fs::path& parent, std::string_view name, fs::path& out, bool create)
{
    const auto child = korvo::app::childPath(parent, name);
    if (!child)
        return st::badArgument;
    // The error_code form keeps a failed lookup from throwing; a missing item simply is not a
    // directory and does not exist.
    std::error_code ec;
    const fs::file_status status = fs::status(*child, ec);
    if (fs::is_directory(status)) {
        out = *child;
        return st::ok;
    }
    if (fs::exists(status))
        return st::generalFailure; // something other than a folder is in the way
    if (!create)
        return st::fileNotFound;
    fs::create_directory(*child, ec);
    // The outcome is judged by what is on disk, not by what create_directory returned, so a folder
    // that another process made in the meantime counts as success.
    if (!fs::is_directory(*child, ec))
        return st::generalFailure;
    // Assigned only on success, so callers may pass a recorded folder directly without losing it
    // on failure.
    out = *child;
    return st::ok;
}

bool CAFileHandling::IsDomainFound(Domain domain) const
{
    switch (domain) {
    case Domain::local:
        return mLocalFound;
    case Domain::network:
        return mNetworkFound;
    case Domain::user:
        return mUserFound;
    }
    return false;
}

const fs::path& CAFileHandling::DomainFolder(Domain domain) const
{
    switch (domain) {
    case Domain::local:
        return mLocalFolder;
    case Domain::network:
        return mNetworkFolder;
    case Domain::user:
        break;
    }
    return mUserFolder;
}

void CAFileHandling::RescanAll(bool includeNetwork)
{
    // Each rescan makes new nodes. Raw node pointers from the old tree are valid afterwards only
    // if someone still holds a reference to them or to a node above them.
    mLocalTree = BuildTree(mLocalFound ? &mLocalFolder : nullptr);
    // When the network is not asked for, an existing network tree is kept as it was rather than
    // cleared.
    if (includeNetwork)
        mNetworkTree = BuildTree(mNetworkFound ? &mNetworkFolder : nullptr);
    mUserTree = BuildTree(mUserFound ? &mUserFolder : nullptr);
}

Status CAFileHandling::PrepareLocalTree()
{
    return PrepareTree(Domain::local);
}

Status CAFileHandling::PrepareUserTree()
{
    return PrepareTree(Domain::user);
}

Status CAFileHandling::PrepareNetworkTree()
{
    return PrepareTree(Domain::network);
}

Status CAFileHandling::PrepareTree(Domain domain)
{
    // A reference, so that the assignment below replaces the member tree of the chosen domain.
    CAFileTreeRef& tree = domain == Domain::local ? mLocalTree : domain == Domain::network ? mNetworkTree : mUserTree;
    // Both are tested because the constructor can find a folder without building a tree for it.
    if (IsDomainFound(domain) && tree)
        return st::ok;
    fs::path folder;
    if (const Status s = FindDomainFolder(domain, mSubFolder, folder, true); s != st::ok)
        return s;
    // This is a virtual call: the preset kind takes the folder passed here as its "Presets" folder
    // and records a unit folder deeper down.
    const Status s = SetDomainFolder(&folder, domain);
    // The recorded folder is read back instead of using the local one, since an override may have
    // recorded a different path.
    if (s == st::ok)
        tree = BuildTree(IsDomainFound(domain) ? &DomainFolder(domain) : nullptr);
    return s;
}

CAFileTreeRef CAFileHandling::BuildTree(const fs::path* folder)
{
    if (!folder)
        return nullptr;
    auto root = std::make_shared<CAFileTree>(CAFileTree::Key{}, *folder, true);
    // Works as a stack holding the identities of the folders from the root down to the one being
    // listed.
    std::vector<FolderIdentity> open;
    FolderIdentity id;
    // If the root cannot be identified it is still scanned, only without an entry for the loop
    // check.
    if (identityOf(*folder, id))
        open.push_back(id);
    ScanFolder(*root, open);
    return root;
}

// Every item of the folder in the order the file system lists them: sub-folders
// (packages left out) with their own items, and files with the extension. An
// item that cannot be examined is left out and the scan goes on; an error of
// the listing itself ends this folder's scan. A sub-folder that is one of the
// folders being scanned (reached again through a link) is left out.
void CAFileHandling::ScanFolder(CAFileTree& node, std::vector<FolderIdentity>& open)
{
    std::error_code ec;
    const std::string_view extension = GetExtension();
    // increment(ec) is used in place of ++ because the operator would throw on a listing error;
    // here the error ends the loop and the nodes already added remain.
    for (fs::directory_iterator it(node.URL(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code itemError;
        if (entry.is_directory(itemError)) {
            if (IsPackageFolderName(entry.path()))
                continue;
            FolderIdentity id;
            const bool known = identityOf(entry.path(), id);
            // With a link inside Strips/A that leads back to Strips, the root's identity is
            // already on the stack and the link is skipped, which stops endless recursion. A link
            // to a folder not on the current path is followed, so that folder can appear twice in
            // the tree.
            if (known && std::find(open.begin(), open.end(), id) != open.end())
                continue;
            CAFileTree* child = node.AppendChild(entry.path(), true);
            if (known)
                open.push_back(id);
            ScanFolder(*child, open);
            // Popped only if pushed, otherwise the entry of a parent folder would be lost and
            // loops through it would go unnoticed.
            if (known)
                open.pop_back();
        } else if (entry.is_regular_file(itemError) && equalIgnoringCase(extensionOf(entry.path()), extension)) {
            node.AppendChild(entry.path(), false);
        }
    }
}

bool CAFileHandling::IsDirectoryNode(const CAFileTree* node)
{
    return node && node->IsDirectory();
}

bool CAFileHandling::IsFileNode(const CAFileTree* node) const
{
    return node && !node->IsDirectory() && equalIgnoringCase(extensionOf(node->URL()), GetExtension());
}

Status CAFileHandling::GetNodeURL(const CAFileTree* node, fs::path& out)
{
    if (!node)
        return st::badArgument;
    out = node->URL();
    return st::ok;
}

Status CAFileHandling::GetNodeName(const CAFileTree* node, Ref<String>& out)
{
    if (!node || node->URL().empty())
        return st::badArgument;
    if (node->IsDirectory()) {
        // Folders are named by their path alone; for files the name comes from the content, so
        // each call for a file node reads and parses it.
        Ref<String> name = String::create(node->URL().filename().string());
        if (!name)
            return st::badArgument; // not valid UTF-8
        out = std::move(name);
        return st::ok;
    }
    ValueRef list;
    if (const Status s = ReadFile(node, list); s != st::ok)
        return s;
    const Dictionary* dict = valueCast<Dictionary>(list.get());
    String* name = dict ? dict->get<String>("name") : nullptr;
    if (!name)
        return st::badArgument;
    // The string belongs to the dictionary, which is released when this method returns, so the
    // caller gets a reference of its own.
    out = Ref<String>::retain(name);
    return st::ok;
}

Status CAFileHandling::ReadFile(const CAFileTree* node, ValueRef& out, std::string* errorText)
{
    if (!node || node->IsDirectory())
        return st::badArgument;
    std::vector<std::uint8_t> bytes;
    std::string readError;
    // The size limit is passed along with the path, and a file that fails to load never reaches
    // the parser.
    if (!korvo::core::readFile(node->URL(), bytes, korvo::core::kMaxPropertyListBytes, &readError)) {
        if (errorText)
            *errorText = std::move(readError);
        std::error_code ec;
        // Checked only after the read has failed, to tell a file that has gone from one that is
        // there but cannot be read.
        return fs::exists(node->URL(), ec) ? st::generalFailure : st::fileNotFound;
    }
    std::string error;
    ValueRef list = korvo::core::readXmlPropertyList(std::span<const std::uint8_t>(bytes), &error);
    if (!list) {
        if (errorText)
            *errorText = std::move(error);
        return st::generalFailure;
    }
    // The conversion writes to a local first, so a refused list cannot disturb the caller's value.
    // A refusal here sets no error text.
    ValueRef converted;
    if (const Status s = ConvertReadPropertyList(std::move(list), converted); s != st::ok)
        return s;
    out = std::move(converted);
    return st::ok;
}

Status CAFileHandling::SaveFile(CAFileTree* folder, const String* name, Value* data)
{
    if (!folder || !folder->IsDirectory() || !name)
        return st::badArgument;
    // The name must stay one plain name inside the folder: refused, not altered.
    if (!korvo::app::isSafePathComponent(name->utf8()))
        return st::badArgument;
    // "Lead" in a strip library becomes "Lead.austrip". The joined name is checked again because a
    // name that passes alone can be too long once the extension is added.
    const std::string fileName = name->utf8() + "." + std::string(GetExtension());
    if (!korvo::app::isSafePathComponent(fileName))
        return st::badArgument;
    // The check covers the data as passed in, before MakePropertyListToSave changes it. MIDI-thru
    // data must therefore already hold a "name" string, although the saved one is replaced. Null
    // data is refused here as well.
    if (!IsValidPropertyList(data))
        return st::generalFailure;

    ValueRef toSave;
    if (const Status s = MakePropertyListToSave(data, name, toSave); s != st::ok)
        return s;

    // From here on there is one way out, so that the release hook below runs whether the write
    // succeeds or fails.
    Status result = st::ok;
    // An empty text stands for both a null list and a list the writer gave no text for; either way
    // no file is touched.
    const std::string xml = toSave ? korvo::core::writeXmlPropertyList(*toSave) : std::string();
    if (xml.empty()) {
        result = st::badArgument;
    } else {
        const fs::path path = folder->URL() / fileName;
        if (!korvo::core::writeFileAtomically(path, xml)) {
            result = st::generalFailure;
        } else {
            const auto& children = folder->Children();
            // Saving over a listed file keeps its node; appending another would show the same file
            // twice.
            const bool listed = std::any_of(children.begin(), children.end(),
                                            [&](const CAFileTreeRef& c) { return c->URL() == path; });
            if (!listed)
                folder->AppendChild(path, false);
        }
    }
    ReleasePropertyListToSave(toSave);
    return result;
}

// ---------------------------------------------------------------------------
// CAAUPresetFile

CAAUPresetFile::CAAUPresetFile(const CAComponent& component, bool includeNetwork)
    : CAFileHandling(kPresetsFolder, includeNetwork), mComponent(component)
{
    // Must come before the getters below, which give null until the names are loaded. It works on
    // this object's own copy of the component.
    mComponent.LoadNames();
    const String* unitName = nonEmpty(mComponent.GetAUName());
    // A registered name without ':' has no unit part, so the whole name is used for the unit
    // folder.
    if (!unitName)
        unitName = nonEmpty(mComponent.GetCompName());
    const String* manufacturerName = nonEmpty(mComponent.GetManufacturerName());
    mManufacturerFolder = safeFolderName(manufacturerName, kUnknownManufacturer);
    mUnitFolder = safeFolderName(unitName, kUnnamedUnit);

    // Components without any name would all end up with the same two fallback folder names, so no
    // domain is used and no tree is built.
    if (!unitName && !manufacturerName) {
        for (Domain d : {Domain::local, Domain::network, Domain::user})
            CAFileHandling::SetDomainFolder(nullptr, d);
        return;
    }

    bool anyFound = false;
    for (Domain d : {Domain::user, Domain::local, Domain::network}) {
        if (!IsDomainFound(d))
            continue;
        fs::path unitFolder;
        // Looks without creating, so merely opening a unit's library leaves no empty folders
        // behind.
        if (FindUnitFolder(DomainFolder(d), false, unitFolder) == korvo::status::ok) {
            // The base version is named on purpose: the override would take this path for a
            // "Presets" folder and create manufacturer and unit folders inside it.
            CAFileHandling::SetDomainFolder(&unitFolder, d);
            anyFound = true;
        } else {
            // "Presets" exists but this unit has no folder in it. Marking the domain not found
            // lets a later Prepare call create one.
            CAFileHandling::SetDomainFolder(nullptr, d);
        }
    }
    if (anyFound)
        RescanAll(includeNetwork);
}

std::string_view CAAUPresetFile::GetExtension() const
{
    return kPresetExtension;
}

bool CAAUPresetFile::IsValidPropertyList(const Value* list) const
{
    if (!CAFileHandling::IsValidPropertyList(list))
        return false;
    const Dictionary* dict = valueCast<Dictionary>(list);
    if (!dict)
        return false;
    // Codes are compared exactly: a 0 is no wildcard here, unlike in
    // CAComponentDescription::Matches.
    const CAComponentDescription& desc = mComponent.Desc();
    const std::pair<std::string_view, OSType> identity[] = {
        {"type", desc.componentType},
        {"subtype", desc.componentSubType},
        {"manufacturer", desc.componentManufacturer},
    };
    for (const auto& [key, expected] : identity) {
        const Number* n = dict->get<Number>(key);
        // Property lists give the code as a signed number, so the expected code is cast the same
        // way; codes from 0x80000000 up then compare as equal negatives. The type aufx,
        // 0x61756678, is stored as 1635083896.
        if (!n || n->sint32() != std::int32_t(expected))
            return false;
    }
    return true;
}

Status CAAUPresetFile::FindUnitFolder(const fs::path& presets, bool create, fs::path& out) const
{
    fs::path manufacturer;
    // Without create, a missing manufacturer folder ends the search here, before the unit folder
    // is looked for.
    if (const Status s = MakeSubfolder(presets, mManufacturerFolder, manufacturer, create); s != korvo::status::ok)
        return s;
    return MakeSubfolder(manufacturer, mUnitFolder, out, create);
}

Status CAAUPresetFile::SetDomainFolder(const fs::path* folder, Domain domain)
{
    if (!folder)
        return CAFileHandling::SetDomainFolder(nullptr, domain);
    fs::path unitFolder;
    if (const Status s = FindUnitFolder(*folder, true, unitFolder); s != korvo::status::ok) {
        // On failure the domain is marked not found instead of keeping its earlier folder. A
        // manufacturer folder created just before the failure stays on disk.
        CAFileHandling::SetDomainFolder(nullptr, domain);
        return s;
    }
    return CAFileHandling::SetDomainFolder(&unitFolder, domain);
}

// ---------------------------------------------------------------------------
// CAMIDIThruFile

CAMIDIThruFile::CAMIDIThruFile(bool includeNetwork) : CAFileHandling(kMIDIThruFolder, includeNetwork)
{
    // Scanning needs GetExtension, which is pure virtual in the base, so it can start only once
    // this class is under construction.
    RescanAll(includeNetwork);
}

std::string_view CAMIDIThruFile::GetExtension() const
{
    return kMIDIThruExtension;
}

bool CAMIDIThruFile::IsValidPropertyList(const Value* list) const
{
    if (!CAFileHandling::IsValidPropertyList(list))
        return false;
    const Dictionary* dict = valueCast<Dictionary>(list);
    if (!dict || !dict->get<String>("name"))
        return false;
    const Data* record = dict->get<Data>("midi thru data");
    // The record must be present as binary data and pass the length check; a dictionary with only
    // a name is refused.
    return record && korvo::midi::ThruParams::fits(std::as_bytes(record->bytes()));
}

Status CAMIDIThruFile::MakePropertyListToSave(Value* data, const String* name, ValueRef& out)
{
    // Builds a new dictionary with just the two known keys, so extra keys in the caller's data are
    // not saved and the caller's object is not modified.
    Ref<MutableDictionary> dict = MutableDictionary::create();
    if (const Dictionary* in = valueCast<Dictionary>(data)) {
        if (Value* record = in->get("midi thru data"))
            if (!dict->set("midi thru data", ValueRef::retain(record)))
                return korvo::status::generalFailure;
    }
    // The name saved under wins over a "name" already in the data, which keeps the stored name in
    // step with the file name.
    if (!name || !dict->set("name", String::create(name->utf8())))
        return korvo::status::generalFailure;
    out = std::move(dict);
    return korvo::status::ok;
}

void CAMIDIThruFile::ReleasePropertyListToSave(ValueRef& list)
{
    // Drops the new dictionary's reference as soon as the write is over, rather than when SaveFile
    // returns.
    list = nullptr;
}

// A file's record is used only when it is whole: a list that is not a valid
// thru dictionary is refused.
Status CAMIDIThruFile::ConvertReadPropertyList(ValueRef read, ValueRef& out)
{
    // The same rule guards reading and saving here; the other kinds keep the base conversion and
    // hand out any list that parses.
    if (!IsValidPropertyList(read.get()))
        return korvo::status::generalFailure;
    out = std::move(read);
    return korvo::status::ok;
}

// ---------------------------------------------------------------------------
// AUStripFile

AUStripFile::AUStripFile(bool includeNetwork) : CAFileHandling(kStripsFolder, includeNetwork)
{
    // Builds the trees for the folders found; a domain without a "Strips" folder has a null tree
    // until it is prepared.
    RescanAll(includeNetwork);
}

std::string_view AUStripFile::GetExtension() const
{
    return kStripExtension;
}

bool AUStripFile::IsValidPropertyList(const Value* list) const
{
    if (!CAFileHandling::IsValidPropertyList(list))
        return false;
    const Dictionary* dict = valueCast<Dictionary>(list);
    // Only the presence of the two keys is tested, not their types. A file whose "name" is not a
    // string passes here, yet GetNodeName answers -50 for it.
    return dict && dict->contains("name") && dict->contains("strips");
}
