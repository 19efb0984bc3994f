/*
 * Loads the skin's lists and sheets and paints the steps that drawSteps and maskSteps work out. A
 * sheet goes through loadPicture into a Picture, and draw then picks one of its two forms for all
 * the steps of a call.
 */
#include "Sources/MixerView/Skin/SkinResources.h"

#include "platform/core/PropertyList.h"
#include "platform/ui/Graphics.h"

#include <QPaintDevice>
#include <QPainter>

#include <map>

namespace fs = std::filesystem;

namespace skin {

fs::path resourceFolder() { return korvo::ui::Image::resourceFolder().parent_path(); }

void Picture::setFlipped(bool flipped)
{
    image.setFlipped(flipped);
    image2x.setFlipped(flipped);
}

korvo::core::Ref<korvo::core::Value> skinList(const fs::path& file)
{
    static std::map<fs::path, korvo::core::Ref<korvo::core::Value>> lists;
    if (const auto it = lists.find(file); it != lists.end())
        return it->second;
    // A failed read is not stored, so the next call for that path tries the file again.
    auto root = korvo::core::readPropertyListFile(file);
    if (root)
        lists.emplace(file, root);
    return root;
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
            // With this ratio the doubled image measures the same in points, so one set of source
            // rectangles serves both forms.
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
    // A 2x screen under a world scale of 0.5 comes to 1, and the 1x form is used.
    const double scale = painter.device()->devicePixelRatioF() * painter.worldTransform().m11();
    const korvo::ui::Image& image = scale > 1.01 && !picture.image2x.isNull() ? picture.image2x : picture.image;
    for (const DrawStep& s : steps)
        g.drawImage(image, s.target, s.source, korvo::ui::CompositeOp::sourceOver, s.opacity);
}

} // namespace skin
