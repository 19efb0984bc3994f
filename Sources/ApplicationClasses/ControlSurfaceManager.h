#pragma once
// The layer between a control surface (hardware, or the on-screen simulator)
// and the mixer: the command table, the one registered surface, and the cache
// of the objects that commands were resolved to, each given a remote binding
// that maps values between the surface's range and the control's.
//
// The cache does not own the objects it records: a document's level must be
// cleared (clearDocument) when the document closes or its console is rebuilt,
// before the recorded controls go away. The manager lives for the whole
// process: the remote bindings it hands out send their feedback through it.
//
// Threads. Main thread only.

#include "Sources/ApplicationClasses/CommandBinding.h"
#include "Sources/ApplicationClasses/KeyMapping.h"
#include "Sources/MixerView/Console/RemoteControlHandler.h"
#include "Sources/MixerView/Controls/ROZRemoteBindingInfo.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace korvo::shell {

// What a surface offers the application.
class ControlSurface {
public:
    virtual ~ControlSurface() = default;
    // Shows a value on the surface (feedback).
    virtual void writeValue(std::int64_t command, std::int64_t specifier, double value) = 0;
    // Whether the surface can show values for the command and item, and its
    // range for them; it may leave the out values alone.
    virtual void getCmdInfo(std::int64_t command, std::int64_t specifier, bool& writeable, double& minValue,
                            double& maxValue) = 0;
};

// The surface's command, group and specifier for one control, the two value
// ranges and the linear mapping between them (no clamping; ranges may be
// reversed). An empty range maps every value to the other range's minimum.
class RemoteBindingInfo : public ROZRemoteBindingInfo {
public:
    using Feedback = std::function<void(std::uint32_t command, std::uint32_t group, std::uint32_t specifier,
                                        double value)>;
    RemoteBindingInfo(std::uint32_t command, std::uint32_t group, std::uint32_t specifier)
        : remoteCmd_(command), remoteGroup_(group), remoteSpecifier_(specifier)
    {
    }
    void setRemoteMin(double minimum, double maximum)
    {
        remoteMin_ = minimum;
        remoteMax_ = maximum;
    }
    void setLocalMin(double minimum, double maximum) override
    {
        localMin_ = minimum;
        localMax_ = maximum;
    }
    void setSupportsWriteBack(bool on) { supportsWriteBack_ = on; }
    bool supportsWriteBack() const override { return supportsWriteBack_; }
    double remoteMin() const { return remoteMin_; }
    double remoteMax() const { return remoteMax_; }
    double localMin() const { return localMin_; }
    double localMax() const { return localMax_; }
    std::uint32_t remoteCmd() const { return remoteCmd_; }
    std::uint32_t remoteGroup() const { return remoteGroup_; }
    std::uint32_t remoteSpecifier() const override { return remoteSpecifier_; }

    double transformRemoteValueToLocal(double x) const override;
    double transformLocalValueToRemote(double x) const;
    // Maps the control's new value and sends it with command, group and
    // specifier to the feedback target (the manager).
    void sendRemoteFeedback(double localValue) const override;
    void setFeedbackTarget(Feedback feedback) { feedback_ = std::move(feedback); }

private:
    double remoteMin_ = 0.0;
    double remoteMax_ = 1.0;
    double localMin_ = 0.0;
    double localMax_ = 0.0;
    std::uint32_t remoteCmd_;
    std::uint32_t remoteGroup_;
    std::uint32_t remoteSpecifier_;
    bool supportsWriteBack_ = false;
    Feedback feedback_;
};

class ControlSurfaceManager {
public:
    // Loads the command table (the user's copy first, else the shipped one)
    // and registers its shortcuts with the index.
    ControlSurfaceManager(KeyMappingManager& keys, const std::filesystem::path& shipped = CommandTable::shippedPath(),
                          const std::filesystem::path& user = CommandTable::userPath());

    const CommandTable& table() const { return table_; }
    CommandTable& table() { return table_; }
    // Writes the table back (see CommandTable::updateDataFile).
    bool updateDataFile() const { return table_.updateDataFile(); }

    // One surface at a time; a new one replaces the old.
    void registerControlSurface(std::shared_ptr<ControlSurface> surface) { surface_ = std::move(surface); }
    // Unregisters the surface when it is the registered one; another surface
    // stays registered.
    void unregisterControlSurface(const ControlSurface* surface);
    ControlSurface* controlSurface() const { return surface_.get(); }

    CommandBinding* bindingForCommand(std::int64_t command) const { return table_.bindingForCommand(command); }

    // The cached object of command and specifier in the document's level (or,
    // with no document, the application level); null when none.
    RemoteControlHandler* objectForCommand(std::int64_t command, std::int64_t specifier, const void* document) const;
    // Records the object and gives it its remote binding (the surface's range
    // and write-back answer; 0..1 and no write-back without a surface).
    // Nothing for a command without a binding.
    void cacheObject(RemoteControlHandler* object, std::int64_t command, std::int64_t specifier,
                     const void* document);
    // Removes the whole document level.
    void clearObjectCache() { documentCache_.clear(); }
    // Removes one document's level (the document closes or its console is rebuilt).
    void clearDocument(const void* document) { documentCache_.erase(document); }

    // Passes command, specifier and value to the surface; the group stays here.
    void sendRemoteFeedback(std::uint32_t command, std::uint32_t group, std::uint32_t specifier, double value);

private:
    struct Entry {
        RemoteControlHandler* object;
        std::string selector;
    };
    using Level = std::map<std::int64_t, std::map<std::int64_t, Entry>>;

    CommandTable table_;
    std::shared_ptr<ControlSurface> surface_;
    std::map<const void*, Level> documentCache_;
    std::optional<Level> applicationCache_;
};

} // namespace korvo::shell
