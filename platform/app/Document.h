#pragma once
// The platform's document: what any desktop document has, whatever it holds.
// It knows the file it is saved in, the name its windows show, and whether it
// holds changes that are not saved yet; it saves itself to a file and keeps
// those three in step. The program's document class derives from it and
// provides the writing; the document controller asks the user (Save As...,
// closing with unsaved changes, a file changed by someone else) and reports
// failures.
//
//   document.updateChangeCount(Document::Change::done);   // edited
//   if (!document.saveToFile("/tmp/a.trak", &error)) ...   // still edited, same file
//   document.displayName();                                // "a"
//
// Threads. Main thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace korvo::app {

class Document {
public:
    enum class Change { done, undone, cleared };

    Document() = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    virtual ~Document() = default;

    // The file the document is saved in; empty before its first save.
    // Setting it (once the document is read from it) also notes the file as
    // it is then.
    const std::filesystem::path& fileName() const { return fileName_; }
    void setFileName(const std::filesystem::path& path);
    // Whether the file was changed or replaced by someone else since the
    // document was read from it or saved to it (false when it is gone, or
    // was not there then). Its modification time may have been put back (a
    // sync client keeps times): the change time, which no program sets,
    // still tells.
    bool fileChangedSinceReadOrSaved() const;
    struct FileIdentity {
        std::uint64_t device = 0, inode = 0;
        std::int64_t seconds = 0, nanoseconds = 0, size = 0;
        std::int64_t changeSeconds = 0, changeNanoseconds = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    // The name its windows show: the file's name without its extension, or
    // before the first save the name the document controller gave it
    // ("Untitled" unless told otherwise).
    std::string displayName() const;
    void setUntitledName(const std::string& name);

    // Edits: `done` counts one, `undone` takes one back, `cleared` (after a
    // save) forgets them. The document is edited while the count is not 0.
    void updateChangeCount(Change change);
    int changeCount() const { return changeCount_; }
    bool isDocumentEdited() const { return changeCount_ != 0; }

    // The type of its files: the extension, without the dot.
    virtual std::string fileType() const = 0;
    // Writes the whole document to the path; false with the reason in *error.
    // The file name and the edited state stay as they are.
    virtual bool writeToFile(const std::filesystem::path& path, std::string* error) = 0;
    bool writeToFile(const std::filesystem::path& path) { return writeToFile(path, nullptr); }
    // Saves to the path: written, the document's file is the path and it has
    // no unsaved changes. A failure (the reason in *error) changes neither.
    bool saveToFile(const std::filesystem::path& path, std::string* error = nullptr);

protected:
    // The edited state changed (its windows mark it), or the name its
    // windows show changed (they retitle).
    virtual void documentEditedDidChange() {}
    virtual void displayNameDidChange() {}

private:
    std::filesystem::path fileName_;
    std::optional<FileIdentity> knownFile_;
    std::string untitledName_ = "Untitled";
    int changeCount_ = 0;
};

} // namespace korvo::app
