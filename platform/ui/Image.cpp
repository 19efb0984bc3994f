/*
 * Loads pictures from files, keeps those asked for by name in a process-wide cache, and lets
 * callers paint into them. Every picture ends up as premultiplied ARGB behind a shared pointer, so
 * handles from the cache and their copies see each other's drawing and flipped mark. A named
 * request goes from the cache to the resource folder, then through fromFile, and only a successful
 * load is stored. Failures come back as null images, which size and draw accept.
 */
#include "platform/ui/Image.h"

#include "platform/ui/Graphics.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdlib>
#include <map>

namespace korvo::ui {

namespace {

// The transparent comparison lets a string_view be looked up without building a string.
std::map<std::string, Image, std::less<>>& namedCache()
{
    static std::map<std::string, Image, std::less<>> cache;
    return cache;
}

QImage loadPicture(const std::filesystem::path& path)
{
    const QString file = QString::fromStdString(path.string());
    if (path.extension() == ".svg") {
        QSvgRenderer svg(file);
        if (!svg.isValid())
            return {};
        QSize size = svg.defaultSize();
        // Without a default size there are no dimensions to rasterise the drawing at.
        if (size.isEmpty())
            return {};
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        svg.render(&p);
        return img;
    }
    QImageReader reader(file);
    QImage img = reader.read();
    if (img.isNull())
        return {};
    return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

Image::Image(QImage image) : d_(std::make_shared<Data>())
{
    d_->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

Image Image::blank(core::Size size)
{
    // Sizes are rounded up and kept to at least 1, since a QImage with a zero side is null: 10.2
    // by 0 gives 11 by 1.
    QImage img(std::max(1, int(std::ceil(size.width))), std::max(1, int(std::ceil(size.height))),
               QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return Image(std::move(img));
}

std::filesystem::path Image::resourceFolder()
{
    // An empty variable counts as unset. A set one is used without checking that the folder
    // exists, so a wrong value makes lookups come back null.
    if (const char* env = std::getenv("KORVO_RESOURCES"); env && *env)
        return std::filesystem::path(env) / "images";
    const std::filesystem::path exe = QCoreApplication::applicationDirPath().toStdString();
    for (const auto& candidate : {exe / "resources", exe.parent_path() / "resources"})
        if (std::filesystem::is_directory(candidate / "images"))
            return candidate / "images";
    return exe / "resources" / "images";
}

Image Image::named(std::string_view name)
{
    auto& cache = namedCache();
    if (auto it = cache.find(name); it != cache.end())
        return it->second;
    // A name has to be a single entry directly inside the image folder.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
        return {};
    const std::filesystem::path folder = resourceFolder();
    const std::string n(name);
    std::vector<std::filesystem::path> candidates;
    // Anything after a dot counts as an extension, so "knob.v2" is tried as it stands first and
    // then as "knob.v2.png" and so on.
    if (std::filesystem::path(n).has_extension())
        candidates.push_back(folder / n);
    for (const char* ext : {".png", ".svg", ".tiff", ".tif"})
        candidates.push_back(folder / (n + ext));
    for (const auto& path : candidates) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            continue;
        Image img = fromFile(path);
        // An unreadable file does not end the search; the next extension is tried.
        if (!img.isNull()) {
            cache.emplace(n, img);
            return img;
        }
    }
    return {};
}

Image Image::fromFile(const std::filesystem::path& path)
{
    QImage img = loadPicture(path);
    if (img.isNull())
        return {};
    return Image(std::move(img));
}

// Handles already given out keep their pictures, but a later request for the same name loads a
// separate one, for which sameImage is false.
void Image::clearNamedCache() { namedCache().clear(); }

core::Size Image::size() const
{
    if (isNull())
        return {};
    return {double(d_->image.width()) / d_->image.devicePixelRatio(),
            double(d_->image.height()) / d_->image.devicePixelRatio()};
}

void Image::setFlipped(bool flipped)
{
    if (d_)
        d_->flipped = flipped;
}

void Image::draw(const std::function<void(Graphics&)>& drawing)
{
    if (isNull())
        return;
    QPainter painter(&d_->image);
    // Declared after the painter, so it is destroyed first and can still restore the painter's
    // state.
    Graphics g(painter, size().height, d_->flipped);
    drawing(g);
}

const QImage& Image::qimage() const
{
    static const QImage empty;
    return d_ ? d_->image : empty;
}

} // namespace korvo::ui
