#include "platform/ui/Presenter.h"

#include "platform/ui/Window.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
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

std::optional<std::string> QtPresenter::runSavePanel(const SavePanelOptions& o)
{
    QFileDialog dialog(nullptr, qs(o.title), firstFolder(o.directory));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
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
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

} // namespace korvo::ui
