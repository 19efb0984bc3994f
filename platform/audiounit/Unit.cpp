#include "platform/audiounit/Unit.h"

#include "platform/audiounit/Graph.h"
#include "platform/audiounit/RenderDomain.h"
#include "platform/core/Value.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvo::au {

namespace detail {

// Immutable once published; replaced as a whole.
struct NotifyList {
    std::vector<RenderCallbackStruct> items;
};

struct ListenerList {
    struct Item {
        PropertyID id;
        Unit::PropertyListenerProc proc;
        void* refCon;
    };
    std::vector<Item> items;
};

} // namespace detail

namespace {
// Serialises changes of every unit's render notifications and listeners (rare,
// and never made from a render).
std::mutex& listMutex()
{
    static std::mutex m;
    return m;
}
} // namespace

Unit::Unit(const ComponentDescription& description) : description_(description) {}

Unit::~Unit()
{
    // Nobody renders a unit that is being destroyed, so the lists go at once.
    delete notifications_.load(std::memory_order_acquire);
    delete listeners_.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------
// Class info

Status Unit::getClassInfo(core::Ref<core::Value>& out)
{
    const core::Value* value = nullptr;
    std::uint32_t size = sizeof value;
    Status s = getProperty(property::classInfo, Scope::global, 0, &value, &size);
    if (s != status::ok)
        return s;
    out = core::Ref<core::Value>::adopt(const_cast<core::Value*>(value));
    return out ? status::ok : status::invalidPropertyValue;
}

Status Unit::setClassInfo(const core::Value& state)
{
    const core::Value* value = &state;
    return setProperty(property::classInfo, Scope::global, 0, &value, sizeof value);
}

Status Unit::setClassInfoFromDocument(const core::Value& state)
{
    const core::Value* value = &state;
    return setProperty(property::classInfoFromDocument, Scope::global, 0, &value, sizeof value);
}

// ---------------------------------------------------------------------------
// Property listeners

Status Unit::addPropertyListener(PropertyID id, PropertyListenerProc proc, void* refCon)
{
    if (!proc)
        return status::badArgument;
    {
        std::lock_guard lock(listMutex());
        const detail::ListenerList* old = listeners_.load(std::memory_order_acquire);
        auto fresh = std::make_unique<detail::ListenerList>();
        if (old)
            fresh->items = old->items;
        fresh->items.push_back({id, proc, refCon});
        listeners_.store(fresh.release(), std::memory_order_release);
        RenderDomain::retire(const_cast<detail::ListenerList*>(old));
    }
    RenderDomain::poll(); // outside the lock: what it frees may change other units' lists
    return status::ok;
}

Status Unit::removePropertyListener(PropertyID id, PropertyListenerProc proc, void* refCon)
{
    {
        std::lock_guard lock(listMutex());
        const detail::ListenerList* old = listeners_.load(std::memory_order_acquire);
        if (!old)
            return status::badArgument;
        auto fresh = std::make_unique<detail::ListenerList>();
        for (const auto& item : old->items)
            if (!(item.id == id && item.proc == proc && item.refCon == refCon))
                fresh->items.push_back(item);
        if (fresh->items.size() == old->items.size())
            return status::badArgument;
        listeners_.store(fresh.release(), std::memory_order_release);
        RenderDomain::retire(const_cast<detail::ListenerList*>(old));
    }
    RenderDomain::synchronize(); // a call in progress on another thread ends first
    return status::ok;
}

void Unit::propertyChanged(PropertyID id, Scope scope, Element element)
{
    RenderDomain::Section section;
    const detail::ListenerList* list = listeners_.load(std::memory_order_acquire);
    if (!list)
        return;
    for (const auto& item : list->items)
        if (item.id == id)
            item.proc(item.refCon, this, id, scope, element);
}

// ---------------------------------------------------------------------------
// Rendering

namespace {

// Makes the graph's render plan of this cycle current on this thread for the
// duration of an outermost render of one of its nodes.
class CycleScope {
public:
    explicit CycleScope(Graph* graph) noexcept : token_(Graph::beginCycle(graph)) {}
    ~CycleScope() { Graph::endCycle(token_); }
    CycleScope(const CycleScope&) = delete;
    CycleScope& operator=(const CycleScope&) = delete;

private:
    Graph::CycleToken token_;
};

} // namespace

namespace {

// The stack address of the outermost render in progress on this thread (0 when
// none), against which nested renders measure the stack they use. Render
// thread; real-time safe (a thread-local word, nothing else).
thread_local std::uintptr_t renderStackTop = 0;

class StackScope {
public:
    explicit StackScope(std::uintptr_t here) noexcept : outermost_(renderStackTop == 0)
    {
        if (outermost_)
            renderStackTop = here;
    }
    ~StackScope()
    {
        if (outermost_)
            renderStackTop = 0;
    }
    StackScope(const StackScope&) = delete;
    StackScope& operator=(const StackScope&) = delete;

private:
    bool outermost_;
};

} // namespace

Status Unit::render(RenderFlags* flags, const TimeStamp& timeStamp, Element outputBus, std::uint32_t frames,
                    BufferList& data)
{
    // Stacks grow down: a nested render sits below the outermost one.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (renderStackTop != 0 && (here > renderStackTop || renderStackTop - here > kRenderStackBudget))
        return status::cannotDoInCurrentContext;
    StackScope stack(here);
    RenderDomain::Section section;
    CycleScope cycle(graph_.load(std::memory_order_acquire));

    RenderFlags localFlags = 0;
    RenderFlags& f = flags ? *flags : localFlags;
    const detail::NotifyList* notify = notifications_.load(std::memory_order_acquire);

    if (notify) {
        for (const auto& n : notify->items) {
            RenderFlags pre = f | renderFlags::preRender;
            n.proc(n.refCon, &pre, &timeStamp, outputBus, frames, &data);
        }
    }
    const Status result = renderOutput(f, timeStamp, outputBus, frames, data);
    if (notify) {
        for (const auto& n : notify->items) {
            RenderFlags post = f | renderFlags::postRender;
            if (result != status::ok)
                post |= renderFlags::postRenderError;
            n.proc(n.refCon, &post, &timeStamp, outputBus, frames, &data);
        }
    }
    return result;
}

Status Unit::addRenderNotify(RenderProc proc, void* refCon)
{
    if (!proc)
        return status::badArgument;
    {
        std::lock_guard lock(listMutex());
        const detail::NotifyList* old = notifications_.load(std::memory_order_acquire);
        if (old && std::any_of(old->items.begin(), old->items.end(),
                               [&](const RenderCallbackStruct& n) { return n.proc == proc && n.refCon == refCon; }))
            return status::ok;
        auto fresh = std::make_unique<detail::NotifyList>();
        if (old)
            fresh->items = old->items;
        fresh->items.push_back({proc, refCon});
        setFlatGate(flatClosedNotified, flatClosedNotified); // a flat run would leave it out
        notifications_.store(fresh.release(), std::memory_order_release);
        RenderDomain::retire(const_cast<detail::NotifyList*>(old));
    }
    RenderDomain::poll(); // outside the lock: what it frees may change other units' lists
    return status::ok;
}

Status Unit::removeRenderNotify(RenderProc proc, void* refCon)
{
    {
        std::lock_guard lock(listMutex());
        const detail::NotifyList* old = notifications_.load(std::memory_order_acquire);
        if (!old)
            return status::badArgument;
        auto fresh = std::make_unique<detail::NotifyList>();
        for (const auto& n : old->items)
            if (!(n.proc == proc && n.refCon == refCon))
                fresh->items.push_back(n);
        if (fresh->items.size() == old->items.size())
            return status::badArgument;
        // No list at all once the last one goes: a unit without notifications
        // may run flat (flatReady).
        const bool none = fresh->items.empty();
        notifications_.store(none ? nullptr : fresh.release(), std::memory_order_release);
        if (none)
            setFlatGate(flatClosedNotified, 0);
        RenderDomain::retire(const_cast<detail::NotifyList*>(old));
    }
    RenderDomain::synchronize(); // a render in progress that might still call it ends first
    return status::ok;
}

// ---------------------------------------------------------------------------
// MIDI and output units: the defaults of a unit without them

Status Unit::midiEvent(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)
{
    return status::invalidProperty;
}

Status Unit::sysEx(std::span<const std::uint8_t>) { return status::invalidProperty; }

Status Unit::startNote(std::uint32_t groupID, Float32 pitch, Float32 velocity, std::uint32_t offsetSampleFrame,
                       std::uint32_t* noteInstanceID)
{
    if (pitch < 0 || pitch > 127 || velocity < 0 || velocity > 127 || groupID > 15)
        return status::badArgument;
    const auto note = std::uint32_t(pitch);
    Status s = midiEvent(0x90 | groupID, note, std::uint32_t(velocity), offsetSampleFrame);
    if (s == status::ok && noteInstanceID)
        *noteInstanceID = note;
    return s;
}

Status Unit::stopNote(std::uint32_t groupID, std::uint32_t noteInstanceID, std::uint32_t offsetSampleFrame)
{
    if (groupID > 15 || noteInstanceID > 127)
        return status::badArgument;
    return midiEvent(0x80 | groupID, noteInstanceID, 0, offsetSampleFrame);
}

Status Unit::start() { return status::invalidProperty; }
Status Unit::stop() { return status::invalidProperty; }

std::vector<ParameterID> parameterList(Unit& unit, Scope scope, Element element)
{
    std::uint32_t size = 0;
    if (unit.getPropertyInfo(property::parameterList, scope, element, &size, nullptr) != status::ok
        || size < sizeof(ParameterID))
        return {};
    std::vector<ParameterID> ids(size / sizeof(ParameterID));
    if (unit.getProperty(property::parameterList, scope, element, ids.data(), &size) != status::ok)
        return {};
    ids.resize(size / sizeof(ParameterID));
    return ids;
}

bool parameterInfo(Unit& unit, Scope scope, ParameterID id, ParameterInfo& info, std::string* name,
                   std::string* unitName)
{
    std::uint32_t size = sizeof info;
    if (unit.getProperty(property::parameterInfo, scope, id, &info, &size) != status::ok)
        return false;
    if (name)
        *name = info.cfName ? info.cfName->utf8() : std::string(info.name);
    if (unitName)
        *unitName = info.unitName ? info.unitName->utf8() : std::string();
    // Strings handed over with the record are ours to release.
    if (info.flags & parameterFlags::cfNameRelease) {
        if (info.cfName)
            info.cfName->release();
        if (info.unitName)
            info.unitName->release();
    }
    info.cfName = nullptr;
    info.unitName = nullptr;
    return true;
}

Status Unit::makeEditor(std::uint32_t, std::uintptr_t, UnitEditorCallbacks, std::unique_ptr<UnitEditor>&)
{
    return status::invalidProperty;
}

} // namespace korvo::au
