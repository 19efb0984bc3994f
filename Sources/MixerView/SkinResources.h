#pragma once
// Where the skin's files are: the resource folder named by the environment
// variable KORVO_RESOURCES, else "resources" beside the program or one level
// above it. It holds "default_skin" (the skin lists and their sheets) and
// "images" (the named images). Sheets come at 1x (<name>.png) and 2x
// (<name>@2x.png).
//
// Threads. Any thread (reads the environment and the file system).

#include "Sources/MixerView/SkinPictures.h"

#include <QImage>

#include <filesystem>
#include <string_view>
#include <vector>

class QPainter;

namespace skin {

std::filesystem::path resourceFolder();

// The picture of a file at 1x and, when a "@2x" file lies beside it, at 2x.
struct Picture {
    QImage image;   // 1x: one pixel per point
    QImage image2x; // null when there is none
    bool isNull() const { return image.isNull(); }
};
Picture loadPicture(const std::filesystem::path& file);

// A named image from resources/images (<name>.png); null when missing.
Picture namedImage(std::string_view name);

// Draws the steps from the picture, source-over: from its 2x form when the
// painter draws at more than one pixel per point and there is one.
void draw(QPainter& painter, const Picture& picture, const std::vector<DrawStep>& steps);

} // namespace skin
