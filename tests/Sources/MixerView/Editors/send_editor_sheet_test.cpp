// The send-bus sheet on send buses of a real session: filling from a bus, the
// channel items a bus can take, the name check against the document's other
// send buses, and the return codes its caller reads.

#include "Sources/MixerView/Editors/SendEditor/SendEditorController.h"

#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "platform/ui/ColorConversion.h"
#include "platform/ui/ColorWell.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "support/InputBusTestSupport.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <optional>

namespace {

namespace ui = korvo::ui;

class SendEditorSheetTest : public sourcetest::SourceSession {
protected:
    void SetUp() override
    {
        SourceSession::SetUp();
        mParent.setContentSize({560, 320});
        mParent.setTitle("Console");
        mParent.show();
    }
    void TearDown() override
    {
        if (mEditor.isWindowLoaded() && ui::attachedSheet(mParent))
            ui::endSheet(*mEditor.window(), ui::sheetResponse::cancel);
        SourceSession::TearDown();
    }

    std::shared_ptr<SendBus> AddSendBus(std::int64_t channels)
    {
        auto bus = SendBus::initWithNumChannels(channels, mMaster.get());
        bus->setDocument(&mSources);
        mSources.positions[bus.get()] = mSources.sendBusCount();
        mSources.sends.push_back(bus);
        return bus;
    }

    // Shows the sheet for the bus; the code it ends with lands in mEnded.
    void Show(SendBus& bus, bool editing)
    {
        mEditor.displayDataForBus(bus);
        mEditor.setIsEditing(editing);
        ASSERT_TRUE(ui::beginSheet(*mEditor.window(), mParent, [this](int code) { mEnded = code; }));
    }

    std::vector<std::string> ItemTitles() const
    {
        std::vector<std::string> titles;
        for (int i = 0; i < mEditor.channelsPopup->numberOfItems(); ++i)
            titles.push_back(mEditor.channelsPopup->itemAtIndex(i)->title());
        return titles;
    }

