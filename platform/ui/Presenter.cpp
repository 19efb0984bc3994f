#include "platform/ui/Presenter.h"

#include "platform/ui/Window.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace korvo::ui {

namespace {
Presenter* gPresenter = nullptr;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A message box for an alert; the buttons keep their order, the first is the default.
QMessageBox* makeBox(const Alert& alert, QWidget* parent, std::vector<QAbstractButton*>& buttons)
{
    auto* box = new QMessageBox(parent);
    box->setIcon(alert.style == Alert::Style::critical        ? QMessageBox::Critical
                 : alert.style == Alert::Style::informational ? QMessageBox::Information
                                                              : QMessageBox::Warning);
    // Plain text: messages name plug-ins, files and sources from documents,
    // whose "<b>" or "&" are characters, not markup.
    // (The box gives the format to its main text only: its informative label
    // is set here.)
    box->setTextFormat(Qt::PlainText);
    box->setText(qs(alert.messageText));
    box->setInformativeText(qs(alert.informativeText));
    for (QLabel* label : box->findChildren<QLabel*>())
        if (!alert.informativeText.empty() && label->text() == box->informativeText())
            label->setTextFormat(Qt::PlainText);
    std::vector<std::string> titles = alert.buttons;
    if (titles.empty())
        titles.push_back("OK");
    for (std::size_t i = 0; i < titles.size(); ++i) {
        // Roles only place the buttons; the answer comes from the order.
        auto* b = box->addButton(qs(titles[i]), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        buttons.push_back(b);
        if (i == 0)
            box->setDefaultButton(static_cast<QPushButton*>(b));
    }
    // Escape and the window manager's close press the last button, the
    // cancelling one by custom (with two buttons of the same role Qt takes
    // neither, and the box would ignore both).
    if (buttons.size() > 1)
        box->setEscapeButton(buttons.back());
    return box;
}

int answerOf(const QMessageBox& box, const std::vector<QAbstractButton*>& buttons)
{
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i])
            return alertResponse::firstButton + int(i);
    // Closed without a button (Escape): the last button, the cancelling one by custom.
    return alertResponse::firstButton + int(buttons.size()) - 1;
}

QString filterFor(const std::vector<std::string>& types)
{
    if (types.empty())
        return {};
    QString patterns;
    for (const auto& t : types)
        patterns += (patterns.isEmpty() ? "*." : " *.") + qs(t);
    return patterns;
}
} // namespace

Presenter& Presenter::current()
{
    static QtPresenter qt;
    return gPresenter ? *gPresenter : qt;
}

void Presenter::setCurrent(Presenter* presenter) { gPresenter = presenter; }

int QtPresenter::runAlert(const Alert& alert)
{
    std::vector<QAbstractButton*> buttons;
    std::unique_ptr<QMessageBox> box(makeBox(alert, nullptr, buttons));
    Window::raiseAboveFloatingWindows(*box);
    box->exec();
    return answerOf(*box, buttons);
}

void QtPresenter::beginAlertSheet(const Alert& alert, Window& window, std::function<void(int)> didEnd)
{
    auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
    QMessageBox* box = makeBox(alert, &window, *buttons);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QDialog::finished, box, [box, buttons, didEnd = std::move(didEnd)](int) {
        if (didEnd)
            didEnd(answerOf(*box, *buttons));
    });
    box->open();
}

namespace {
// The folder a panel shows first: the one asked for, else the user's home
// (not the folder the program happened to be started from).
QString firstFolder(const std::string& directory)
{
    return directory.empty() ? QDir::homePath() : qs(directory);
}
} // namespace

