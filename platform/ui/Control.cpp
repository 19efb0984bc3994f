#include "platform/ui/Control.h"

#include <QVariant>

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

void onEditingEnded(QLineEdit* field, std::function<void()> handler)
{
    QObject::connect(field, &QLineEdit::editingFinished, field, [field, handler = std::move(handler)] {
        if (!field->isModified())
            return;
        field->setModified(false);
        handler();
    });
}

} // namespace korvo::ui
