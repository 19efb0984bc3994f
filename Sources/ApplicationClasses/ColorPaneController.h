#pragma once
// The "colors" pane of the preferences window: the colour schemes of the
// consoles and the colour of lit meter segments.
//
// The user picks a scheme from a pop-up ("Default Color Scheme", the other
// schemes, "New Color Scheme..."), sees and edits the colour of six bus kinds,
// each one colour (a colour well) or a range (a colour ramp), and applies the
// scheme to the consoles. Edits change the scheme at once; buses take the new
// colours when the scheme is applied or the pane is left. Showing a scheme
// changes nothing in it.
//
// Bus type numbers between the pane and its editors: 0 "Input", 1 "Send",
// 2 "Master", 3 "Audio", 4 "Midi", 5 "AU", 6 "Chain".
//
// Threads. Main thread.

#include "Sources/ApplicationClasses/PreferencesController.h"
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/ColorWell.h"
#include "platform/ui/WindowController.h"

#include <cstdint>
#include <memory>
#include <string>

class ColorScheme;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korvo::ui {
class PopUpButton;
class TabView;
} // namespace korvo::ui

namespace korvo::shell {

class ColorRamp;

inline constexpr const char* kColorWellColorChangeNotification = "KRVColorWellColorChangeNotification";

// A colour well that announces every change of its colour.
class KRVColorWell : public ui::ColorWell {
public:
    explicit KRVColorWell(QWidget* parent = nullptr);
    // Sets the colour and posts "KRVColorWellColorChangeNotification".
    void setColor(const QColor& color);
    void takeColorFrom(const QColor& color) { setColor(color); }
    // Shows a colour without announcing it.
    void showColor(const QColor& color) { ui::ColorWell::setColor(color); }
};

// The editor of one bus kind's colour.
class ColorTypeController : public ui::Responder {
public:
    ColorTypeController();
    ~ColorTypeController() override;

    ui::TabView* typeTabView = nullptr; // pages 0 the well, 1 the ramp, 3 the image well
    KRVColorWell* solidColor = nullptr;
    ColorRamp* theColorRamp = nullptr;
    QLabel* imageWell = nullptr;

    void awakeFromInterfaceFile() override;
    void setDisplayType(int tabIndex);
    int displayType() const;
    void setEnabled(bool enabled);
    // Shows the scheme's colour of the type (nothing more for types above 6).
    void displayColorsForBusType(std::int32_t type, std::shared_ptr<ColorScheme> scheme);
    void rampChanged();
    void colorWellChanged();

    std::int32_t type() const { return mType; }
    const std::shared_ptr<ColorScheme>& scheme() const { return mScheme; }

private:
    bool isEnabled = true;
    std::shared_ptr<ColorScheme> mScheme;
    std::int32_t mType = 0;
    app::NotificationCenter::Observation rampObservation_;
    app::NotificationCenter::Observation wellObservation_;
};

// The sheet that asks for a new scheme's name.
class NewColorSchemeController : public ui::WindowController {
public:
    NewColorSchemeController();
    const ui::ActionTable* actionTable() const override;
    QLineEdit* nameField = nullptr;
    QPushButton* okButton = nullptr;
    // Proposes "New Color Scheme %ld" with the first number no scheme's name has.
    void prepareWindow();
    std::string newSchemeName() const;
    void handleOK(const ui::Sender& = {});
    void handleCancel(const ui::Sender& = {});
};

class ColorPaneController : public PreferencePane {
public:
    // The rows: pop-up tag -> bus type.
    static constexpr std::int32_t kRowTypes[6] = {3, 4, 5, 6, 1, 2};
    static constexpr int kDefaultSchemeTag = 1;
    static constexpr int kNewSchemeTag = 500;

    ColorPaneController();
    ~ColorPaneController() override;
    const ui::ActionTable* actionTable() const override;
    void buildPage(ui::View& page) override;
    double paneHeight() const override { return 460; }

    ui::PopUpButton* schemePopup = nullptr;
    QPushButton* applySchemeButton = nullptr;
    NewColorSchemeController* newSchemeController = nullptr;
    ui::PopUpButton* meterColorPopup = nullptr;
    KRVColorWell* meterColorWell = nullptr;
    // Rows by pop-up tag: audio, instruments, generators, side chains, sends, output.
    ui::PopUpButton* rowPopups[6] = {};
    ColorTypeController* rowControllers[6] = {};

    void prepareTab() override;
    void endTab() override;
    void updateUIForCurrentColorScheme(const std::shared_ptr<ColorScheme>& scheme);

    void changeScheme(const ui::Sender& = {});
    void changeColorType(const ui::Sender& sender);
    void applyScheme(const ui::Sender& = {});
    void newScheme(const ui::Sender& = {});
    void newSchemeSheetDidEnd(int returnCode);
    void changeMeterColor(const ui::Sender& = {});
    void setCustomMeterColor(const ui::Sender& = {}) {}

    std::int64_t currSchemeIndex() const { return currSchemeIndex_; }
    // The scheme of a scheme pop-up item (null for separators and the new item).
    std::shared_ptr<ColorScheme> schemeOfItemAtIndex(int index) const;

private:
    std::int64_t currSchemeIndex_ = 0;
    std::unique_ptr<NewColorSchemeController> ownedSheet_;
    std::unique_ptr<ColorTypeController> ownedEditors_[6];
};

} // namespace korvo::shell
