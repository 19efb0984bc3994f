// Side chains whose width differs from the main input's: a strip gives an
// insert's side chain as many channels as its main input, and the plug-in's
// side-chain ports are fed from those. With the tests' own echoing plug-ins
// (what each port read is seen exactly) and with an installed compressor.
#include "Lv2TestSupport.h"

#include <string>

namespace korvo::lv2::test {
namespace {

constexpr const char* stereoMonoKey = "urn:korvo:test:sidechain-echo#stereo-mono-key"; // 2 in, 1 key, 2 out
constexpr const char* monoStereoKey = "urn:korvo:test:sidechain-echo#mono-stereo-key"; // 1 in, 2 keys, 1 out

// The tests' own bundle, loaded once.
const std::shared_ptr<World>& echoWorld()
{
    static const std::shared_ptr<World> world = World::load(KORVO_TEST_LV2_PATH);
    return world;
}

std::unique_ptr<LV2Unit> openEcho(const std::string& uri)
{
    const PluginDescription* p = echoWorld()->find(uri);
    EXPECT_NE(p, nullptr) << uri << " is not in " << KORVO_TEST_LV2_PATH;
    if (!p)
        return nullptr;
    return std::make_unique<LV2Unit>(p->description, echoWorld(), *p);
}

// Sets the side chain (input element 1) to `channels`, as a strip does.
Status setSideChainChannels(Unit& unit, std::uint32_t channels)
{
    StreamDescription f;
    if (Status s = unit.getFormat(Scope::input, 1, f); s != status::ok)
        return s;
    return unit.setFormat(Scope::input, 1, canonicalFormat(f.sampleRate, channels));
}

// Constants on the side chain's channels (distinct powers of two, so that
// what a port read tells which channels it was made of), and on the main input.
constexpr float keyLevels[] = {0.01f, 0.02f, 0.04f, 0.08f};
constexpr float mainLevel = 0.5f;

Signal constants(std::uint32_t channels, const float* levels, std::uint32_t frames)
{
    Signal s;
    for (std::uint32_t c = 0; c < channels; ++c)
        s.emplace_back(frames, levels[c]);
    return s;
}

// Renders a block of the main input at mainLevel and the side chain at
// keyLevels; answers what each side-chain port read (the plug-in's key_j
// outputs), and checks that each output k is the main input plus key k mod the
// key count.
std::vector<float> portsRead(LV2Unit& unit, std::uint32_t mains, std::uint32_t keys, std::uint32_t keyChannels)
{
    constexpr std::uint32_t frames = 256;
    const float mainLevels[] = {mainLevel, mainLevel};
    Feed main(constants(mains, mainLevels, frames));
    Feed key(constants(keyChannels, keyLevels, frames));
    main.attach(unit, 0);
    key.attach(unit, 1);
    const Signal out = render(unit, frames, frames);
    std::vector<float> read;
    for (std::uint32_t j = 0; j < keys; ++j)
        read.push_back(unit.controlOutputValue(2 * mains + keys + j).value_or(-1.0f));
    EXPECT_EQ(out.size(), mains);
    for (std::uint32_t k = 0; k < out.size() && k < mains; ++k)
        for (float v : out[k])
            EXPECT_FLOAT_EQ(v, mainLevel + read[k % keys]) << "output " << k;
    return read;
}

// The fault: a strip gives the side chain of an insert as many channels as its
// main input; the plug-in's side chain took exactly its port count, so an
// effect whose side chain was narrower or wider than its main input (a stereo
// compressor keyed in mono) was refused with -10868 and could never be
// inserted. Now it is, and its key reaches it.
TEST(LV2SideChain, AnEffectWhoseSideChainIsNarrowerOrWiderThanItsMainInputCouldNotBeInserted)
{
    const struct {
        const char* uri;
        std::uint32_t mains, keys;
        std::vector<float> read; // with the side chain as wide as the main input
    } cases[] = {
        {stereoMonoKey, 2, 1, {(0.01f + 0.02f) / 2}},
        {monoStereoKey, 1, 2, {0.01f, 0.01f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto unit = openEcho(c.uri);
        ASSERT_TRUE(unit);
        StreamDescription f;
        ASSERT_EQ(unit->getFormat(Scope::input, 1, f), status::ok);
        EXPECT_EQ(f.channelsPerFrame, c.keys); // as the plug-in declares it, until told otherwise
        ASSERT_EQ(setSideChainChannels(*unit, c.mains), status::ok);
        ASSERT_EQ(unit->initialize(), status::ok);
        const std::vector<float> read = portsRead(*unit, c.mains, c.keys, c.mains);
        ASSERT_EQ(read.size(), c.read.size());
        for (std::size_t j = 0; j < read.size(); ++j)
            EXPECT_FLOAT_EQ(read[j], c.read[j]) << "key " << j;
    }
}

// Fewer channels than ports: port p reads channel p mod the channel count;
// more: port p reads the mean of the channels c with c mod the port count = p.
// As many: channel by channel. Also set while the unit is initialised.
TEST(LV2SideChain, SideChainPortsAreFedFromTheChannelsTheSideChainIsGiven)
{
    const struct {
        const char* uri;
        std::uint32_t mains, keys, channels;
        std::vector<float> read;
    } cases[] = {
        {stereoMonoKey, 2, 1, 1, {0.01f}},
        {stereoMonoKey, 2, 1, 2, {0.015f}},
        {stereoMonoKey, 2, 1, 3, {0.07f / 3}},
        {monoStereoKey, 1, 2, 1, {0.01f, 0.01f}},
        {monoStereoKey, 1, 2, 2, {0.01f, 0.02f}},
        {monoStereoKey, 1, 2, 3, {0.025f, 0.02f}},
        {monoStereoKey, 1, 2, 4, {0.025f, 0.05f}},
    };
    for (bool whileInitialized : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.uri) + ", " + std::to_string(c.channels) + " channels" +
                         (whileInitialized ? ", set while initialised" : ""));
            auto unit = openEcho(c.uri);
            ASSERT_TRUE(unit);
            if (whileInitialized) {
                ASSERT_EQ(unit->initialize(), status::ok);
            }
            ASSERT_EQ(setSideChainChannels(*unit, c.channels), status::ok);
            if (!whileInitialized) {
                ASSERT_EQ(unit->initialize(), status::ok);
            }
            const std::vector<float> read = portsRead(*unit, c.mains, c.keys, c.channels);
            ASSERT_EQ(read.size(), c.read.size());
            for (std::size_t j = 0; j < read.size(); ++j)
                EXPECT_NEAR(read[j], c.read[j], 1e-7f) << "key " << j;
        }
    }
    // The main input and the output still take exactly their port count.
    auto unit = openEcho(stereoMonoKey);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->setFormat(Scope::input, 0, canonicalFormat(44100, 1)), status::formatNotSupported);
    EXPECT_EQ(unit->setFormat(Scope::output, 0, canonicalFormat(44100, 1)), status::formatNotSupported);
}

