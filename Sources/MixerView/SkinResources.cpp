#include "Sources/MixerView/SkinResources.h"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace skin {

fs::path resourceFolder()
{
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

} // namespace skin
