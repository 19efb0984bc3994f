/*
 * Finds the resource folder, loads pictures from it and paints steps with a plain QPainter.
 * namedImage builds a path from resourceFolder and hands it to loadPicture; draw takes the
 * resulting Picture with steps measured in points of the 1x sheet.
 */
#include "Sources/MixerView/SkinResources.h"

#include <QPaintDevice>
#include <QPainter>

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace skin {

fs::path resourceFolder()
{
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("KORVO_RESOURCES"); env && *env)
        return env;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "resources";
    const fs::path dir = exe.parent_path();
    for (const fs::path& candidate : {dir / "resources", dir.parent_path() / "resources"})
        if (fs::is_directory(candidate, ec))
            return candidate;
    return dir / "resources";
}

Picture loadPicture(const fs::path& file)
{
    Picture p;
    p.image.load(QString::fromStdString(file.string()));
    if (p.image.isNull())
        return {};
    fs::path hi = file;
    hi.replace_filename(file.stem().string() + "@2x" + file.extension().string());
    QImage image2x(QString::fromStdString(hi.string()));
    // A missing file leaves a null image of size 0 by 0, which fails this test, so image2x stays
    // null.
    if (image2x.size() == p.image.size() * 2)
        p.image2x = std::move(image2x);
    return p;
}

Picture namedImage(std::string_view name)
{
    fs::path file = resourceFolder() / "images" / std::string(name);
    if (!file.has_extension())
        file += ".png";
    return loadPicture(file);
}

void draw(QPainter& painter, const Picture& picture, const std::vector<DrawStep>& steps)
{
    if (picture.isNull() || steps.empty())
        return;
    const double scale = painter.device()->devicePixelRatioF() * painter.worldTransform().m11();
    const bool hi = scale > 1.01 && !picture.image2x.isNull();
    const QImage& image = hi ? picture.image2x : picture.image;
    const double k = hi ? 2.0 : 1.0;
    // Multiplied into each step and put back at the end, so the caller's painter keeps its own
    // opacity.
    const double opacity = painter.opacity();
    const auto mode = painter.compositionMode();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (const DrawStep& s : steps) {
        painter.setOpacity(opacity * s.opacity);
        // The source is given in image pixels: one at x 10 and 20 wide becomes x 20 and 40 wide on
        // the 2x sheet.
        painter.drawImage(QRectF(s.target.origin.x, s.target.origin.y, s.target.size.width, s.target.size.height), image,
                          QRectF(s.source.origin.x * k, s.source.origin.y * k, s.source.size.width * k,
                                 s.source.size.height * k));
    }
    painter.setOpacity(opacity);
    painter.setCompositionMode(mode);
}

} // namespace skin
