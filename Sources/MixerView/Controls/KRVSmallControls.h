#pragma once
// Thin subclasses of real controls used in windows and beside the drawn strip
// elements, each changing one or two behaviours of its widget:
//
//   - KRVBox: a box that takes keyboard focus when clicked;
//   - MidiMappedSlider: a slider that starts a MIDI learn on a click with the
//     learn modifier ("MIDIHotMapKeyModifierKey") instead of moving, and
//     shows the learn highlight under its bar while focused;
//   - KRVImageView: an image that sends its action when clicked;
//   - KRVTextField: a small borderless right-aligned value or title field
//     that sends its action on a click released inside it;
//   - MixerTextField: the same field without the action.
//
//   auto tempo = new MidiMappedSlider(window);
//   tempo->setTarget(transport);                 // receives "beginHotMap:" too
//   tempo->setAction("tempoChanged:");
//   tempo->setFocused(true);                     // while its learn is pending
//
// Threads. Main thread only.

#include "platform/ui/Responder.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <string>

class KRVBox : public QFrame, public korvo::ui::Responder {
public:
    explicit KRVBox(QWidget* parent = nullptr);
    bool acceptsFirstResponder() const override { return true; }
    bool becomeFirstResponder() override { return true; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class MidiMappedSliderCell {
public:
    void setFocus(bool focused) { mIsFocused = focused; }
    bool isFocused() const { return mIsFocused; }
    // When focused, the bar's rectangle inset by 1 and 5 points in the learn
    // colour at 0.6 (the slider's own bar is drawn over it).
    void drawBarInside(QPainter& painter, const QRect& bar) const;

private:
    bool mIsFocused = false;
};

class MidiMappedSlider : public QSlider, public korvo::ui::Responder {
public:
    explicit MidiMappedSlider(QWidget* parent = nullptr);

    void setTarget(korvo::ui::Responder* target) { mTarget = target; }
    korvo::ui::Responder* target() const { return mTarget; }
    // Sent with the slider whenever its value changes.
    void setAction(std::string action) { mAction = std::move(action); }
    MidiMappedSliderCell& cell() { return mCell; }

    void setFocused(bool focused);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    MidiMappedSliderCell mCell;
    korvo::ui::Responder* mTarget = nullptr;
    std::string mAction;
};

class KRVImageView : public QLabel, public korvo::ui::Responder {
public:
    explicit KRVImageView(QWidget* parent = nullptr);
    void setTarget(korvo::ui::Responder* target) { mTarget = target; }
    void setAction(std::string action) { mAction = std::move(action); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    korvo::ui::Responder* mTarget = nullptr;
    std::string mAction;
};

class KRVTextField : public QLineEdit, public korvo::ui::Responder {
public:
    // Small, borderless, no background, right-aligned, "Helvetica" 10.
    explicit KRVTextField(QWidget* parent = nullptr);
    void setTarget(korvo::ui::Responder* target) { mTarget = target; }
    void setAction(std::string action) { mAction = std::move(action); }
    bool acceptsFirstResponder() const override { return true; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    korvo::ui::Responder* mTarget = nullptr;
    std::string mAction;
};

class MixerTextField : public QLineEdit, public korvo::ui::Responder {
public:
    explicit MixerTextField(QWidget* parent = nullptr);
    bool acceptsFirstResponder() const override { return true; }
};

// The set-up both strip text fields share.
void setUpStripTextField(QLineEdit& field);
