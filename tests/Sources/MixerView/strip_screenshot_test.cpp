// Every control of a strip in a strip-shaped arrangement, five times side by
// side: at rest, switched on, pressed, disabled and in the MIDI-learn look,
// saved at 1x and 2x under build/screenshots for people to look at; a few
// pixels checked so that the arrangement is known to draw.
#include "Sources/MixerView/DataObjects/ColorScheme.h"
#include "Sources/MixerView/KRVColorPseudoViews.h"
#include "Sources/MixerView/KRVLabelButtons.h"
#include "Sources/MixerView/KRVMeterBase.h"
#include "Sources/MixerView/KRVPannerKnobs.h"
#include "Sources/MixerView/KRVPseudoViewContainerView.h"
#include "Sources/MixerView/KRVVolumeSlider.h"
#include "Sources/MixerView/SectionInfo.h"
#include "platform/ui/Graphics.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QPainter>
#include <gtest/gtest.h>

using korvo::core::Color;
using korvo::core::Point;
using korvo::core::Rect;
using korvo::ui::Graphics;

namespace {

// The order matters: the test lays the strips out in this order and later picks strips 0 and 1 as
// rest and on.
enum class Look { rest, on, pressed, disabled, learn };

// The send level bar: the part up to the value on, the rest off.
class GainBar : public KRVImagePseudoView {
public:
    GainBar(Rect frame, korvo::ui::View* v)
        : KRVImagePseudoView(frame, skinListPath("default_skin/GainSlider.plist"), "HorizontalOrientation", v)
    {
    }
    double value = 0.6; // of the length
    void drawRect(Graphics& g, const Rect&) override
    {
        // Rounded down so that both parts meet on a whole point. A bar 54 wide at 0.6 gives 32
        // points on and 22 off.
        const double px = std::floor(mFrame.size.width * value);
        // The state chooses the picture for the next draw, so it must be set before each part.
        setState(0);
        drawImageInRect(g, {{mFrame.origin.x + px, mFrame.origin.y}, {mFrame.size.width - px, mFrame.size.height}}, true);
        setState(1);
        drawImageInRect(g, {mFrame.origin, {px, mFrame.size.height}}, true);
    }
};

// A column of numbered output cells, the first `lit` of them on.
class OutputCells : public KRVImagePseudoView {
public:
    // The frame's height follows from the count at 14 points a cell, so 4 cells take 56.
    OutputCells(Point origin, int count, int lit, korvo::ui::View* v)
        : KRVImagePseudoView({origin, {10, 14.0 * count}}, skinListPath("default_skin/GroupButton.plist"),
                             "VerticalOrientation", v, true),
          count_(count), lit_(lit)
    {
    }
    void drawRect(Graphics& g, const Rect&) override
    {
        const korvo::ui::TextAttributes litText{korvo::ui::fontNamed("Helvetica", 10),
                                                qcolor(ColorScheme::quilletGrayLabelColor()),
                                                korvo::ui::TextAlignment::left, korvo::ui::Truncation::tail};
        const korvo::ui::TextAttributes unlitText{korvo::ui::fontNamed("Helvetica", 9),
                                                  qcolor(ColorScheme::quilletGrayEightyColor()),
                                                  korvo::ui::TextAlignment::left, korvo::ui::Truncation::tail};
        for (int i = 0; i < count_; ++i) {
            const Rect cell{{mFrame.origin.x, mFrame.origin.y + 14.0 * i}, {10, 14}};
            // One element draws every cell by switching its own state, so the state left after
            // drawing is that of the last cell.
            setState(i < lit_ ? 1 : 0);
            drawImageInRect(g, cell, false);
            // Cells count from 0 but are labelled from 1.
            g.drawText(std::to_string(i + 1), {{cell.origin.x + 2, cell.origin.y}, {8, 14}},
                       i < lit_ ? litText : unlitText);
        }
    }

private:
    int count_, lit_;
};

// Two volume meters with their wells and dB scale; the picture behind them
// is the wells on the section's fill.
class MeterPair : public KRVPseudoViewBase, public KRVBackgroundCached {
public:
    // Draws the elements in `behind` once into a picture, which the meters use as their
    // background. They must be given from back to front and be complete by now, since they aren't
    // kept.
    MeterPair(Rect frame, bool clip, const std::vector<std::shared_ptr<KRVPseudoViewBase>>& behind, korvo::ui::View* v)
        : KRVPseudoViewBase(frame, v)
    {
        sheet_ = skin::loadPicture(skinListPath("default_skin/GainMeter.png"));
        sheet_.setFlipped(true);
        label_ = skin::loadPicture(skinListPath("default_skin/GainMeterScale.png"));
        label_.setFlipped(true);
        // The sheet holds two kinds of well side by side; the one for meters with a clip light
        // starts 12 points in.
        wellOrigin_ = clip ? Point{12, 0} : Point{0, 0};
        // The picture has its own origin at the frame's corner, so positions inside it leave out
        // mFrame.origin, unlike those in drawRect.
        cache_ = korvo::ui::Image::blank(frame.size);
        cache_.setFlipped(true);
        cache_.draw([&](Graphics& g) {
            for (const auto& e : behind) // what lies behind the group, as the strip renders it
                e->renderInRectFromRect(g, {{0, 0}, frame.size}, frame);
            // Two wells, at 19 and 29 from the left edge; the meters below use the same spacing
            // and must stay in line with them.
            for (int k = 0; k < 2; ++k)
                skin::draw(g, sheet_, {{{{19.0 + 10 * k, 0}, {6, 164}}, {wellOrigin_, {6, 164}}, 1.0}});
        });
        for (int k = 0; k < 2; ++k) {
            auto m = std::make_shared<KRVVerticalMeter>(Rect{{frame.origin.x + 19 + 10 * k, frame.origin.y - 1}, {6, 164}},
                                                        clip, v);
            // Makes this group the source of the meters' background through backgroundCache() and
            // backgroundOrigin().
            m->setBackgroundView(this);
            m->setMaxValue(std::sqrt(1.22));
            meters.push_back(m);
            // As a subview the meter is drawn with the group; the public list also keeps it within
            // the test's reach for setting levels.
            addSubview(m);
        }
        clip_ = clip;
    }
    const korvo::ui::Image& backgroundCache() override { return cache_; }
    // Nothing to do: the picture is made once in the constructor and what lies behind doesn't
    // change here.
    void updateBackgroundCache() override {}
    // Places the cached picture in the host, so that a meter can find the part behind its own
    // frame.
    Point backgroundOrigin() const override { return mFrame.origin; }
    void drawRect(Graphics& g, const Rect& dirty) override
    {
        // Returning here leaves out the meters too, since they are drawn at the end of this
        // function.
        if (isHidden())
            return;
        for (int k = 0; k < 2; ++k) // the wells, as the volume group draws them
            skin::draw(g, sheet_, {{{{mFrame.origin.x + 19 + 10 * k, mFrame.origin.y}, {6, 164}}, {wellOrigin_, {6, 164}},
                                    mIsEnabled ? 1.0 : 0.5}});
        const Rect l{mFrame.origin, label_.size()};
        // With clip lights the top 12 points of the scale are left out. Target and source move
        // down by the same 12, so the remaining marks keep their place beside the meters.
        skin::draw(g, label_,
                   {{clip_ ? Rect{{l.origin.x, l.origin.y + 12}, {l.size.width, l.size.height - 12}} : l,
                     clip_ ? Rect{{0, 12}, {l.size.width, l.size.height - 12}} : Rect{{0, 0}, l.size}, 1.0}});
        // Last, so that the meters lie over the wells and the scale.
        drawHighlightAndChildren(g, dirty);
    }
    std::vector<std::shared_ptr<KRVVerticalMeter>> meters;

private:
    skin::Picture sheet_, label_;
    Point wellOrigin_;
    korvo::ui::Image cache_;
    bool clip_ = false;
};

class Strips : public korvo::test::OffscreenTest {};

TEST_F(Strips, EveryControlInEveryLook)
{
    korvo::ui::Image::named("SectionPatternBlueGray");
    const double width = 71, height = 480, gap = 6;
    const Look looks[] = {Look::rest, Look::on, Look::pressed, Look::disabled, Look::learn};
    // Five strips with a gap on both sides of each: 6 + 77 * 5 = 391 points wide and 492 high.
    KRVPseudoViewContainerView host({{0, 0}, {gap + (width + gap) * 5, height + 12}});

    // The console's background first.
    auto console = std::make_shared<KRVPatternColorPseudoView>(host.bounds(), korvo::ui::Image::named("SectionPatternBlueGray"),
                                                               &host);
    host.addSubview(console);
    const auto scheme = ColorScheme::defaultColorScheme();
    // Kept by strip number for the pixel checks at the end.
    std::vector<std::shared_ptr<KRVLabelButton>> mutes;
    std::vector<std::shared_ptr<MeterPair>> meters;

    for (int s = 0; s < 5; ++s) {
        const Look look = looks[s];
        // Strips start every 77 points: 6, 83, 160 and so on.
        const double x = gap + (width + gap) * s, y0 = 6;
        std::vector<std::shared_ptr<KRVPseudoViewBase>> strip;
        // Each strip shades from its own colour to the next one's, out of 8, so neighbours differ.
        auto bus = std::make_shared<KRVGradientColorPseudoView>(Rect{{x, y0}, {width, height}},
                                                               scheme->colorForAudioBusAtIndex(s, 8),
                                                               scheme->colorForAudioBusAtIndex(s + 1, 8), &host);
        host.addSubview(bus);
        // Top offset and height of each section. The last one runs from 259 to 471, inside the
        // strip's 480.
        const double sections[][2] = {{16, 50}, {68, 80}, {150, 33}, {185, 72}, {259, 212}};
        // After the loop this holds the last section, the one behind the meters, which MeterPair
        // needs for its background.
        std::shared_ptr<KRVPseudoViewBase> volumeBody;
        for (const auto& sec : sections) {
            volumeBody = std::make_shared<KRVSolidColorPseudoView>(Rect{{x + 1, y0 + sec[0]}, {width - 2, sec[1]}},
                                                                   SectionInfo::color(), &host);
            host.addSubview(volumeBody);
        }
        const bool on = look == Look::on;
        // Controls go into the host and into `strip`. The looks applied at the end run over
        // `strip`, so the bus fill and section bodies, added directly, keep their normal look.
        auto add = [&](std::shared_ptr<KRVPseudoViewBase> e) {
            strip.push_back(e);
            host.addSubview(e);
        };

        auto triangle = std::make_shared<KRVToggleButton>(Rect{{x + 3, y0 + 20}, {6, 6}}, &host);
        // The triangle and the first popup take state 0 when on, the reverse of the buttons.
        triangle->setState(on ? 0 : 1);
        add(triangle);
        // The source kinds rotate with the strip number: strips 0 and 3 show the first, 1 and 4
        // the second, 2 the third.
        auto source = std::make_shared<KRVButtonBase>(Rect{{x + 2, y0 + 33}, {21, 16}},
                                                      skinListPath("default_skin/SourceButtons.plist"),
                                                      s % 3 == 0 ? "AUSource" : s % 3 == 1 ? "MIDISource" : "ChainSource",
                                                      &host);
        add(source);
        auto popup = std::make_shared<KRVImagePseudoView>(Rect{{x + 25, y0 + 34}, {44, 15}},
                                                          skinListPath("default_skin/PopupButton.plist"), "PopupType",
                                                          &host);
        popup->setState(on ? 0 : 1);
        popup->setOpacity(0.8);
        add(popup);
        auto bypass = std::make_shared<KRVSectionViewBypassButton>(Rect{{x + 2, y0 + 136}, {13, 11}}, &host);
        bypass->setLabel("B");
        bypass->setState(on ? 1 : 0);
        add(bypass);
        // Three slots, 17 points apart; in the "on" strip just the first has its button lit, so
        // both states stand next to each other.
        for (int slot = 0; slot < 3; ++slot) {
            const double sy = y0 + 72 + 17 * slot;
            auto b = std::make_shared<KRVLabelButton>(Rect{{x + 1, sy}, {11, 14}}, true, &host);
            b->setLabel("B");
            b->setState(on && slot == 0 ? 1 : 0);
            add(b);
            auto slotPopup = std::make_shared<KRVImagePseudoView>(Rect{{x + 13, sy}, {56, 15}},
                                                                  skinListPath("default_skin/PopupButton.plist"),
                                                                  "PopupType", &host);
            slotPopup->setState(slot == 0 ? 1 : 0);
            slotPopup->setOpacity(0.8);
            add(slotPopup);
        }
        auto sendMute = std::make_shared<KRVLabelButton>(Rect{{x + 1, y0 + 153}, {11, 14}}, true, &host);
        sendMute->setLabel("B");
        sendMute->setState(on ? 1 : 0);
        add(sendMute);
        auto send = std::make_shared<GainBar>(Rect{{x + 14, y0 + 157}, {54, 7}}, &host);
        send->value = on ? 0.9 : 0.6;
        add(send);
        auto knob = std::make_shared<KRVLimitedPannerKnob>(Rect{{x + 15, y0 + 190}, {40, 41}}, "LargeSize", &host);
        // The limits come before the value, so that -0.6 is set against the final range of -1 to
        // 1.
        knob->setMin(-1);
        knob->setMax(1);
        knob->setValue(on ? -0.6 : 0);
        add(knob);

        // Top of the volume section; it must match the 259 in the table of sections.
        const double vy = y0 + 259;
        auto cells = std::make_shared<OutputCells>(Point{x + 1, vy + 30}, 4, on ? 2 : 1, &host);
        add(cells);
        // What lies behind the meters, from back to front: the console, the strip's fill and the
        // volume section's body.
        auto pair = std::make_shared<MeterPair>(Rect{{x + 11, vy + 32}, {50, 171}}, true,
                                                std::vector<std::shared_ptr<KRVPseudoViewBase>>{console, bus, volumeBody},
                                                &host);
        add(pair);
        meters.push_back(pair);
        auto fader = std::make_shared<KRVVolumeSlider>(Rect{{x + width - 17, vy + 32}, {13, 164}}, &host);
        // By the square law of the fader, 0.707 is a gain of about one half.
        fader->setValue(on ? 0.707 : 1);
        add(fader);
        auto mute = std::make_shared<KRVLabelButton>(Rect{{x + 2, vy + 212 - 20}, {33, 17}}, false, &host);
        mute->setLabel("Mute");
        mute->setState(on ? 1 : 0);
        add(mute);
        mutes.push_back(mute);
        auto solo = std::make_shared<KRVSoloButton>(Rect{{x + 36, vy + 212 - 20}, {33, 17}}, false, &host);
        solo->setState(on ? 1 : 0);
        add(solo);
        auto rec = std::make_shared<KRVRecordButton>(Rect{{x + 37, vy + 3}, {32, 17}}, false, &host);
        rec->setState(on ? 1 : 0);
        add(rec);

        // Levels are set twice, the second time lower, after a clear. The "on" strip gets second
        // values above 0, and its clip light is checked at the end.
        for (const auto& m : pair->meters) {
            m->clear(false);
            m->setValue(on ? -3 : -14, on ? 0.8 : -8);
            m->setValue(on ? -2 : -12, on ? 0.6 : -6);
        }
        if (look == Look::pressed) {
            for (const auto& e : strip)
                if (auto* b = dynamic_cast<KRVButtonBase*>(e.get()))
                    b->setHighlighted(true);
            // The knob is a part of its own and isn't in `strip`, so the loop above doesn't reach
            // it.
            fader->knob().setHighlighted(true);
        } else if (look == Look::disabled) {
            for (const auto& e : strip)
                e->setEnabled(false);
        } else if (look == Look::learn) {
            // The fader is itself a button base, so the loop skips it and it enters the learn look
            // once, by the call below.
            for (const auto& e : strip)
                if (auto* b = dynamic_cast<KRVButtonBase*>(e.get()); b && b != fader.get())
                    b->beginHotMap();
            fader->beginHotMap();
        }
    }

    const QImage shot = korvo::test::render(host);
    korvo::test::saveScreenshot(host, "1x");
    // Twice the pixels with a ratio of 2: painting still uses the host's points, so the
    // arrangement is redrawn at the finer scale, not enlarged.
    QImage twice(host.size() * 2, QImage::Format_ARGB32);
    twice.setDevicePixelRatio(2);
    twice.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is saved.
        QPainter p(&twice);
        // Children alone are drawn, without the window background, so places they don't cover stay
        // transparent.
        host.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    twice.save(QString::fromStdString((korvo::test::screenshotDirectory() / "Strips.EveryControlInEveryLook-2x.png").string()));

    // The mute button at rest is graphite, switched on it is lit.
    const Rect restMute = mutes[0]->frame(), onMute = mutes[1]->frame();
    // Read 4 points in and 14 down on a button 17 high. The limits of 100 and 140 leave a gap, so
    // small changes in shading don't upset the test.
    EXPECT_LT(shot.pixelColor(int(restMute.origin.x + 4), int(restMute.origin.y + 14)).lightness(), 100);
    EXPECT_GT(shot.pixelColor(int(onMute.origin.x + 4), int(onMute.origin.y + 14)).lightness(), 140);
    // The hot meter's clip light is lit.
    const Rect clip = meters[1]->meters[0]->clipRect();
    // Strip 1 is the "on" look, whose levels went above 0.
    EXPECT_TRUE(korvo::test::pixelIs(shot, int(clip.origin.x + 2), int(clip.origin.y + 2), QColor(255, 0, 0)));
}

} // namespace
