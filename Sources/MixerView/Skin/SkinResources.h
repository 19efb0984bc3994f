#pragma once
// Where the skin's files are, and drawing from its sprite sheets. The resource
// folder (KORVO_RESOURCES, else "resources" beside the program or one level
// above it; see korvo::ui::Image) holds "default_skin" (the skin lists and
// their sheets) and "images" (the named images). Sheets come at 1x
// (<name>.png) and 2x (<name>@2x.png).
//
// Threads. Main thread.

#include "Sources/MixerView/Skin/SkinPictures.h"
#include "platform/core/Value.h"
#include "platform/ui/Image.h"

#include <filesystem>
#include <vector>

namespace korvo::ui {
class Graphics;
}

namespace skin {

std::filesystem::path resourceFolder();

// A sheet at 1x and, when a "@2x" file of twice the size lies beside it, at
// 2x (an image of the same size in points holding twice the pixels).
struct Picture {
    korvo::ui::Image image;
    korvo::ui::Image image2x; // null when there is none
    bool isNull() const { return image.isNull(); }
    korvo::core::Size size() const { return image.size(); }
    // Both forms share the flipped mark.
    void setFlipped(bool flipped);
};
Picture loadPicture(const std::filesystem::path& file);

// The skin list (a property list) at the path, read once for the whole run:
// every strip of a console reads the same lists, and the skin does not change
// while the program runs. Null when it can't be read.
korvo::core::Ref<korvo::core::Value> skinList(const std::filesystem::path& file);

// Draws the steps from the picture, source-over: from its 2x form when the
// painter draws at more than one pixel per point and there is one.
void draw(korvo::ui::Graphics& g, const Picture& picture, const std::vector<DrawStep>& steps);

} // namespace skin
