/*
 * Keeps the record of which control answers a surface command and carries control values back out
 * to the surface. Caching an object files it under document, command and specifier, and hands it a
 * RemoteBindingInfo holding the range the surface reports at that moment. When the control later
 * reports a change, the binding maps the value to that range and calls back into the manager,
 * which passes it to the surface registered by then.
 */
#include "Sources/ApplicationClasses/ControlSurfaceManager.h"

namespace korvo::shell {

// With a remote range of 0..100 and a local range of -60..0, 25 gives -60 + 60 * 0.25 = -45;
// transformLocalValueToRemote turns -45 back into 25.
double RemoteBindingInfo::transformRemoteValueToLocal(double x) const
{
    const double span = remoteMax_ - remoteMin_;
    if (span == 0.0)
        return localMin_;
    return localMin_ + (localMax_ - localMin_) * ((x - remoteMin_) / span);
}

double RemoteBindingInfo::transformLocalValueToRemote(double x) const
{
    const double span = localMax_ - localMin_;
    if (span == 0.0)
        return remoteMin_;
    return remoteMin_ + (remoteMax_ - remoteMin_) * ((x - localMin_) / span);
}

void RemoteBindingInfo::sendRemoteFeedback(double localValue) const
{
    // Calling an empty std::function throws, so a binding without a target drops the value.
    if (feedback_)
        feedback_(remoteCmd_, remoteGroup_, remoteSpecifier_, transformLocalValueToRemote(localValue));
}

// ---------------------------------------------------------------------------

ControlSurfaceManager::ControlSurfaceManager(KeyMappingManager& keys, const std::filesystem::path& shipped,
                                             const std::filesystem::path& user)
{
    table_.load(shipped, user, keys);
}

void ControlSurfaceManager::unregisterControlSurface(const ControlSurface* surface)
{
    if (surface && surface_.get() == surface)
        surface_.reset();
}

RemoteControlHandler* ControlSurfaceManager::objectForCommand(std::int64_t command, std::int64_t specifier,
                                                              const void* document) const
{
    const Level* level = nullptr;
    if (document) {
        // Looked up with find, not operator[], so a query never creates an empty level for a
        // document.
        auto it = documentCache_.find(document);
        level = it == documentCache_.end() ? nullptr : &it->second;
    } else if (applicationCache_) {
        level = &*applicationCache_;
    }
    if (!level)
        return nullptr;
    auto c = level->find(command);
    if (c == level->end())
        return nullptr;
    auto s = c->second.find(specifier);
    return s == c->second.end() ? nullptr : s->second.object;
}

void ControlSurfaceManager::cacheObject(RemoteControlHandler* object, std::int64_t command, std::int64_t specifier,
                                        const void* document)
{
    const CommandBinding* binding = bindingForCommand(command);
    if (!object || !binding)
        return;
    Level& level = document ? documentCache_[document] : (applicationCache_ ? *applicationCache_ : applicationCache_.emplace());
    level[command][specifier] = Entry{object, binding->selectorString()};

    // These defaults must be set before the call, because getCmdInfo may leave them untouched.
    bool writeable = false;
    double minimum = 0.0, maximum = 1.0;
    if (surface_)
        surface_->getCmdInfo(command, specifier, writeable, minimum, maximum);
    auto info = std::make_shared<RemoteBindingInfo>(static_cast<std::uint32_t>(command), 0u,
                                                    static_cast<std::uint32_t>(specifier));
    info->setRemoteMin(minimum, maximum);
    info->setSupportsWriteBack(writeable);
    info->setFeedbackTarget([this](std::uint32_t c, std::uint32_t g, std::uint32_t s, double v) {
        sendRemoteFeedback(c, g, s, v);
    });
    object->setROZBindingInfo(std::move(info));
}

void ControlSurfaceManager::sendRemoteFeedback(std::uint32_t command, std::uint32_t, std::uint32_t specifier,
                                               double value)
{
    // Without a registered surface the value is dropped.
    if (surface_)
        surface_->writeValue(command, specifier, value);
}

} // namespace korvo::shell