std::optional<std::vector<std::string>> QtPresenter::runOpenPanel(const OpenPanelOptions& o)
{
    QFileDialog dialog(nullptr, qs(o.title), firstFolder(o.directory));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (o.canChooseDirectories && !o.canChooseFiles) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(o.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!o.fileTypes.empty())
        dialog.setNameFilter(filterFor(o.fileTypes));
    if (!o.prompt.empty())
        dialog.setLabelText(QFileDialog::Accept, qs(o.prompt));
    if (!o.fileName.empty())
        dialog.selectFile(qs(o.fileName));
    Window::raiseAboveFloatingWindows(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    std::vector<std::string> paths;
    for (const QString& f : dialog.selectedFiles())
        paths.push_back(f.toStdString());
    return paths;
}

namespace {
// Qt's file dialog reads a typed name holding a double quote as a list of
// quoted names ("a" "b", for choosing several files), and a save took the
// first: `-x "q" mix` was saved as q, and `My "best" mix` could not be given
// at all. A save panel answers one name, the one typed, quotes and all (they
// are characters of a file name here); a name without a quote takes Qt's own
// way, which reads it as typed.
class SavePanelDialog : public QFileDialog {
public:
    SavePanelDialog(const QString& title, const QString& folder) : QFileDialog(nullptr, title, folder) {}

    // Call once the accept mode is set: keeps the Save button enabled for any
    // name with a quote (Qt disables it when the names it reads out of one
    // are a folder, as `Vinyl 12"` is without an extension).
    void acceptQuotedNames()
    {
        auto* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        saveButton_ = box ? box->button(QDialogButtonBox::Save) : nullptr;
        QLineEdit* field = nameField();
        if (!saveButton_ || !field)
            return;
        saveButton_->installEventFilter(this);
        // Connected after the dialog's own handlers, so it has the last word.
        QObject::connect(field, &QLineEdit::textChanged, this, [this] {
            enableForQuotedName();
            selectNoOtherFile();
        });
    }

    // The path chosen, once accepted.
    QString chosenPath() const
    {
        if (!chosen_.isEmpty())
            return chosen_;
        const QStringList files = selectedFiles();
        return files.isEmpty() ? QString() : files.front();
    }

    void accept() override
    {
        chosen_.clear();
        // (The desktop's own dialog, where one is used, reads names itself.)
        const QLineEdit* field = nameField();
        const QString name = field && field->isVisible() ? quotedName() : QString();
        if (name.isEmpty()) {
            QFileDialog::accept();
            return;
        }
        // What the dialog does with a name it reads: a folder is entered, an
        // existing file is replaced only when the user says so.
        const QString path = pathOf(name);
        const QFileInfo info(path);
        if (info.isDir()) {
            setDirectory(path);
            return;
        }
        if (info.exists() && !testOption(DontConfirmOverwrite) && !replaceConfirmed(info.fileName()))
            return;
        chosen_ = path;
        QDialog::accept();
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QFileDialog::showEvent(event);
        // A proposed name set before the panel showed.
        enableForQuotedName();
        selectNoOtherFile();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == saveButton_ && event->type() == QEvent::EnabledChange)
            enableForQuotedName();
        return QFileDialog::eventFilter(watched, event);
    }

private:
    QLineEdit* nameField() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

    // The name in the dialog's name field when it holds a quote, else nothing.
    QString quotedName() const
    {
        const QLineEdit* field = nameField();
        if (!field || !field->text().contains(u'"'))
            return {};
        return field->text();
    }

    void enableForQuotedName()
    {
        if (saveButton_ && !saveButton_->isEnabled() && !quotedName().isEmpty())
            saveButton_->setEnabled(true);
    }

    // The dialog selects in its list the files it reads out of a typed name
    // (best.trak for `My "best" mix`): a file the save would not replace
    // shows no more as chosen.
    void selectNoOtherFile()
    {
        const QString name = quotedName();
        const auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView"));
        QItemSelectionModel* selection = list ? list->selectionModel() : nullptr;
        if (name.isEmpty() || !selection)
            return;
        const QString path = pathOf(name);
        for (const QModelIndex& row : selection->selectedRows())
            if (row.data(QFileSystemModel::FilePathRole).toString() != path)
                selection->select(row, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    }

    // The path of a typed name as the dialog makes it of one without quotes:
    // in the folder shown unless absolute, "~/" for the home folder, and the
    // required extension added to a name without a dot ("Set 1.2" gets none:
    // the caller decides).
    QString pathOf(QString name) const
    {
        const QString folder = directory().absolutePath();
        const QString inFolder = folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
        if ((name == u"~" || name.startsWith(u"~/")) && !QFileInfo::exists(inFolder))
            name = QDir::homePath() + name.mid(1);
        QString path = QDir::isAbsolutePath(name) ? name : inFolder;
        const QFileInfo info(path);
        if (!defaultSuffix().isEmpty() && !info.isDir() && !info.fileName().contains(u'.'))
            path += u'.' + defaultSuffix();
        return path;
    }

    bool replaceConfirmed(const QString& fileName)
    {
        // The dialog's own question, its file name as plain text.
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(fileName),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }

    QAbstractButton* saveButton_ = nullptr;
    QString chosen_;
};
} // namespace

std::optional<std::string> QtPresenter::runSavePanel(const SavePanelOptions& o)
{
    SavePanelDialog dialog(qs(o.title), firstFolder(o.directory));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.acceptQuotedNames();
    if (!o.requiredFileType.empty()) {
        dialog.setNameFilter(filterFor({o.requiredFileType}));
        dialog.setDefaultSuffix(qs(o.requiredFileType));
    }
    if (!o.canCreateDirectories)
        dialog.setOption(QFileDialog::ReadOnly);
    if (!o.prompt.empty())
        dialog.setLabelText(QFileDialog::Accept, qs(o.prompt));
    if (!o.fileName.empty())
        dialog.selectFile(qs(o.fileName));
    Window::raiseAboveFloatingWindows(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QString chosen = dialog.chosenPath();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.toStdString();
}

} // namespace korvo::ui
