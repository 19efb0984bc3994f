// What other windows keep in a document's user data: the shell's secondary
// windows and the unit inspector's windows are saved with the document and
// restored when it opens; a rename reaches the shell's windows.

#include "support/DocumentTestSupport.h"

#include "Sources/Model/Document/DocumentData.h"
#include "platform/app/NotificationCenter.h"

#include <QCoreApplication>

namespace {

namespace core = korvo::core;
using namespace documenttest;

class DocumentUserDataTest : public DocumentSession {
protected:
    void SetUp() override
    {
        DocumentSession::SetUp();
        // The inspector adds its windows to the user data being saved.
        mInspector = korvo::app::NotificationCenter::defaultCenter().observe(
            kUserInfoSaveNotification, nullptr, [this](const korvo::app::Notification& n) {
                if (auto* user = core::valueCast<core::MutableDictionary>(n.userInfo.get()))
                    user->set("kAUInspectorListKey", core::String::create(mInspectorState));
            });
    }
    void TearDown() override
    {
        mInspector = {};
        DocumentSession::TearDown();
    }

    std::string mInspectorState = "two-windows";
    korvo::app::NotificationCenter::Observation mInspector;
};

TEST_F(DocumentUserDataTest, SecondaryAndInspectorWindowsAreSavedAndReopenedOnceTheDocumentIsShown)
{
    auto document = NewDocument();
    AddGenerator(*document, 0.5f);
    mServices.secondaryWindowsSaved = "transport";
    ASSERT_TRUE(document->writeToFile(Path("windows.trak")));
    document->stopSession();

    auto opened = Open(Path("windows.trak"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(mServices.secondaryWindowsRestored, std::vector<std::string>{"transport"});
    // The inspector waits for the document's windows.
    EXPECT_TRUE(mServices.inspectorRestored.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(mServices.inspectorRestored, std::vector<std::string>{"two-windows"});

    // No secondary window visible: the key goes from the saved user data.
    mServices.secondaryWindowsSaved.clear();
    ASSERT_TRUE(opened->writeToFile(Path("none.trak")));
    EXPECT_EQ(readText(Path("none.trak")).find("Secondary Windows"), std::string::npos);
    opened->stopSession();

    // A document closed before its windows were shown restores nothing.
    mServices.inspectorRestored.clear();
    mDocuments.clear();
    ASSERT_TRUE(Open(Path("windows.trak")));
    mDocuments.clear();
    QCoreApplication::processEvents();
    EXPECT_TRUE(mServices.inspectorRestored.empty());
}

TEST_F(DocumentUserDataTest, ARenameReachesTheShellWithTheDisplayName)
{
    auto document = NewDocument();
    EXPECT_EQ(document->displayName(), "Untitled");
    document->setFileName(Path("Live Set.trak"));
    EXPECT_EQ(document->fileName(), Path("Live Set.trak"));
    EXPECT_EQ(mServices.namesChanged, std::vector<std::string>{"Live Set"});
}

} // namespace
