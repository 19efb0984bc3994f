/*
 * Supplies small audio units with fixed, predictable output and the catalogue, window and input
 * helpers that editor tests run against. addUnits puts the same set of factories into two
 * registries: the shared one, from which the engine opens units, and the private one each
 * EditorCatalogue builds its effect manager over. The fixture fills the shared registry before it
 * makes the suite's catalogue, then gives each test its own window. Two process-wide switches,
 * read each time a unit opens or initialises, let a test make a unit fail after it has already
 * worked once.
 */
#include "support/EditorTestSupport.h"

#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "platform/audiounit/UnitBase.h"
#include "platform/ui/Modal.h"
#include "platform/units/BuiltInUnits.h"
#include "support/CatalogueTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>

namespace editortest {

using namespace korvo::au;
using korvo::BufferList;
using korvo::Status;

namespace {

void fill(BufferList& out, std::uint32_t frames, float value)
{
    for (std::uint32_t c = 0; c < out.count; ++c)
        std::fill_n(out.channel(c), frames, value);
}

// A generator: every output channel 0.25.
class ToneUnit final : public UnitBase {
public:
    ToneUnit(const ComponentDescription& d, std::uint32_t channels, std::vector<ChannelInfo> configs, bool dynamic,
             std::uint32_t outputs = 1, bool unreadableSecondOutput = false)
        : UnitBase(d, 0, outputs), unreadableSecondOutput_(unreadableSecondOutput)
    {
        setDefaultFormat(korvo::canonicalFormat(44100, channels));
        setSupportedNumChannels(std::move(configs));
        if (dynamic)
            setScopeDynamic(Scope::output, 8);
        setHasCustomView(true);
    }