    korvo::test::ScriptedPresenter mPresenter;
    ui::Window mParent;
    SendEditorController mEditor; // after the window it shows on
    std::optional<int> mEnded;
};

TEST_F(SendEditorSheetTest, AddingShowsTheProposedNameAndTheBusValues)
{
    MakeOutput();
    auto bus = AddSendBus(2);
    bus->setColor(korvo::core::Color::deviceRGB(0.2, 0.6, 0.4));
    Show(*bus, false);

    EXPECT_EQ(mEditor.title->text().toStdString(), "Add Bus...");
    EXPECT_EQ(mEditor.sendBusNameText->text().toStdString(), "Bus 1");
    EXPECT_EQ(ItemTitles(), (std::vector<std::string>{"Mono", "Stereo"}));
    EXPECT_EQ(mEditor.channelsPopup->indexOfSelectedItem(), 1);
    EXPECT_EQ(mEditor.numChannels(), 2);
    // The well shows the bus as it looks over the window background, and
    // answers that very colour while it is not changed.
    const korvo::core::Color shown = ColorScheme::createBlendedColorForTranslucentTrackColor(bus->color());
    EXPECT_EQ(mEditor.colorWell->color(), ui::toQt(shown));
    EXPECT_EQ(mEditor.busColor(), shown);
    korvo::test::saveScreenshot(*mEditor.window(), "add-bus-sheet");

    mEditor.setIsEditing(true);
    EXPECT_EQ(mEditor.title->text().toStdString(), "Edit Bus...");
}

TEST_F(SendEditorSheetTest, ChannelItemsFollowWhatTheBusCanTake)
{
    // An output bus of one channel offers only "Mono".
    MakeMaster({{0}});
    mMaster->setDocument(&mSources);
    auto mono = AddSendBus(1);
    Show(*mono, true);
    EXPECT_EQ(ItemTitles(), (std::vector<std::string>{"Mono"}));
    EXPECT_EQ(mEditor.channelsPopup->indexOfSelectedItem(), 0);
    EXPECT_EQ(mEditor.numChannels(), 1);
}

TEST_F(SendEditorSheetTest, StereoIsDisabledWhenTheReturnCannotBecomeStereo)
{
    MakeOutput();
    auto bus = AddSendBus(1);
    // A mono-only insert on the return keeps it mono.
    ASSERT_EQ(bus->sendTrack()->addInsertEffect(*bustest::Entry(modeltest::monoOnly), 0, 1, 1), 0);
    ASSERT_FALSE(bus->canSetNumChannels(2));
    Show(*bus, true);
    ASSERT_EQ(ItemTitles(), (std::vector<std::string>{"Mono", "Stereo"}));
    EXPECT_TRUE(mEditor.channelsPopup->itemAtIndex(0)->isEnabled());
    EXPECT_FALSE(mEditor.channelsPopup->itemAtIndex(1)->isEnabled());
    korvo::test::saveScreenshot(*mEditor.window(), "edit-mono-bus-sheet");
}

TEST_F(SendEditorSheetTest, ANameOfAnotherSendBusIsRefusedAndAFreshOneEndsWithOK)
{
    MakeOutput();
    auto first = AddSendBus(2);
    auto second = AddSendBus(2);
    first->setName("Reverb");
    second->setName("Delay");
    Show(*second, true);

    // Another send bus's name: the alert, the old name back, the sheet open.
    mEditor.sendBusNameText->setText("Reverb");
    mEditor.OKButton->click();
    ASSERT_EQ(mPresenter.alerts().size(), 1u);
    const ui::Alert& alert = mPresenter.alerts()[0];
    EXPECT_EQ(alert.style, ui::Alert::Style::critical);
    EXPECT_EQ(alert.messageText, "The name \"Reverb\" is already in use by another bus.");
    EXPECT_EQ(alert.informativeText, "Please choose a unique name for the current bus.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"OK"}));
    EXPECT_EQ(mEditor.sendBusNameText->text().toStdString(), "Delay");
    EXPECT_FALSE(mEnded.has_value());
    EXPECT_EQ(ui::attachedSheet(mParent), mEditor.window());

    // Its own unchanged name is no conflict; a fresh name ends with 1.
    mEditor.OKButton->click();
    EXPECT_EQ(mEnded, ui::sheetResponse::ok);
    EXPECT_EQ(mPresenter.alerts().size(), 1u);

    Show(*second, true);
    mEditor.sendBusNameText->setText("Echo");
    mEditor.channelsPopup->selectItemAtIndex(0);
    mEditor.OKButton->click();
    EXPECT_EQ(mEnded, ui::sheetResponse::ok);
    EXPECT_EQ(mEditor.busName(), "Echo");
    EXPECT_EQ(mEditor.numChannels(), 1);
    EXPECT_EQ(mPresenter.alerts().size(), 1u);
    // The sheet only collects: the bus is untouched until its caller applies.
    EXPECT_EQ(second->name(), "Delay");
    EXPECT_EQ(second->numChannels(), 2);
}

TEST_F(SendEditorSheetTest, CancelEndsWithZero)
{
    MakeOutput();
    auto bus = AddSendBus(2);
    Show(*bus, true);
    mEditor.sendBusNameText->setText("Other");
    mEditor.cancelButton->click();
    EXPECT_EQ(mEnded, ui::sheetResponse::cancel);
    EXPECT_EQ(ui::attachedSheet(mParent), nullptr);
    EXPECT_EQ(bus->name(), "Bus 1");
}

// The keyboard: Return is OK (the default button), Escape is Cancel, typed
// into the name field as into the sheet; the parent window has the keyboard
// again once the sheet is gone.
TEST_F(SendEditorSheetTest, ReturnAndEscapeEndTheSheetAndTheKeyboardGoesBack)
{
    MakeOutput();
    auto bus = AddSendBus(2);
    struct Case {
        const char* name;
        Qt::Key key;
        bool inField;
        int code;
    };
    const Case cases[] = {
        {"Return in the name field", Qt::Key_Return, true, ui::sheetResponse::ok},
        {"Enter on the sheet", Qt::Key_Enter, false, ui::sheetResponse::ok},
        {"Escape in the name field", Qt::Key_Escape, true, ui::sheetResponse::cancel},
        {"Escape on the sheet", Qt::Key_Escape, false, ui::sheetResponse::cancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mEnded.reset();
        Show(*bus, true);
        QApplication::processEvents();
        EXPECT_EQ(QApplication::activeWindow(), mEditor.window());
        QWidget* target = c.inField ? static_cast<QWidget*>(mEditor.sendBusNameText) : mEditor.window();
        QTest::keyClick(target, c.key);
        EXPECT_EQ(mEnded, c.code);
        EXPECT_EQ(ui::attachedSheet(mParent), nullptr);
        QApplication::processEvents();
        EXPECT_EQ(QApplication::activeWindow(), &mParent);
    }
}

} // namespace
