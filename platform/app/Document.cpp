#include "platform/app/Document.h"

namespace korvo::app {

void Document::setFileName(const std::filesystem::path& path)
{
    if (path == fileName_)
        return;
    fileName_ = path;
    displayNameDidChange();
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
    setFileName(path);
    updateChangeCount(Change::cleared);
    return true;
}

} // namespace korvo::app