// An unconnected side chain of any width reads silence.
TEST(LV2SideChain, AnUnconnectedWideSideChainReadsSilence)
{
    auto unit = openEcho(stereoMonoKey);
    ASSERT_TRUE(unit);
    ASSERT_EQ(setSideChainChannels(*unit, 2), status::ok);
    ASSERT_EQ(unit->initialize(), status::ok);
    Feed main({std::vector<float>(256, mainLevel)});
    main.attach(*unit, 0);
    const Signal out = render(*unit, 256);
    ASSERT_EQ(out.size(), 2u);
    for (const auto& channel : out)
        for (float v : channel)
            ASSERT_EQ(v, mainLevel);
    EXPECT_EQ(unit->controlOutputValue(5), 0.0f);
}

// An installed stereo compressor with a mono key (where one is installed), its
// side chain made stereo as on a stereo strip: a loud key on either channel
// lowers its output; without a key it leaves the signal alone.
TEST(LV2SideChain, AnInstalledStereoCompressorWithAMonoKeyIsKeyedThroughAStereoSideChain)
{
    registerInstalledPlugins();
    const PluginDescription* p = World::installed()->find(swhSC3);
    if (!p)
        GTEST_SKIP() << swhSC3 << " is not installed";
    ASSERT_EQ(p->audioInputs.size(), 2u);
    ASSERT_EQ(p->sideChainInputs.size(), 1u);

    constexpr std::uint32_t frames = 8192;
    std::vector<float> tone(frames);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.25f * std::sin(0.05f * float(i));
    const std::vector<float> silent(frames, 0.0f), loud(frames, 0.9f);
    const struct {
        const char* what;
        Signal key; // empty: unconnected
        bool compressed;
    } cases[] = {
        {"no key", {}, false},
        {"a silent key", {silent, silent}, false},
        {"a loud key on both channels", {loud, loud}, true},
        {"a loud key on the left channel", {loud, silent}, true},
        {"a loud key on the right channel", {silent, loud}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sc3 = openPlugin(swhSC3);
        ASSERT_TRUE(sc3);
        const struct {
            ParameterID id;
            float value;
        } settings[] = {{0, 2}, {1, 10}, {2, -30}, {3, 10}, {4, 1}, {5, 0}, {6, 1}}; // detect on the side chain only
        for (const auto& s : settings)
            ASSERT_EQ(sc3->setParameter(s.id, Scope::global, 0, s.value), status::ok);
        ASSERT_EQ(setSideChainChannels(*sc3, 2), status::ok);
        ASSERT_EQ(sc3->initialize(), status::ok);
        Feed main({tone, tone});
        main.attach(*sc3, 0);
        Feed key(c.key);
        if (!c.key.empty())
            key.attach(*sc3, 1);
        const Signal out = render(*sc3, frames);
        ASSERT_EQ(out.size(), 2u);
        for (const auto& channel : out) {
            const float level = peak(channel, frames / 2);
            if (c.compressed) {
                EXPECT_LT(level, 0.5f * 0.25f);
                EXPECT_GT(level, 0.0f);
            } else {
                EXPECT_NEAR(level, 0.25f, 0.02f);
            }
        }
    }
}

} // namespace
} // namespace korvo::lv2::test
