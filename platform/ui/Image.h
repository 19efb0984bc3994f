#pragma once
// Images: named resources, files, and off-screen images to draw into.
//
// An Image is a shared handle: copies, and every image the named cache hands
// out for one name, are the same picture with the same flipped mark (a mark
// set by one user shows for all). An image is drawn upright in a drawing space
// whose flipped state equals its mark (Graphics.h).
//
// Named images are looked up as <name>.png or <name>.svg (or the name as
// given, when it has an extension) in the image folders: the environment
// variable KORVO_RESOURCES (a folder holding "images"), else "resources/images"
// beside the program or one level above it.
//
// Threads. Main thread.

#include "platform/core/Geometry.h"

#include <QImage>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvo::ui {

class Graphics;

class Image {
public:
    Image() = default;                        // null
    explicit Image(QImage image);             // a picture already made
    // A new transparent off-screen image of the given size in points.
    static Image blank(core::Size size);
    // The cached image of a name, loaded on first request; null when no
    // folder has it.
    static Image named(std::string_view name);
    // Loads a PNG, SVG or other picture file; null when it cannot be read.
    static Image fromFile(const std::filesystem::path& path);
    // The folder where named images are looked for first.
    static std::filesystem::path resourceFolder();
    // Forgets every cached named image (tests).
    static void clearNamedCache();

    bool isNull() const { return !d_ || d_->image.isNull(); }
    core::Size size() const;
    bool isFlipped() const { return d_ && d_->flipped; }
    void setFlipped(bool flipped);
    bool sameImage(const Image& other) const { return d_ == other.d_; }

    // Draws into the image in its own coordinates (flipped per its mark).
    void draw(const std::function<void(Graphics&)>& drawing);

    const QImage& qimage() const;

private:
    struct Data {
        QImage image;
        bool flipped = false;
    };
    std::shared_ptr<Data> d_;
};

} // namespace korvo::ui
