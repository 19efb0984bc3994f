#include "Sources/MixerView/Skin/SkinResources.h"

#include "platform/ui/Graphics.h"

#include <QPaintDevice>
#include <QPainter>

namespace fs = std::filesystem;

namespace skin {

fs::path resourceFolder() { return korvo::ui::Image::resourceFolder().parent_path(); }

void Picture::setFlipped(bool flipped)
{
    image.setFlipped(flipped);
    image2x.setFlipped(flipped);
}

Picture loadPicture(const fs::path& file)
{
    Picture p;
    p.image = korvo::ui::Image::fromFile(file);
    if (p.image.isNull())
        return {};
    fs::path hi = file;
    hi.replace_filename(file.stem().string() + "@2x" + file.extension().string());
    std::error_code ec;
    if (fs::is_regular_file(hi, ec)) {
        QImage pixels(QString::fromStdString(hi.string()));
        if (pixels.size() == p.image.qimage().size() * 2) {
            pixels.setDevicePixelRatio(2);
            p.image2x = korvo::ui::Image(std::move(pixels));
        }
    }
    return p;
}

void draw(korvo::ui::Graphics& g, const Picture& picture, const std::vector<DrawStep>& steps)
{
    if (picture.isNull())
        return;
    QPainter& painter = g.painter();
    const double scale = painter.device()->devicePixelRatioF() * painter.worldTransform().m11();
    const korvo::ui::Image& image = scale > 1.01 && !picture.image2x.isNull() ? picture.image2x : picture.image;
    for (const DrawStep& s : steps)
        g.drawImage(image, s.target, s.source, korvo::ui::CompositeOp::sourceOver, s.opacity);
}

} // namespace skin
