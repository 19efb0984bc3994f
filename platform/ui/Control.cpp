/*
 * Keeps tags and identifiers as dynamic properties on Qt objects, with null objects tolerated, and
 * turns what is typed into fields into numbers and end-of-editing calls.
 */
#include "platform/ui/Control.h"

#include <QLocale>
#include <QVariant>

#include <cmath>

namespace korvo::ui {

int tag(const QObject* object) { return object ? object->property("tag").toInt() : 0; }
void setTag(QObject* object, int t)
{
    if (object)
        object->setProperty("tag", t);
}

std::string identifier(const QObject* object)
{
    return object ? object->property("identifier").toString().toStdString() : std::string();
}

void setIdentifier(QObject* object, std::string_view id)
{
    if (object)
        object->setProperty("identifier", QString::fromUtf8(id.data(), qsizetype(id.size())));
}

int senderTag(const Sender& sender) { return tag(sender.object); }

std::optional<double> typedNumber(const QString& text)
{
    const QString trimmed = text.trimmed();
    // No group separators: "1,5" is no 15 in English.
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator);
    bool ok = false;
    double value = locale.toDouble(trimmed, &ok);
    // Second try with a point as decimal sign: in German "98.5" fails above, as the point is a
    // group separator there, and gives 98.5 here.
    if (!ok)
        value = trimmed.toDouble(&ok);
    // Qt also parses "inf" and "nan" successfully, hence the finite check.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

void onEditingEnded(QLineEdit* field, std::function<void()> handler)
{
    QObject::connect(field, &QLineEdit::editingFinished, field, [field, handler = std::move(handler)] {
        if (!field->isModified())
            return;
        // Cleared before the handler runs: if that opens a dialog, the lost focus signals again
        // and must find the field unmodified.
        field->setModified(false);
        handler();
    });
}

} // namespace korvo::ui
