/*
 * Hands files, folders and addresses to the desktop through Qt, once there is something there to
 * open.
 */
#include "platform/ui/Workspace.h"

#include <QDesktopServices>
#include <QUrl>

namespace korvo::ui {

bool openFile(const std::filesystem::path& path)
{
    // With an error_code a failed check counts as "not there" instead of throwing.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
}

bool openFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

bool openURL(const std::string& url)
{
    // Strict parsing does not repair malformed text; "page.html" parses but has no scheme and is
    // refused.
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    if (!u.isValid() || u.scheme().isEmpty())
        return false;
    return QDesktopServices::openUrl(u);
}

} // namespace korvo::ui
