#pragma once
// The set-up editors on real documents of the virtual device (manual clock):
// units with the shapes the editors need (generators of one, two, any or a
// dynamic number of channels, instruments with fixed or dynamic inputs,
// effects with fixed, dynamic and output side chains), a catalogue that holds
// only those, the test units and the General MIDI instrument, and a fixture
// with a window to show sheets over and a scripted presenter.

#include "support/DocumentTestSupport.h"

#include "Sources/Model/Document/InsertEffectManager.h"
#include "platform/audiounit/Registry.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QEvent>
#include "tests/support/ui/ScriptedPresenter.h"

#include <atomic>
#include <memory>
#include <optional>

namespace editortest {

using korvo::au::ComponentDescription;
namespace componentType = korvo::au::componentType;

inline constexpr korvo::FourCC kMaker = korvo::fourcc("krve");
// Generators (each carries a custom view, so that the catalogue lists it);
// every output channel carries 0.25.
inline constexpr ComponentDescription monoGenerator{componentType::generator, korvo::fourcc("gmn1"), kMaker};
inline constexpr ComponentDescription stereoGenerator{componentType::generator, korvo::fourcc("gst2"), kMaker};
// Any channel count on one output element (listed under 1 and 2 alike).
inline constexpr ComponentDescription anyGenerator{componentType::generator, korvo::fourcc("gany"), kMaker};
// Dynamic outputs (at most 8 channels), one stereo element to start with.
inline constexpr ComponentDescription dynamicGenerator{componentType::generator, korvo::fourcc("gdyn"), kMaker};
// Dynamic outputs, two stereo elements, the second one's format unreadable.
inline constexpr ComponentDescription unreadableGenerator{componentType::generator, korvo::fourcc("gunr"), kMaker};
// Opens during the catalogue's scan, then refuses while failOpening is set.
inline constexpr ComponentDescription brokenGenerator{componentType::generator, korvo::fourcc("gbrk"), kMaker};
// Instruments (silent): one fixed stereo input element; dynamic inputs (at
// most 4 channels).
inline constexpr ComponentDescription stereoInputSynth{componentType::musicDevice, korvo::fourcc("isin"), kMaker};
inline constexpr ComponentDescription dynamicInputSynth{componentType::musicDevice, korvo::fourcc("idin"), kMaker};
// An instrument without input elements.
inline constexpr ComponentDescription outputOnlySynth{componentType::musicDevice, korvo::fourcc("inon"), kMaker};
// Effects: dynamic side chains on both sides (inputs at most 4 channels, outputs
// 8); a second output element that copies the first; two inputs (main + side
// chain, like the test units' side-chain unit) that refuses to initialise
// again once failInitialize is set.
inline constexpr ComponentDescription dynamicSideChain{componentType::effect, korvo::fourcc("sdyn"), kMaker};
inline constexpr ComponentDescription outputSideChain{componentType::effect, korvo::fourcc("sout"), kMaker};
inline constexpr ComponentDescription fragileSideChain{componentType::effect, korvo::fourcc("sfrg"), kMaker};

struct UnitSwitches {
    static inline std::atomic<bool> failOpening{false};
    static inline std::atomic<bool> failInitialize{false};
};

// A mouse event at a point of a view's own coordinates.
void mouse(korvo::ui::View& view, QEvent::Type type, korvo::core::Point p,
           Qt::MouseButtons buttons = Qt::LeftButton);
// Press, move in a few steps, release.
void drag(korvo::ui::View& view, korvo::core::Point from, korvo::core::Point to);

// Registers the units above in the shared registry (the engine opens from it), once.
void registerEditorTestUnits();

// A catalogue of the units above, the test units and the built-in units
// (General MIDI instrument included), over a registry of its own and a
// private application-support folder; the application's catalogue while it
// lives. With threadedInstruments the instrument scan runs on a worker thread.
class EditorCatalogue {
public:
    explicit EditorCatalogue(bool threadedInstruments = false);
    ~EditorCatalogue();
    InsertEffectManager& catalogue() const { return *catalogue_; }

private:
    struct Folder;
    std::unique_ptr<Folder> folder_;
    std::unique_ptr<korvo::au::Registry> registry_;
    std::shared_ptr<InsertEffectManager> catalogue_;
    std::shared_ptr<InsertEffectManager> previous_;
    std::unique_ptr<modeltest::ScopedDefaults> defaults_;
};

// A document session with a window (the console's stand-in) and a scripted
// presenter; the catalogue is made once per suite.
class EditorSession : public documenttest::DocumentSession {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Pumps the main loop a little (queued calls, paint).
    static void Settle(int rounds = 5);

    korvo::test::ScriptedPresenter mPresenter;
    std::unique_ptr<korvo::ui::Window> mParent;
    static inline EditorCatalogue* sCatalogue = nullptr;
};

} // namespace editortest
