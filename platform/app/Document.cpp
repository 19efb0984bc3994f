/*
 * Keeps a document's file, the identity of that file on disk and its count of unsaved changes in
 * step. A save writes first; only when that succeeds does the path become the document's file and
 * the count go back to 0, so a failed save leaves both alone.
 */
#include "platform/app/Document.h"

#include <sys/stat.h>

namespace korvo::app {

namespace {

std::optional<Document::FileIdentity> identityOf(const std::filesystem::path& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return Document::FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino),
                                  std::int64_t(st.st_mtim.tv_sec), std::int64_t(st.st_mtim.tv_nsec),
                                  std::int64_t(st.st_size), std::int64_t(st.st_ctim.tv_sec),
                                  std::int64_t(st.st_ctim.tv_nsec)};
}

} // namespace

void Document::setFileName(const std::filesystem::path& path)
{
    // Noted even when the path stays the same: saving again to the same file changes its times,
    // and with the old identity the document's own save would look like someone else's change.
    knownFile_ = identityOf(path);
    if (path == fileName_)
        return;
    fileName_ = path;
    displayNameDidChange();
}

bool Document::fileChangedSinceReadOrSaved() const
{
    if (!knownFile_)
        return false;
    const auto now = identityOf(fileName_);
    return now && *now != *knownFile_;
}

std::string Document::displayName() const
{
    return fileName_.empty() ? untitledName_ : fileName_.stem().string();
}

void Document::setUntitledName(const std::string& name)
{
    if (name == untitledName_)
        return;
    untitledName_ = name;
    if (fileName_.empty())
        displayNameDidChange();
}

void Document::updateChangeCount(Change change)
{
    // The hook runs only when the count leaves or reaches 0: 0 to 1 calls it, 1 to 2 does not.
    // Undoing past a save gives -1, which also counts as edited.
    const bool before = isDocumentEdited();
    switch (change) {
    case Change::done: ++changeCount_; break;
    case Change::undone: --changeCount_; break;
    case Change::cleared: changeCount_ = 0; break;
    }
    if (isDocumentEdited() != before)
        documentEditedDidChange();
}

bool Document::saveToFile(const std::filesystem::path& path, std::string* error)
{
    if (!writeToFile(path, error))
        return false;
    setFileName(path); // and what is in the file now is the document's
    updateChangeCount(Change::cleared);
    return true;
}

} // namespace korvo::app
