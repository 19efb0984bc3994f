// Modal sessions, sheets, alerts and panels through the presenter, and timers
// that keep firing while a modal loop, an open menu or a drag runs.
#include "platform/app/Timer.h"
#include "platform/ui/Drag.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

using namespace korvo;
using namespace korvo::ui;
using namespace std::chrono_literals;

class UiModality : public korvo::test::OffscreenTest {};

// A modal window closed (the window manager's close) ends its loop with
// abort; the loop went on under a window no one could see or answer.
TEST_F(UiModality, ModalSessionsAnswerTheirStopCodes)
{
    constexpr int kFailsafe = 99;
    struct Case {
        const char* name;
        std::function<void(Window&)> stop;
        int code;
    };
    const Case cases[] = {{"stop", [](Window&) { stopModal(); }, modalResponse::stop},
                          {"abort", [](Window&) { abortModal(); }, modalResponse::abort},
                          {"a code", [](Window&) { stopModalWithCode(7); }, 7},
                          {"closed", [](Window& w) { w.close(); }, modalResponse::abort},
                          {"closed, its close stopping it with a code",
                           [](Window& w) {
                               w.onWillClose = [] { stopModalWithCode(7); };
                               w.close();
                           },
                           7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        QTimer::singleShot(20, &w, [&] { c.stop(w); });
        QTimer::singleShot(5000, &w, [] { stopModalWithCode(kFailsafe); });
        EXPECT_EQ(runModal(w), c.code);
        EXPECT_EQ(modalWindow(), nullptr);
        EXPECT_EQ(w.windowModality(), Qt::NonModal);
    }
}

TEST_F(UiModality, APolledSessionContinuesUntilStopped)
{
    Window w;
    auto session = beginModalSession(w);
    EXPECT_EQ(modalWindow(), &w);
    EXPECT_EQ(runModalSession(*session), modalResponse::cont);
    QTimer::singleShot(0, [] { stopModal(); });
    int code = modalResponse::cont;
    for (int i = 0; i < 100 && code == modalResponse::cont; ++i)
        code = runModalSession(*session);
    EXPECT_EQ(code, modalResponse::stop);
    endModalSession(std::move(session));
    EXPECT_EQ(modalWindow(), nullptr);
}

// The measured 100 ms start once the nested loop has painted what it shows:
// the painting (slow in a sanitizer build on a busy machine) holds the thread
// for a while, which is not the timer's doing.
class AfterFirstPaint : public QObject {
public:
    explicit AfterFirstPaint(std::function<void()> start) : start_(std::move(start)) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && start_)
            QTimer::singleShot(0, std::exchange(start_, nullptr));
        return false;
    }

private:
    std::function<void()> start_;
};

void inLoopFor(QWidget& shown, std::chrono::milliseconds duration, int& fired, std::function<void()> end)
{
    auto* watcher = new AfterFirstPaint([&fired, duration, end = std::move(end)] {
        fired = 0;
        QTimer::singleShot(duration, end);
    });
    watcher->setParent(&shown);
    shown.installEventFilter(watcher);
}

TEST_F(UiModality, ARepeatingTimerFiresDuringAModalLoop)
{
    int fired = 0;
    auto timer = app::Timer::repeating(10ms, [&] { ++fired; });
    Window w;
    inLoopFor(w, 100ms, fired, [] { stopModal(); });
    EXPECT_EQ(runModal(w), modalResponse::stop);
    EXPECT_GE(fired, 5);

    // And during a Qt dialog's own modal loop.
    QDialog dialog;
    inLoopFor(dialog, 100ms, fired, [&] { dialog.accept(); });
    dialog.exec();
    EXPECT_GE(fired, 5);
}

TEST_F(UiModality, ARepeatingTimerFiresWhileAMenuIsOpen)
{
    Menu menu("Edit");
    menu.addItem("Copy", "copy:");
    int fired = 0;
    auto timer = app::Timer::repeating(10ms, [&] { ++fired; });
    inLoopFor(*menu.qmenu(), 100ms, fired, [&] { menu.qmenu()->close(); });
    menu.popUp(QPoint(50, 50));
    EXPECT_GE(fired, 5);
}