    Status getProperty(PropertyID id, Scope scope, Element element, void* data, std::uint32_t* size) override
    {
        // Only the stream format of output element 1 is refused. Element 0 and every other
        // property still go to UnitBase, so the unit opens normally and fails just where its
        // second output is examined.
        if (unreadableSecondOutput_ && id == property::streamFormat && scope == Scope::output && element == 1)
            return -10879;
        return UnitBase::getProperty(id, scope, element, data, size);
    }

protected:
    Status process(RenderContext& ctx) override
    {
        fill(ctx.output, ctx.frames, 0.25f);
        return korvo::status::ok;
    }

private:
    bool unreadableSecondOutput_;
};

// An instrument that plays silence; its inputs fixed stereo or dynamic.
class SynthUnit final : public UnitBase {
public:
    SynthUnit(const ComponentDescription& d, std::uint32_t inputs, bool dynamicInputs) : UnitBase(d, inputs, 1)
    {
        setDefaultFormat(korvo::canonicalFormat(44100, 2));
        // Three shapes from two arguments: dynamic inputs give {-4, 2}, where 4 repeats the limit
        // set below; a fixed input gives {2, 2}; no input element gives {0, 2}.
        setSupportedNumChannels(dynamicInputs ? std::vector<ChannelInfo>{{-4, 2}}
                                : inputs      ? std::vector<ChannelInfo>{{2, 2}}
                                              : std::vector<ChannelInfo>{{0, 2}});
        if (dynamicInputs)
            setScopeDynamic(Scope::input, 4);
    }

protected:
    Status process(RenderContext& ctx) override
    {
        fill(ctx.output, ctx.frames, 0);
        return korvo::status::ok;
    }
};

// Passes input 0 to output 0; further outputs copy it too; further inputs
// are added to output 0 (side chains).
class ChainUnit final : public UnitBase {
public:
    ChainUnit(const ComponentDescription& d, std::uint32_t inputs, std::uint32_t outputs, std::vector<ChannelInfo> configs,
              bool dynamic, bool fragile)
        : UnitBase(d, inputs, outputs), fragile_(fragile)
    {
        setDefaultFormat(korvo::canonicalFormat(44100, 2));
        setSupportedNumChannels(std::move(configs));
        if (dynamic) {
            setScopeDynamic(Scope::input, 4);
            setScopeDynamic(Scope::output, 8);
        }
    }

protected:
    Status onInitialize() override
    {
        // The switch is read at each initialisation, not at construction, so a unit that
        // initialised once can be made to fail the next time.
        return fragile_ && UnitSwitches::failInitialize.load() ? Status(-10875) : korvo::status::ok;
    }
    Status process(RenderContext& ctx) override
    {
        BufferList* main = nullptr;
        if (Status s = ctx.pullInput(0, main); s != korvo::status::ok)
            return s;
        // Channels that the main input lacks are zeroed rather than left as they were: mono into a
        // stereo output copies channel 0 and silences channel 1.
        for (std::uint32_t c = 0; c < ctx.output.count; ++c) {
            float* out = ctx.output.channel(c);
            if (c < main->count)
                std::copy_n(main->channel(c), ctx.frames, out);
            else
                std::fill_n(out, ctx.frames, 0.0f);
        }
        // Side chains are mixed into element 0 alone; a further output element ends here with a
        // plain copy of the main input.
        if (ctx.element != 0)
            return korvo::status::ok;
        for (std::uint32_t input = 1; input < ctx.inputCount(); ++input) {
            // An input with no source is skipped before the pull, so an unconnected side chain
            // adds nothing and cannot end the render with an error.
            if (!ctx.inputHasSource(input))
                continue;
            BufferList* side = nullptr;
            if (Status s = ctx.pullInput(input, side); s != korvo::status::ok)
                return s;
            // Bounded by the smaller channel count: a mono side chain is added to channel 0 of a
            // stereo output and leaves channel 1 alone. Samples are summed without scaling, so
            // 0.25 on both inputs gives 0.5.
            for (std::uint32_t c = 0; c < ctx.output.count && c < side->count; ++c)
                for (std::uint32_t i = 0; i < ctx.frames; ++i)
                    ctx.output.channel(c)[i] += side->channel(c)[i];
        }
        return korvo::status::ok;
    }

private:
    bool fragile_;
};

void addUnits(Registry& r)
{
    const auto tone = [](std::uint32_t channels, std::vector<ChannelInfo> configs, bool dynamic) {
        // Captured by value because the outer parameters are gone by the time the factory runs.
        // Each call copies configs into the new unit, so one factory can open many units.
        return [channels, configs, dynamic](const Component& c) -> std::unique_ptr<Unit> {
            return std::make_unique<ToneUnit>(c.description(), channels, configs, dynamic);
        };
    };
    r.add(monoGenerator, "Korvo Editors: Mono Tone", tone(1, {{0, 1}}, false));
    r.add(stereoGenerator, "Korvo Editors: Stereo Tone", tone(2, {{0, 2}}, false));
    r.add(anyGenerator, "Second Maker: Any Tone", tone(2, {{0, -1}}, false));
    r.add(dynamicGenerator, "Second Maker: Dynamic Tone", tone(2, {{0, -8}}, true));
    r.add(unreadableGenerator, "Korvo Editors: Unreadable Tone", [](const Component& c) -> std::unique_ptr<Unit> {
        return std::make_unique<ToneUnit>(c.description(), 2, std::vector<ChannelInfo>{{0, -8}}, true, 2, true);
    });
    // The switch is tested on each opening, so the catalogue can scan the unit while it is clear
    // and a later opening can throw.
    r.add(brokenGenerator, "Second Maker: Broken Tone", [](const Component& c) -> std::unique_ptr<Unit> {
        if (UnitSwitches::failOpening.load())
            throw Status(-3000);
        return std::make_unique<ToneUnit>(c.description(), 2, std::vector<ChannelInfo>{{0, 2}}, false);
    });
    r.add(stereoInputSynth, "Korvo Editors: Stereo In Synth", [](const Component& c) -> std::unique_ptr<Unit> {
        return std::make_unique<SynthUnit>(c.description(), 1, false);
    });
    r.add(outputOnlySynth, "Korvo Editors: Output Only Synth", [](const Component& c) -> std::unique_ptr<Unit> {
        return std::make_unique<SynthUnit>(c.description(), 0, false);
    });
    r.add(dynamicInputSynth, "Korvo Editors: Dynamic In Synth", [](const Component& c) -> std::unique_ptr<Unit> {
        return std::make_unique<SynthUnit>(c.description(), 1, true);
    });
    // The pair {-4, -8} repeats the limits of 4 input and 8 output channels that ChainUnit sets
    // when dynamic; change them together.
    r.add(dynamicSideChain, "Korvo Editors: Dynamic Chain", [](const Component& c) -> std::unique_ptr<Unit> {
        return std::make_unique<ChainUnit>(c.description(), 1, 1, std::vector<ChannelInfo>{{-1, -1}, {-4, -8}}, true,
                                           false);
    });
    r.add(outputSideChain, "Korvo Editors: Output Chain", [](const Component& c) -> std::unique_ptr<Unit> {
        return std::make_unique<ChainUnit>(c.description(), 1, 2, std::vector<ChannelInfo>{{-1, -1}}, false, false);
    });
    r.add(fragileSideChain, "Korvo Editors: Fragile Chain", [](const Component& c) -> std::unique_ptr<Unit> {
        return std::make_unique<ChainUnit>(c.description(), 2, 1, std::vector<ChannelInfo>{{-1, -1}}, false, true);
    });
}

} // namespace

void mouse(korvo::ui::View& view, QEvent::Type type, korvo::core::Point p, Qt::MouseButtons buttons)
{
    const QPointF local = view.toWidgetPoint(p);
    // The left button is the one that changed, while buttons holds those still down. sendEvent
    // delivers synchronously, so the view has handled the event on return.
    QMouseEvent event(type, local, view.mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&view, &event);
}

void drag(korvo::ui::View& view, korvo::core::Point from, korvo::core::Point to)
{
    mouse(view, QEvent::MouseButtonPress, from);
    // Moves land on the quarters of the path, the last exactly on the end point: from 0 to 100
    // they are 25, 50, 75 and 100. The release then reports no button held.
    for (int step = 1; step <= 4; ++step)
        mouse(view, QEvent::MouseMove, {from.x + (to.x - from.x) * step / 4, from.y + (to.y - from.y) * step / 4});
    mouse(view, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

void registerEditorTestUnits()
{
    Registry::shared().ensureRegistered("korvo-editor-test-units", addUnits);
}

// Defined here so that the header needs no catalogue support include; the destructor must
// therefore stay in this file, where the type is complete.
struct EditorCatalogue::Folder {
    cataloguetest::ScopedAppSupportFolder folder;
};

// Members initialise in declaration order, so the folder is in place before the registry and
// before the manager is made.
EditorCatalogue::EditorCatalogue(bool threadedInstruments)
    : folder_(std::make_unique<Folder>()), registry_(std::make_unique<Registry>())
{
    korvo::units::registerBuiltIns(*registry_);
    addUnits(*registry_);
    registry_->add(korvo::testunits::sideChain, "Korvo Test: Side Chain", [](const Component& c) {
        return std::unique_ptr<Unit>(std::make_unique<korvo::testunits::SideChainUnit>(c.description()));
    });
    registry_->add(korvo::testunits::gain, "Korvo Test: Gain", [](const Component& c) {
        return std::unique_ptr<Unit>(std::make_unique<korvo::testunits::GainUnit>(c.description()));
    });
    // Made before the preference is written, so the key is already covered when its value changes.
    defaults_ = std::make_unique<modeltest::ScopedDefaults>(
        std::initializer_list<const char*>{korvo::prefkey::kUseThreadedLoadingOfAudioUnits});
    // The preference has to be set before the manager is requested below, since it decides how the
    // instrument scan runs.
    if (threadedInstruments)
        korvo::app::UserDefaults::standard().setBool(korvo::prefkey::kUseThreadedLoadingOfAudioUnits, true);
    catalogue_ = InsertEffectManager::insertEffectManager(*registry_);
    // Kept for the destructor to put back. Catalogues whose lifetimes overlap must therefore be
    // destroyed in reverse order of creation.
    previous_ = InsertEffectManager::applicationCatalogue();
    InsertEffectManager::setApplicationCatalogue(catalogue_);
}

EditorCatalogue::~EditorCatalogue()
{
    // The previous catalogue goes back first, then this object's reference is dropped while its
    // registry and folder still exist. Without the explicit resets, reverse declaration order
    // would destroy defaults_ before catalogue_.
    InsertEffectManager::setApplicationCatalogue(previous_);
    catalogue_.reset();
    defaults_.reset();
}

void EditorSession::SetUpTestSuite()
{
    DocumentSession::SetUpTestSuite();
    korvo::testunits::registerTestUnits();
    registerEditorTestUnits();
    sCatalogue = new EditorCatalogue();
}

void EditorSession::TearDownTestSuite()
{
    delete sCatalogue;
    sCatalogue = nullptr;
}

void EditorSession::SetUp()
{
    DocumentSession::SetUp();
    mParent = std::make_unique<korvo::ui::Window>();
    mParent->setTitle("Console");
    mParent->setContentSize({900, 560});
    mParent->show();
}

void EditorSession::TearDown()
{
    // An open sheet is cancelled while its parent window still exists. The null check allows for a
    // test that has already released the window.
    if (mParent)
        if (korvo::ui::Window* sheet = korvo::ui::attachedSheet(*mParent))
            korvo::ui::endSheet(*sheet, korvo::ui::sheetResponse::cancel);
    mParent.reset();
    // The switches are static, so a value left set would make units fail in later tests.
    UnitSwitches::failOpening = false;
    UnitSwitches::failInitialize = false;
    DocumentSession::TearDown();
}

void EditorSession::Settle(int rounds)
{
    // Each round returns once no events are pending or after about 10 ms, so the default five take
    // roughly 50 ms at most unless a handler runs long. It does not wait for work that is queued
    // later.
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace editortest
