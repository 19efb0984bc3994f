#pragma once
// Pasteboards: the general one (the clipboard) and drag pasteboards. Entries
// are kept by type name in the order declared. Our own types travel as XML
// property lists under the MIME type "application/x-korvo.<type>"; the colour
// type and the file-names type use Qt's own forms (colour data, URLs).
//
// Threads. Main thread.

#include "platform/core/Value.h"

#include <QColor>
#include <QMimeData>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::ui {

namespace pasteboardType {
inline constexpr std::string_view color = "NSColorPboardType";
inline constexpr std::string_view fileNames = "NSFilenamesPboardType";
} // namespace pasteboardType

// The MIME type that carries one of our types.
std::string mimeTypeFor(std::string_view type);

class Pasteboard {
public:
    Pasteboard();
    ~Pasteboard();
    Pasteboard(const Pasteboard&) = delete;
    Pasteboard& operator=(const Pasteboard&) = delete;

    // Reads what a Qt drop or the clipboard carries.
    explicit Pasteboard(const QMimeData& data);

    // Declares the types about to be set, in priority order, dropping the
    // earlier contents.
    void declareTypes(std::vector<std::string> types);
    const std::vector<std::string>& types() const { return types_; }
    // The first of the given types the pasteboard holds.
    std::optional<std::string> availableType(const std::vector<std::string>& wanted) const;

    bool setPropertyList(std::string_view type, const core::Value& plist);
    core::Ref<core::Value> propertyList(std::string_view type) const;
    bool setString(std::string_view type, std::string_view text);
    std::optional<std::string> string(std::string_view type) const;
    bool setColor(const QColor& color);
    std::optional<QColor> color() const;
    bool setFileNames(const std::vector<std::string>& paths);
    std::vector<std::string> fileNames() const;

    // A copy of the contents as Qt MIME data.
    std::unique_ptr<QMimeData> mimeData() const;

    // The clipboard as a pasteboard (read now), and writing one to it.
    static std::unique_ptr<Pasteboard> general();
    static void setGeneral(const Pasteboard& contents);

private:
    bool declared(std::string_view type) const;
    std::vector<std::string> types_;
    std::unique_ptr<QMimeData> data_;
};

} // namespace korvo::ui