namespace {
class DropTarget : public View {
public:
    DropTarget() { registerForDraggedTypes({"KRVTestPboardType"}); }
    std::vector<std::string> calls;
    std::vector<DragOperation> masks;
    core::Ref<core::Value> received;
    DragOperation answer = drag::generic;
    std::function<void()> onPerform; // runs within the drop

protected:
    DragOperation draggingEntered(const DraggingInfo& info) override
    {
        calls.push_back("enter");
        masks.push_back(info.sourceOperationMask);
        return answer;
    }
    DragOperation draggingUpdated(const DraggingInfo& info) override
    {
        calls.push_back("update");
        masks.push_back(info.sourceOperationMask);
        return answer;
    }
    void draggingExited(const DraggingInfo&) override { calls.push_back("exit"); }
    bool prepareForDragOperation(const DraggingInfo&) override
    {
        calls.push_back("prepare");
        return true;
    }
    bool performDragOperation(const DraggingInfo& info) override
    {
        calls.push_back("perform");
        masks.push_back(info.sourceOperationMask);
        received = info.pasteboard->propertyList("KRVTestPboardType");
        if (onPerform)
            onPerform();
        return true;
    }
};

// The window at its place, with a drop target answering `answer` on its right
// half.
DropTarget* addDropTarget(Window& window, DragOperation answer)
{
    window.setGeometry(100, 100, 300, 200);
    auto* target = new DropTarget;
    target->answer = answer;
    target->setParent(window.contentView());
    target->setGeometry(150, 0, 150, 200);
    return target;
}

} // namespace

TEST_F(UiModality, ADragCarriesAPropertyListToADestinationThatSeesItsOperationMask)
{
    Window window;
    window.setGeometry(100, 100, 300, 200);
    auto* source = new View(window.contentView());
    source->setGeometry(0, 0, 100, 200);
    auto* target = new DropTarget;
    target->setParent(window.contentView());
    target->setGeometry(150, 0, 150, 200);
    window.makeKeyAndOrderFront();
    QApplication::setActiveWindow(&window);

    Pasteboard pb;
    pb.declareTypes({"KRVTestPboardType"});
    auto plist = core::MutableDictionary::create();
    plist->set("strip", core::String::create("Bass"));
    ASSERT_TRUE(pb.setPropertyList("KRVTestPboardType", *plist));
    EXPECT_EQ(pb.mimeData()->formats().front().toStdString(), "application/x-korvo.KRVTestPboardType");

    // The pointer crosses to the target and lets go there once 100 ms have
    // passed and the timer has fired five times during the drag (a drag whose
    // loop starves timers would wait for the five-second failsafe instead).
    QApplication::processEvents(); // placed and painted before the drag starts
    int fired = 0;
    bool elapsed = false, released = false, failsafe = false;
    auto release = [&] {
        if (!released && (failsafe || (elapsed && fired >= 5))) {
            released = true;
            QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(210, 60));
        }
    };
    auto timer = app::Timer::repeating(10ms, [&] {
        ++fired;
        release();
    });
    // The window is the timers' context: a timer still pending when the test
    // ends (the failsafe) goes with it rather than firing in a later test.
    QTimer::singleShot(0, &window, [&] {
        fired = 0;
        QTimer::singleShot(20, &window, [&] { QTest::mouseMove(&window, QPoint(50, 50)); });
        QTimer::singleShot(40, &window, [&] { QTest::mouseMove(&window, QPoint(200, 50)); });
        QTimer::singleShot(60, &window, [&] { QTest::mouseMove(&window, QPoint(210, 60)); });
        QTimer::singleShot(100, &window, [&] {
            elapsed = true;
            release();
        });
        QTimer::singleShot(5000, &window, [&] {
            failsafe = true;
            release();
        });
    });
    const DragOperation result = runDrag(source, pb, drag::copy | drag::generic);
    EXPECT_FALSE(failsafe);
    EXPECT_GE(fired, 5);
    EXPECT_EQ(result, drag::generic);
    ASSERT_GE(target->calls.size(), 4u);
    EXPECT_EQ(target->calls.front(), "enter");
    EXPECT_EQ(target->calls[1], "update");
    EXPECT_EQ(target->calls[target->calls.size() - 2], "prepare");
    EXPECT_EQ(target->calls.back(), "perform");
    for (DragOperation m : target->masks)
        EXPECT_EQ(m, drag::copy | drag::generic);
    ASSERT_TRUE(target->received);
    EXPECT_TRUE(target->received->equals(*plist));
    EXPECT_FALSE(isDragging());
}

TEST_F(UiModality, ADragRefusedByItsDestinationPerformsNothing)
{
    Window window;
    DropTarget* target = addDropTarget(window, drag::none);
    window.makeKeyAndOrderFront();
    QApplication::processEvents(); // placed and painted before the pointer moves
    Pasteboard pb;
    pb.declareTypes({"KRVTestPboardType"});
    pb.setPropertyList("KRVTestPboardType", *core::String::create("x"));
    QTimer::singleShot(20, &window, [&] { QTest::mouseMove(&window, QPoint(200, 50)); });
    QTimer::singleShot(40, &window, [&] { QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(200, 50)); });
    EXPECT_EQ(runDrag(nullptr, pb, drag::copy), drag::none);
    std::string all;
    for (auto& c : target->calls)
        all += c + " ";
    // The destination heard that the refused drag left it, and nothing after:
    // a move delivered while the drag loop was returning is not a new drag.
    ASSERT_FALSE(target->calls.empty());
    EXPECT_EQ(target->calls.back(), "exit") << all;
    EXPECT_EQ(std::count(target->calls.begin(), target->calls.end(), "enter"), 1) << all;
    EXPECT_EQ(std::count(target->calls.begin(), target->calls.end(), "perform"), 0);
}

