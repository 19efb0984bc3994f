#pragma once
// Setting up a multichannel output. KRVMultichannelConfigurationView draws a
// small speaker diagram: the listener's circle (centre (51, 50), radius 40,
// 0 degrees at the top, growing clockwise) with one 6-point square per
// speaker at its azimuth, and for constrained panning the sector its speakers
// cover. KRVMultichannelConfigurationController is the panel of controls that
// describe one configuration: a type pop-up (surround types tagged type + 10;
// constrained panning 20), a constrained-panning tab (speaker count and
// spanning angle) and a surround tab (a device-channel pop-up per speaker, the
// centre and LFE check boxes), each with its diagram. It builds the
// configuration the controls describe and checks it.
//
//   KRVMultichannelConfigurationController panel;      // loads "MultichannelConfiguration"
//   layout->addWidget(panel.panelView());
//   panel.prepareTabForDevice(profile.get());          // rows for the device's outputs
//   if (panel.isConfigValidDisplayAlertOnError(true))
//       profile->addTrackWithConfig(panel.channelConfiguration(), false);
//
// Device channels count from 0 in the configurations it builds, as in every
// track configuration; the channel menus show them from 1. The device profile
// is not owned: the caller keeps it while the panel shows it.
//
// Threads. Main thread.

#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "platform/core/AudioTypes.h"
#include "platform/ui/View.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace korvo::ui {
class LoadedInterface;
class PopUpButton;
class TabView;
} // namespace korvo::ui

// What is wrong with a constrained-panning configuration of `speakers` over
// `angle` degrees, as the alert about it reads (its message, then the reason),
// or nothing: 3 to 8 speakers over 1 to 360 degrees (the angle is checked last,
// so its reason wins when both are wrong).
struct ConfigurationProblem {
    std::string message, informative;
};
std::optional<ConfigurationProblem> constrainedPanningProblem(long long speakers, double angle);

class KRVMultichannelConfigurationView : public korvo::ui::View {
public:
    using Point = korvo::core::Point;

    KRVMultichannelConfigurationView(const korvo::core::Rect& frame, QWidget* parent = nullptr);

    void setMultichannelConfiguration(std::shared_ptr<TrackConfiguration> config);
    void setConstrainedConfiguration(std::shared_ptr<TrackConfiguration> config);
    const std::shared_ptr<TrackConfiguration>& configuration() const { return mConfig; }
    bool showsConstrained() const { return isConstrained; }
    bool isFlipped() const override { return true; }

    // The point of a speaker at an azimuth (degrees, 0 ahead, clockwise).
    static Point originOfSpeakerAtAzimuth(double azimuth);
    // The top-left corner of each speaker's square, in speaker order.
    std::vector<Point> speakerCorners() const;
    // Constrained panning: the covered sectors, (start azimuth, sweep) in
    // degrees: up to 180 degrees, then what the span has beyond that.
    std::vector<std::pair<double, double>> coveredSectors() const;

protected:
    void drawRect(korvo::ui::Graphics& g, const korvo::core::Rect& dirty) override;

private:
    std::shared_ptr<TrackConfiguration> mConfig;
    bool isConstrained = false;
};

class KRVMultichannelConfigurationController : public korvo::ui::Responder {
public:
    static constexpr int kConstrainedTag = 20;
    static constexpr int kSurroundTagOffset = 10;

    KRVMultichannelConfigurationController();
    ~KRVMultichannelConfigurationController() override;

    // The panel's view (the controller owns it until a parent takes it).
    korvo::ui::View* panelView() const { return mPanel; }

    // Before the rows are used: the pop-up's mono and stereo items disabled,
    // the preset labels made, then setDeviceProfile.
    void prepareTabForDevice(AudioDeviceProfile* device);
    // The output device; the rows follow its surround configuration, else the
    // pop-up's type.
    void setDeviceProfile(AudioDeviceProfile* device);
    void configurePopupsAndLabelsForConfigurationType(std::int32_t type);

    // --- actions
    void selectChannelConfiguration(const korvo::ui::Sender& sender);
    void toggleCenterChannel(const korvo::ui::Sender& sender);
    void toggleLFEChannel(const korvo::ui::Sender& sender);
    void assignChannel(const korvo::ui::Sender&) {}
    void controlTextDidEndEditing(QLineEdit* field);
    const korvo::ui::ActionTable* actionTable() const override;

    // The configuration the controls describe.
    std::shared_ptr<TrackConfiguration> channelConfiguration() const;
    // Speakers 3 to 8 and an angle of 1 to 360 degrees; no channel twice.
    // With `showAlert`, the reason as an alert sheet on the panel's window.
    bool isConfigValidDisplayAlertOnError(bool showAlert);

    // The preset labels of a type (empty when it has none).
    std::vector<korvo::ChannelLabel> presetLabels(std::int32_t type) const;
    std::int32_t selectedType() const;

    static constexpr const char* interfaceFileName() { return "MultichannelConfiguration"; }

    // Outlets.
    korvo::ui::PopUpButton* channelConfigPopupButton = nullptr;
    korvo::ui::TabView* configurationTabView = nullptr;
    QLineEdit* speakerCountTextField = nullptr;
    QLineEdit* spanningAngleTextField = nullptr;
    std::array<QLabel*, 8> channelLabelList{};
    std::array<korvo::ui::PopUpButton*, 8> channelPopupList{};
    QCheckBox* useCenterCheckbox = nullptr;
    QCheckBox* useLFECheckbox = nullptr;
    KRVMultichannelConfigurationView* surroundChannelView = nullptr;
    KRVMultichannelConfigurationView* constrainedChannelView = nullptr;
    korvo::ui::View* mPanel = nullptr;

private:
    // The channel menu of the device's outputs: (title, tag, enabled, separator).
    struct MenuEntry {
        std::string title;
        int tag = 0;
        bool enabled = true;
        bool separator = false;
    };
    std::vector<MenuEntry> channelMenu(std::size_t rows) const;
    void applySpeakerRule(korvo::ChannelLabel label, QCheckBox* box, bool fromSelf);
    bool isRowVisible(std::size_t row) const;

    AudioDeviceProfile* mCurrentDevice = nullptr; // not owned
    std::map<std::int32_t, std::vector<korvo::ChannelLabel>> presetConfigurationDictionary;
    std::unique_ptr<korvo::ui::LoadedInterface> loaded_;
};
