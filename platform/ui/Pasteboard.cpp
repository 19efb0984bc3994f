/*
 * Wraps a QMimeData together with an ordered list of type names. A writer calls declareTypes
 * first, because the setters refuse a type that is not in the list; the getters look at the data
 * itself and not at the list. Contents reach the clipboard as a copy made by mimeData, and come
 * back through the constructor that rebuilds both the list and the data from Qt's formats.
 */
#include "platform/ui/Pasteboard.h"

#include "platform/core/PropertyList.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace korvo::ui {

std::string mimeTypeFor(std::string_view type) { return "application/x-korvo." + std::string(type); }

namespace {
// Must stay equal to the prefix mimeTypeFor writes, or entries put out by one pasteboard are not
// recognised when read into another.
constexpr std::string_view kMimePrefix = "application/x-korvo.";
}

Pasteboard::Pasteboard() : data_(std::make_unique<QMimeData>()) {}
Pasteboard::~Pasteboard() = default;

Pasteboard::Pasteboard(const QMimeData& data) : data_(std::make_unique<QMimeData>())
{
    // Own formats go in first, so colour and file names rank last in availableType whatever order
    // they were declared in. The prefix is cut off: "application/x-korvo.track" is listed as
    // "track".
    for (const QString& f : data.formats()) {
        const std::string format = f.toStdString();
        if (format.rfind(kMimePrefix, 0) == 0) {
            types_.push_back(format.substr(kMimePrefix.size()));
            data_->setData(f, data.data(f));
        }
    }
    if (data.hasColor()) {
        types_.emplace_back(pasteboardType::color);
        data_->setColorData(data.colorData());
    }
    if (data.hasUrls()) {
        types_.emplace_back(pasteboardType::fileNames);
        data_->setUrls(data.urls());
    }
    // Text is carried along but adds no type name, so availableType does not report it.
    if (data.hasText())
        data_->setText(data.text());
}

void Pasteboard::declareTypes(std::vector<std::string> types)
{
    types_ = std::move(types);
    // A fresh object drops colour, URLs and text too, not just the entries whose types were
    // declared before.
    data_ = std::make_unique<QMimeData>();
}

bool Pasteboard::declared(std::string_view type) const
{
    return std::find(types_.begin(), types_.end(), type) != types_.end();
}

std::optional<std::string> Pasteboard::availableType(const std::vector<std::string>& wanted) const
{
    // The pasteboard's own order of preference decides.
    for (const std::string& t : types_)
        if (std::find(wanted.begin(), wanted.end(), t) != wanted.end())
            return t;
    return std::nullopt;
}

bool Pasteboard::setPropertyList(std::string_view type, const core::Value& plist)
{
    if (!declared(type))
        return false;
    const std::string xml = core::writeXmlPropertyList(plist);
    // An empty result counts as failure, and whatever was stored for the type stays as it was.
    if (xml.empty())
        return false;
    data_->setData(QString::fromStdString(mimeTypeFor(type)), QByteArray(xml.data(), qsizetype(xml.size())));
    return true;
}

core::Ref<core::Value> Pasteboard::propertyList(std::string_view type) const
{
    const QByteArray bytes = data_->data(QString::fromStdString(mimeTypeFor(type)));
    // A missing entry and an empty one both give null here.
    if (bytes.isEmpty())
        return nullptr;
    return core::readXmlPropertyList(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

bool Pasteboard::setString(std::string_view type, std::string_view text)
{
    if (!declared(type))
        return false;
    data_->setData(QString::fromStdString(mimeTypeFor(type)), QByteArray(text.data(), qsizetype(text.size())));
    return true;
}

std::optional<std::string> Pasteboard::string(std::string_view type) const
{
    const QString mime = QString::fromStdString(mimeTypeFor(type));
    // Asking for the format first keeps an absent entry (nullopt) apart from an empty string.
    if (!data_->hasFormat(mime))
        return std::nullopt;
    return data_->data(mime).toStdString();
}

bool Pasteboard::setColor(const QColor& color)
{
    if (!declared(pasteboardType::color))
        return false;
    data_->setColorData(color);
    return true;
}

std::optional<QColor> Pasteboard::color() const
{
    if (!data_->hasColor())
        return std::nullopt;
    return qvariant_cast<QColor>(data_->colorData());
}

bool Pasteboard::setFileNames(const std::vector<std::string>& paths)
{
    if (!declared(pasteboardType::fileNames))
        return false;
    QList<QUrl> urls;
    for (const auto& p : paths)
        urls.append(QUrl::fromLocalFile(QString::fromStdString(p)));
    data_->setUrls(urls);
    return true;
}

std::vector<std::string> Pasteboard::fileNames() const
{
    std::vector<std::string> names;
    // URLs that are not local files are skipped, so the result can be shorter than the URL list,
    // or empty.
    for (const QUrl& u : data_->urls())
        if (u.isLocalFile())
            names.push_back(u.toLocalFile().toStdString());
    return names;
}

std::unique_ptr<QMimeData> Pasteboard::mimeData() const
{
    auto copy = std::make_unique<QMimeData>();
    for (const QString& f : data_->formats())
        copy->setData(f, data_->data(f));
    if (data_->hasColor())
        copy->setColorData(data_->colorData());
    if (data_->hasUrls())
        copy->setUrls(data_->urls());
    return copy;
}

std::unique_ptr<Pasteboard> Pasteboard::general()
{
    const QMimeData* data = QApplication::clipboard()->mimeData();
    // With no clipboard data the caller still gets a pasteboard, an empty one, and not null.
    if (!data)
        return std::make_unique<Pasteboard>();
    return std::make_unique<Pasteboard>(*data);
}

void Pasteboard::setGeneral(const Pasteboard& contents)
{
    // The clipboard takes ownership of the object it is given, hence the copy and the release;
    // contents remains usable afterwards.
    QApplication::clipboard()->setMimeData(contents.mimeData().release());
}

} // namespace korvo::ui