// A drop that asks for something in a modal session (the strip library's
// sheet naming a dropped strip) got no click: the drag still held the pointer
// and took every press until the drop returned.
TEST_F(UiModality, ADropThatAsksInAModalSessionHeldThePointerFromItsButtons)
{
    Window window;
    DropTarget* target = addDropTarget(window, drag::copy);
    auto* source = new View(window.contentView());
    source->setGeometry(0, 0, 100, 200);
    window.makeKeyAndOrderFront();
    QApplication::processEvents(); // placed and painted before the pointer moves

    QDialog question;
    question.setGeometry(500, 100, 200, 100);
    auto* ok = new QPushButton("Save", &question);
    QObject::connect(ok, &QPushButton::clicked, &question, &QDialog::accept);
    bool answered = false, imageShown = true;
    target->onPerform = [&] {
        imageShown = false;
        for (QWidget* w : QApplication::topLevelWidgets())
            imageShown = imageShown || (w->windowFlags().testFlag(Qt::WindowTransparentForInput) && w->isVisible());
        QTimer::singleShot(20, &question, [&] { QTest::mouseClick(ok, Qt::LeftButton); });
        QTimer::singleShot(2000, &question, [&] { question.reject(); }); // failsafe
        answered = question.exec() == QDialog::Accepted;
    };
    Pasteboard pb;
    pb.declareTypes({"KRVTestPboardType"});
    pb.setPropertyList("KRVTestPboardType", *core::String::create("Bass"));
    QPixmap image(20, 20);
    image.fill(Qt::red);
    QTimer::singleShot(20, &window, [&] { QTest::mouseMove(&window, QPoint(200, 50)); });
    QTimer::singleShot(40, &window, [&] { QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(200, 50)); });
    EXPECT_EQ(runDrag(source, pb, drag::copy, image, {8, 8}), drag::copy);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(imageShown);
}

TEST_F(UiModality, ASheetEndsWithItsReturnCodeThroughItsCallback)
{
    Window document;
    document.setTitle("Document");
    document.setGeometry(100, 100, 480, 320);
    auto* docLayout = new QVBoxLayout(document.contentView());
    docLayout->addWidget(new QLabel("The console of the document"));
    document.makeKeyAndOrderFront();

    Window sheet;
    sheet.setTitle("Send Bus Editor");
    sheet.resize(300, 140);
    auto* layout = new QVBoxLayout(sheet.contentView());
    layout->addWidget(new QLabel("Name of the send bus:"));
    layout->addWidget(new QLineEdit("Reverb"));
    auto* ok = new QPushButton("OK");
    layout->addWidget(ok);

    std::vector<int> codes;
    ASSERT_TRUE(beginSheet(sheet, document, [&](int code) { codes.push_back(code); }));
    EXPECT_FALSE(beginSheet(sheet, document, {}));
    EXPECT_EQ(attachedSheet(document), &sheet);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    korvo::test::saveScreenshot(document, "document");
    korvo::test::saveScreenshot(sheet, "sheet");

    QObject::connect(ok, &QPushButton::clicked, [&] { endSheet(sheet, sheetResponse::ok); });
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(codes, std::vector<int>{sheetResponse::ok});
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(attachedSheet(document), nullptr);
    endSheet(sheet, sheetResponse::cancel); // no longer a sheet: nothing
    EXPECT_EQ(codes.size(), 1u);

    ASSERT_TRUE(beginSheet(sheet, document, [&](int code) { codes.push_back(code); }));
    endSheet(sheet, sheetResponse::cancel);
    EXPECT_EQ(codes, (std::vector<int>{sheetResponse::ok, sheetResponse::cancel}));
}

// A sheet is centred under its document, but one wider than a document at
// the screen's edge is moved back onto the screen.
TEST_F(UiModality, ASheetWiderThanItsDocumentStaysOnTheScreen)
{
    Window document;
    document.setGeometry(200, 100, 480, 320);
    document.makeKeyAndOrderFront();
    const QRect avail = document.screen()->availableGeometry();

    struct Case {
        int documentX;
        int sheetWidth;
        int expectedX;
    };
    const Case cases[] = {
        {200, 300, 200 + (480 - 300) / 2},
        {avail.left(), 520, avail.left()},
        {avail.right() + 1 - 480, 520, avail.right() + 1 - 520},
    };
    for (const Case& c : cases) {
        document.setGeometry(c.documentX, 100, 480, 320);
        Window sheet;
        sheet.resize(c.sheetWidth, 140);
        ASSERT_TRUE(beginSheet(sheet, document, {}));
        EXPECT_EQ(sheet.geometry().x(), c.expectedX) << "document at " << c.documentX;
        EXPECT_EQ(sheet.geometry().width(), c.sheetWidth);
        endSheet(sheet, sheetResponse::cancel);
    }
}

TEST_F(UiModality, AScriptedPresenterAnswersAlertsAndPanels)
{
    korvo::test::ScriptedPresenter presenter;
    presenter.answerAlert(alertResponse::secondButton);
    presenter.answerOpenPanel(std::vector<std::string>{"/tmp/a.trak", "/tmp/b.trak"});
    presenter.answerAlert(alertResponse::firstButton);

    Alert alert{Alert::Style::critical, "The device is gone", "Choose another one.", {"Open", "Cancel"}};
    EXPECT_EQ(Presenter::current().runAlert(alert), alertResponse::secondButton);

    OpenPanelOptions open;
    open.fileTypes = {"trak"};
    open.allowsMultipleSelection = true;
    open.directory = "/tmp";
    const auto paths = Presenter::current().runOpenPanel(open);
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, (std::vector<std::string>{"/tmp/a.trak", "/tmp/b.trak"}));

    Window w;
    int sheetAnswer = 0;
    Presenter::current().beginAlertSheet(alert, w, [&](int code) { sheetAnswer = code; });
    EXPECT_EQ(sheetAnswer, 0); // not before the call returns
    QApplication::processEvents();
    EXPECT_EQ(sheetAnswer, alertResponse::firstButton);

    // Unscripted: cancelled, and counted.
    EXPECT_FALSE(Presenter::current().runSavePanel({}));
    EXPECT_EQ(Presenter::current().runAlert(alert), alertResponse::secondButton);
    EXPECT_EQ(presenter.unscripted(), 2);
    ASSERT_EQ(presenter.alerts().size(), 3u);
    EXPECT_EQ(presenter.alerts()[0].messageText, "The device is gone");
    ASSERT_EQ(presenter.openPanels().size(), 1u);
    EXPECT_EQ(presenter.openPanels()[0].fileTypes, std::vector<std::string>{"trak"});
}

// The panels open in the folder asked for, else in the user's home, never in
// the folder the program was started from.
TEST_F(UiModality, FilePanelsOpenInTheFolderAskedForElseTheHome)
{
    QtPresenter presenter;
    QString shown;
    auto readAndCancel = [&] {
        QTimer::singleShot(0, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                shown = QDir(dialog->directory()).canonicalPath();
                dialog->reject();
            }
        });
    };
    struct Case {
        const char* name;
        std::string asked;
        QString expected;
    };
    const Case cases[] = {{"save, none asked", "", QDir(QDir::homePath()).canonicalPath()},
                          {"save, asked", QDir::tempPath().toStdString(), QDir(QDir::tempPath()).canonicalPath()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        readAndCancel();
        SavePanelOptions save;
        save.directory = c.asked;
        EXPECT_FALSE(presenter.runSavePanel(save));
        EXPECT_EQ(shown, c.expected);
    }
    shown.clear();
    readAndCancel();
    EXPECT_FALSE(presenter.runOpenPanel({}));
    EXPECT_EQ(shown, QDir(QDir::homePath()).canonicalPath());
}

namespace {
// Types a text into a widget key by key, as a keyboard does (any character,
// not only the Latin-1 ones QTest::keyClicks takes).
void typeText(QWidget& widget, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString character(text.at(i));
        if (text.at(i).isHighSurrogate() && i + 1 < text.size())
            character += text.at(++i);
        QTest::sendKeyEvent(QTest::Press, &widget, Qt::Key_unknown, character, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, &widget, Qt::Key_unknown, character, Qt::NoModifier);
    }
}

// A file panel of the Qt presenter, driven as a person does: the name typed
// into its name field, then its confirming button clicked.
struct PanelDriver {
    QString typed; // null: nothing typed, the proposed name kept
    QDialogButtonBox::StandardButton confirm = QDialogButtonBox::Save;
    std::function<void(QFileDialog&)> beforeClick; // a look at the panel with the name typed
    bool typedIntoFocus = false;
    bool confirmEnabled = false;
    bool closedByTheClick = false;

    // Queues the typing and the click for the panel about to run; a panel
    // still open after them is cancelled.
    void queue()
    {
        QTimer::singleShot(0, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            QPushButton* button = buttons ? buttons->button(confirm) : nullptr;
            if (field && button) {
                // Typed with the focus in the field (as a person types):
                // the dialog then leaves the text as it is typed.
                QApplication::setActiveWindow(dialog);
                field->setFocus();
                typedIntoFocus = field->hasFocus();
                if (!typed.isNull()) {
                    field->clear();
                    typeText(*field, typed);
                }
                if (beforeClick)
                    beforeClick(*dialog);
                confirmEnabled = button->isEnabled();
                QTest::mouseClick(button, Qt::LeftButton);
                closedByTheClick = !dialog->isVisible();
            }
            if (dialog->isVisible())
                dialog->reject();
        });
    }
};

// An empty folder for a panel, by its canonical path (the one the panel shows).
QString canonical(const QTemporaryDir& folder) { return QDir(folder.path()).canonicalPath(); }
} // namespace

// Regression: a name typed with double quotes into a save panel was read as a
// list of quoted names, and the first one saved: `-x "q" mix` gave q.trak and
// a window titled "q", and `My "best" mix` could not be given at all. Quotes
// are characters of a file name: the panel answers the name as typed.
TEST_F(UiModality, ANameTypedWithQuotesInASavePanelIsSavedAsTypedNotAsItsQuotedPart)
{
    QtPresenter presenter;
    struct Case {
        const char* name;
        QString typed;
        std::string requiredType;
        QString expected; // the file name answered
    };
    const Case cases[] = {
        {"quotes inside", R"(-x "q" mix)", "trak", R"(-x "q" mix.trak)"},
        {"a quoted word", R"(My "best" mix)", "trak", R"(My "best" mix.trak)"},
        {"quoted whole", R"("Live")", "trak", R"("Live".trak)"},
        {"two quoted parts", R"("a" "b")", "trak", R"("a" "b".trak)"},
        {"one quote", R"(12" single)", "trak", R"(12" single.trak)"},
        {"a quote at the end, no type", R"(Vinyl 12")", "", R"(Vinyl 12")"},
        {"quotes, the extension given", R"(Take "2".trak)", "trak", R"(Take "2".trak)"},
        {"quotes and a dot (the caller adds the extension)", R"(Take "1.2")", "trak", R"(Take "1.2")"},
        {"quotes and other characters", QStringLiteral("«Noël» \"été\" ♪"), "aif",
         QStringLiteral("«Noël» \"été\" ♪.aif")},
        {"a leading dash", "-x mix", "trak", "-x mix.trak"},
        {"spaces", "Live  at the Hall", "trak", "Live  at the Hall.trak"},
        {"characters beyond ASCII", QStringLiteral("Café Ñandú 音楽 \U0001F3B5"), "trak",
         QStringLiteral("Café Ñandú 音楽 \U0001F3B5.trak")},
        {"the extension given", "Set.trak", "trak", "Set.trak"},
        {"no type, no extension", "Take 3", "", "Take 3"},
        {"no type, an extension", "take.wav", "", "take.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        PanelDriver driver;
        driver.typed = c.typed;
        if (std::string(c.name) == "a quoted word")
            driver.beforeClick = [](QFileDialog& dialog) { korvo::test::saveScreenshot(dialog, "quoted-name-typed"); };
        driver.queue();
        SavePanelOptions save;
        save.directory = canonical(folder).toStdString();
        save.requiredFileType = c.requiredType;
        const auto chosen = presenter.runSavePanel(save);
        EXPECT_TRUE(driver.typedIntoFocus);
        EXPECT_TRUE(driver.confirmEnabled);
        EXPECT_TRUE(driver.closedByTheClick);
        EXPECT_EQ(chosen, std::optional<std::string>((canonical(folder) + u'/' + c.expected).toStdString()));
    }
}

// Replacing is asked about the file named as typed or proposed, not about
// the one its quoted part names; "No" keeps the panel open.
TEST_F(UiModality, ASavePanelAsksBeforeReplacingTheFileNamedWithQuotes)
{
    QtPresenter presenter;
    struct Case {
        const char* name;
        QString typed;        // null: the proposed name confirmed as it is
        std::string proposed;
    };
    const Case cases[] = {{"typed", R"(My "best" mix)", ""},
                          {"proposed", QString(), R"(My "best" mix.trak)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString dir = canonical(folder);
        for (const QString& name : {QStringLiteral("best.trak"), QStringLiteral(R"(My "best" mix.trak)")}) {
            QFile file(dir + u'/' + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        std::vector<QString> asked;
        // Answers the question that a click on Save brings.
        auto answerNextQuestion = [&](QMessageBox::StandardButton answer) {
            QTimer::singleShot(0, [&asked, answer, &c] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box)
                    return;
                asked.push_back(box->text());
                if (answer == QMessageBox::Yes)
                    korvo::test::saveScreenshot(*box, std::string("replace-question-") + c.name);
                box->button(answer)->click();
            });
        };
        bool keptOpen = false;
        QStringList shownChosen;
        PanelDriver driver;
        driver.typed = c.typed;
        driver.beforeClick = [&](QFileDialog& dialog) {
            // The list shows no other file as chosen (the dialog's reading
            // of the name selected best.trak in it).
            if (const auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView")))
                for (const QModelIndex& row : list->selectionModel()->selectedRows())
                    shownChosen << row.data().toString();
            answerNextQuestion(QMessageBox::No);
            auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            QTest::mouseClick(buttons->button(QDialogButtonBox::Save), Qt::LeftButton);
            keptOpen = dialog.isVisible();
            answerNextQuestion(QMessageBox::Yes);
        };
        driver.queue();
        SavePanelOptions save;
        save.directory = dir.toStdString();
        save.requiredFileType = "trak";
        save.fileName = c.proposed;
        const auto chosen = presenter.runSavePanel(save);
        EXPECT_TRUE(keptOpen);
        EXPECT_TRUE(driver.closedByTheClick);
        EXPECT_FALSE(shownChosen.contains(QStringLiteral("best.trak"))) << shownChosen.join(u' ').toStdString();
        EXPECT_EQ(chosen, std::optional<std::string>((dir + QStringLiteral(R"(/My "best" mix.trak)")).toStdString()));
        ASSERT_EQ(asked.size(), 2u);
        for (const QString& question : asked)
            EXPECT_TRUE(question.contains(QStringLiteral(R"(My "best" mix.trak)"))) << question.toStdString();
    }
}

// An open panel still reads quoted names as several files, as it chooses them.
TEST_F(UiModality, AnOpenPanelReadsQuotedNamesAsSeveralFiles)
{
    QtPresenter presenter;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString dir = canonical(folder);
    for (const QString& name : {QStringLiteral("a.trak"), QStringLiteral("b.trak")}) {
        QFile file(dir + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    PanelDriver driver;
    driver.typed = R"("a.trak" "b.trak")";
    driver.confirm = QDialogButtonBox::Open;
    driver.queue();
    OpenPanelOptions open;
    open.directory = dir.toStdString();
    open.allowsMultipleSelection = true;
    open.fileTypes = {"trak"};
    const auto chosen = presenter.runOpenPanel(open);
    EXPECT_TRUE(driver.closedByTheClick);
    ASSERT_TRUE(chosen);
    auto paths = *chosen;
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{(dir + "/a.trak").toStdString(), (dir + "/b.trak").toStdString()}));
}

// Regression: at the first launch the splash, a floating panel, covered the
// first-run assistant that runs modally under it, on a display with a window
// manager. A window that takes all input stands above the floating windows on
// screen while it runs, and goes back to its own level after.
TEST_F(UiModality, AWindowThatTakesAllInputIsNotCoveredByAFloatingPanel)
{
    QtPresenter presenter;
    struct Case {
        const char* name;
        std::function<void()> run; // runs it; a queued check ends it
    };
    Window modal;
    bool onTop = false;
    auto checkAndEnd = [&](std::function<void(QWidget&)> end) {
        QTimer::singleShot(0, [&onTop, end] {
            QWidget* shown = QApplication::activeModalWidget();
            ASSERT_NE(shown, nullptr);
            onTop = shown->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            end(*shown);
        });
    };
    const Case cases[] = {
        {"modal session",
         [&] {
             checkAndEnd([](QWidget&) { stopModal(); });
             runModal(modal);
         }},
        {"alert",
         [&] {
             checkAndEnd([](QWidget& box) { static_cast<QDialog&>(box).reject(); });
             presenter.runAlert(Alert{});
         }},
        {"open panel",
         [&] {
             checkAndEnd([](QWidget& panel) { static_cast<QDialog&>(panel).reject(); });
             presenter.runOpenPanel({});
         }},
        {"save panel",
         [&] {
             checkAndEnd([](QWidget& panel) { static_cast<QDialog&>(panel).reject(); });
             presenter.runSavePanel({});
         }},
    };
    for (const bool panelShown : {true, false}) {
        Window splash(Window::Style::borderless, Window::Level::floating);
        if (panelShown)
            splash.show();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (panelShown ? ", a floating panel shown" : ", none shown"));
            onTop = !panelShown;
            c.run();
            EXPECT_EQ(onTop, panelShown);
        }
        EXPECT_FALSE(modal.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "back to its own level";
    }
}

// Regression: on a display with a window manager a sheet shown a second time
// took no key (its field had lost the focus), a name typed into a sheet was
// added to the proposed one, Escape did not press its Cancel button, and the
// sheet stayed where it was when its document was moved or resized.
TEST_F(UiModality, ASheetTakesTheKeysEachTimeItIsShownAndFollowsItsDocument)
{
    Window document;
    document.setGeometry(200, 100, 480, 320);
    document.makeKeyAndOrderFront();
    Window sheet;
    sheet.resize(300, 120);
    auto* field = new QLineEdit(sheet.contentView());
    auto* cancel = new QPushButton("Cancel", sheet.contentView());
    auto* ok = new QPushButton("OK", sheet.contentView());
    ok->setDefault(true);
    auto* column = new QVBoxLayout(sheet.contentView());
    column->addWidget(field);
    column->addWidget(cancel);
    column->addWidget(ok);
    std::vector<int> codes;
    QObject::connect(cancel, &QPushButton::clicked, [&] { endSheet(sheet, sheetResponse::cancel); });
    QObject::connect(ok, &QPushButton::clicked, [&] { endSheet(sheet, sheetResponse::ok); });

    for (int shown = 1; shown <= 3; ++shown) {
        SCOPED_TRACE("shown " + std::to_string(shown) + " times");
        field->setText("Audio 3"); // a proposed name, replaced by what is typed
        ASSERT_TRUE(beginSheet(sheet, document, [&](int code) { codes.push_back(code); }));
        QApplication::processEvents();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->window(), &sheet);
        QTest::keyClicks(focus, "Gtr");
        EXPECT_EQ(field->text(), "Gtr");
        QTest::keyClick(focus, Qt::Key_Escape);
        ASSERT_EQ(codes.size(), std::size_t(shown));
        EXPECT_EQ(codes.back(), sheetResponse::cancel);
        EXPECT_FALSE(sheet.isVisible());
    }

    ASSERT_TRUE(beginSheet(sheet, document, {}));
    const QPoint offset = sheet.geometry().topLeft() - document.geometry().topLeft();
    document.move(260, 150);
    QApplication::processEvents();
    EXPECT_EQ(sheet.geometry().topLeft() - document.geometry().topLeft(), offset) << "moved with its document";
    document.resize(680, 320);
    QApplication::processEvents();
    EXPECT_EQ(sheet.geometry().x(), document.geometry().x() + (680 - 300) / 2) << "centred again";
    EXPECT_EQ(sheet.geometry().y(), document.geometry().y());
    endSheet(sheet, sheetResponse::cancel);
    const QPoint ended = sheet.geometry().topLeft();
    document.move(100, 100);
    QApplication::processEvents();
    EXPECT_EQ(sheet.geometry().topLeft(), ended) << "an ended sheet no longer follows";
}

// The window manager's close of a sheet (it has no close box of its own, but
// a key of the desktop asks for it) cancels it as its Cancel button would.
// Hidden and left attached, it made its document refuse every later sheet,
// and its window went with the document's children at the document's close
// while its owner still held it.
TEST_F(UiModality, ASheetClosedByTheWindowManagerIsCancelledNotLeftAttachedHidden)
{
    Window document;
    document.setGeometry(200, 100, 480, 320);
    document.makeKeyAndOrderFront();
    for (const bool withCancelButton : {true, false}) {
        SCOPED_TRACE(withCancelButton ? "with a Cancel button" : "without a Cancel button");
        Window sheet;
        sheet.resize(300, 120);
        auto* column = new QVBoxLayout(sheet.contentView());
        column->addWidget(new QLineEdit("Bus 1"));
        int cancelPresses = 0;
        if (withCancelButton) {
            auto* cancel = new QPushButton(kCancelTitle);
            column->addWidget(cancel);
            QObject::connect(cancel, &QPushButton::clicked, [&] {
                ++cancelPresses;
                endSheet(sheet, sheetResponse::cancel);
            });
        }
        std::vector<int> codes;
        ASSERT_TRUE(beginSheet(sheet, document, [&](int code) { codes.push_back(code); }));
        EXPECT_TRUE(isRunningSheet(sheet));

        EXPECT_FALSE(sheet.close()) << "the close is the sheet's cancel, not a close";
        EXPECT_EQ(codes, std::vector<int>{sheetResponse::cancel});
        EXPECT_EQ(cancelPresses, withCancelButton ? 1 : 0);
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_FALSE(isRunningSheet(sheet));
        EXPECT_EQ(attachedSheet(document), nullptr);
        EXPECT_EQ(sheet.parentWidget(), nullptr);

        ASSERT_TRUE(beginSheet(sheet, document, {})) << "the document takes its next sheet";
        endSheet(sheet, sheetResponse::cancel);
    }
}

// A document window that goes while it shows a sheet (its document closed
// from elsewhere, the program quitting) ends the sheet first. The sheet's
// window belongs to its owner (one editor serves every document), which shows
// it again over another document: it stays whole.
TEST_F(UiModality, ADocumentWindowGoingWithASheetUpLeavesTheSheetWindowToItsOwner)
{
    Window sheet;
    sheet.resize(300, 120);
    auto* field = new QLineEdit("Bus 1", sheet.contentView());
    std::vector<int> codes;
    {
        auto document = std::make_unique<Window>();
        document->setGeometry(200, 100, 480, 320);
        document->makeKeyAndOrderFront();
        ASSERT_TRUE(beginSheet(sheet, *document, [&](int code) { codes.push_back(code); }));
        document->move(220, 120); // the sheet follows it
        QApplication::processEvents();
    }
    EXPECT_EQ(codes, std::vector<int>{sheetResponse::cancel});
    EXPECT_FALSE(isRunningSheet(sheet));
    EXPECT_EQ(sheet.parentWidget(), nullptr);
    EXPECT_EQ(sheet.findChild<QLineEdit*>(), field);

    Window other;
    other.setGeometry(300, 200, 480, 320);
    other.makeKeyAndOrderFront();
    ASSERT_TRUE(beginSheet(sheet, other, {}));
    EXPECT_TRUE(sheet.isVisible());
    korvo::test::saveScreenshot(other, "document-after-another-closed-with-the-sheet");
    endSheet(sheet, sheetResponse::cancel);
}

// Regression: the alert asking whether to save changes before closing (Save,
// Don't Save, Cancel) ignored Escape and the window manager's close button:
// with two buttons of the cancelling role Qt picked no escape button. Both
// now answer the last button, as a run alert and as a sheet.
TEST_F(UiModality, AnAlertWithThreeButtonsIgnoredEscapeAndItsCloseButton)
{
    QtPresenter presenter;
    struct Case {
        const char* name;
        std::vector<std::string> buttons;
        std::function<void(QWidget&)> dismiss;
        int answer;
    };
    const auto escape = [](QWidget& box) { QTest::keyClick(&box, Qt::Key_Escape); };
    const auto close = [](QWidget& box) { box.close(); };
    const Case cases[] = {
        {"three buttons, Escape", {"Save", "Don't Save", "Cancel"}, escape, alertResponse::thirdButton},
        {"three buttons, closed", {"Save", "Don't Save", "Cancel"}, close, alertResponse::thirdButton},
        {"two buttons, Escape", {"Replace", "Cancel"}, escape, alertResponse::secondButton},
        {"two buttons, closed", {"Replace", "Cancel"}, close, alertResponse::secondButton},
        {"one button, Escape", {"OK"}, escape, alertResponse::firstButton},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Alert alert;
        alert.messageText = "Do you want to save the changes?";
        alert.buttons = c.buttons;
        bool shown = false;
        QTimer::singleShot(0, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                shown = true;
                c.dismiss(*box);
            }
        });
        int answer = 0;
        QTimer failsafe;
        failsafe.setSingleShot(true);
        QObject::connect(&failsafe, &QTimer::timeout, [] { // presses the first button
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->defaultButton()->click();
        });
        failsafe.start(2000);
        answer = presenter.runAlert(alert);
        EXPECT_TRUE(shown);
        EXPECT_TRUE(failsafe.isActive()) << "the alert stayed until the failsafe";
        EXPECT_EQ(answer, c.answer) << "as a run alert";

        Window document;
        document.show();
        int sheetAnswer = 0;
        presenter.beginAlertSheet(alert, document, [&](int code) { sheetAnswer = code; });
        QWidget* sheet = QApplication::activeModalWidget();
        ASSERT_NE(sheet, nullptr);
        c.dismiss(*sheet);
        QTest::qWait(50);
        EXPECT_EQ(sheetAnswer, c.answer) << "as a sheet";
        if (sheetAnswer == 0)
            qobject_cast<QMessageBox*>(sheet)->defaultButton()->click();
    }
}

// A plug-in named "Évil <b>bold</b>" in a document was listed in bold with its
// tags gone: an alert's texts are plain text, whatever they hold.
TEST_F(UiModality, AnAlertShowsNamesFromDocumentsAsTheyAreNotAsMarkup)
{
    QtPresenter presenter;
    Alert alert;
    alert.messageText = "The unit \u201C\u00C9vil <b>bold</b> & \"x\"\u201D could not be loaded.";
    alert.informativeText = "<i>Comp</i> <Stereo> &amp;";
    Window document;
    document.show();
    presenter.beginAlertSheet(alert, document, [](int) {});
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    int found = 0;
    for (QLabel* label : box->findChildren<QLabel*>()) {
        const std::string text = label->text().toStdString();
        if (text != alert.messageText && text != alert.informativeText)
            continue;
        ++found;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << text;
    }
    EXPECT_EQ(found, 2);
    korvo::test::saveScreenshot(*box, "alert-with-markup-in-names");
    box->defaultButton()->click();
}
