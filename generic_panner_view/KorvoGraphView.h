#pragma once
// A plotting area for curves over two axes: a grey plotting rectangle inside
// margins, grid lines with value labels along the bottom and the left edge,
// optional axis titles, linear or logarithmic axes, a mapping between values
// and positions both ways, and an edit point a subclass moves with the mouse.
// The grid and labels are drawn once into a cached background while caching
// is on; the setters redraw but keep that cache (a subclass drops it with
// dropBackgroundCache() when the grid must be drawn anew).
//
//   KorvoGraphView graph({{0, 0}, {330, 200}}, parent);
//   graph.setHorizontalAxisIsLogarithmic(true);
//   graph.setLogBase(10);
//   graph.setXMin(20, 20000);
//   graph.setNumVerticalGridlines(3);           // grid at 20, 200, 2000, 20000
//   double x = graph.locationForHorizontalValue(440);
//
// The view is not flipped (y grows upward). A logarithmic axis starts at its
// minimum and rises one power of the base per division; its maximum is not
// used. Disabled (QWidget::setEnabled(false)), the view is drawn at half
// strength and takes no mouse input.
//
// Threads. Main thread.

#include "platform/ui/Graphics.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

#include <QColor>

#include <string>

class KorvoGraphView : public korvo::ui::View {
public:
    KorvoGraphView(const korvo::core::Rect& frame, QWidget* parent = nullptr);
    ~KorvoGraphView() override;

    void updateGraphFrame();
    void setNumHorizontalGridlines(long count); // divisions of the vertical axis
    void setNumVerticalGridlines(long count);   // divisions of the horizontal axis
    long numHorizontalGridlines() const { return mNumHorizontalGridlines; }
    long numVerticalGridlines() const { return mNumVerticalGridlines; }
    void setVerticalAxisIsLogarithmic(bool on);
    void setHorizontalAxisIsLogarithmic(bool on);
    void setLogBase(long base);
    void setMarginLeft(double left, double bottom);
    void setXMin(double minimum, double maximum);
    void setYMin(double minimum, double maximum);
    double minXValue() const { return mMinX; }
    double maxXValue() const { return mMaxX; }
    double minYValue() const { return mMinY; }
    double maxYValue() const { return mMaxY; }
    double leftMargin() const { return mLeftMargin; }
    double rightMargin() const { return mRightMargin; }
    double topMargin() const { return mTopMargin; }
    double bottomMargin() const { return mBottomMargin; }
    void setVerticalAxisLabel(const std::string& text);
    void setHorizontalAxisLabel(const std::string& text);
    void setVerticalUnitsLabel(const std::string& text) { mVerticalUnitsLabel = text; }
    void setHorizontalUnitsLabel(const std::string& text) { mHorizontalUnitsLabel = text; }
    void setHorizontalGridColor(const QColor& color);
    void setVerticalGridColor(const QColor& color);
    bool getShouldCache() const { return mShouldCache; }
    void setShouldCache(bool on) { mShouldCache = on; }

    korvo::core::Rect graphFrame() const { return mGraphFrame; }
    korvo::core::Point editPoint() const { return mEditPoint; }
    bool isMouseDown() const { return mMouseDown; }

    double valueAtHorizontalGridIndex(double index) const;
    double valueAtVerticalGridIndex(double index) const;
    double locationForHorizontalValue(double value) const;
    double locationForVerticalValue(double value) const;
    static std::string stringForValue(double value);
    virtual std::string stringForHorizontalValue(double value) const { return stringForValue(value); }
    virtual std::string stringForVerticalValue(double value) const { return stringForValue(value); }

protected:
    void mouseDown(const korvo::ui::MouseEvent& event) override;
    void mouseDragged(const korvo::ui::MouseEvent& event) override;
    void mouseUp(const korvo::ui::MouseEvent& event) override;
    void drawRect(korvo::ui::Graphics& g, const korvo::core::Rect& dirty) override;
    void drawXAxisGrid(korvo::ui::Graphics& g);
    void drawYAxisGrid(korvo::ui::Graphics& g);
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dropBackgroundCache();

    korvo::core::Point mEditPoint{0, 0};
    bool mMouseDown = false;

private:
    bool mShouldCache = true;
    korvo::core::Rect mGraphFrame;
    korvo::ui::Image mBackgroundCache; // null while there is none
    long mNumVerticalGridlines = 10;
    long mNumHorizontalGridlines = 10;
    bool mVerticalIsLogarithmic = false;
    bool mHorizontalIsLogarithmic = false;
    double mLeftMargin = 1, mRightMargin = 0, mTopMargin = 0, mBottomMargin = 1;
    double mMinX = 0, mMinY = 0, mMaxX = 1, mMaxY = 1;
    long mLogBase = 2;
    std::string mVerticalAxisLabel, mHorizontalAxisLabel, mVerticalUnitsLabel, mHorizontalUnitsLabel;
    QColor mHorizontalGridColor;
    QColor mVerticalGridColor;
    korvo::ui::TextAttributes mXAxisStringAttributes; // labels of the horizontal axis and both titles
    korvo::ui::TextAttributes mYAxisStringAttributes; // labels of the vertical axis
};

// ln(value) / ln(base).
double LogToBase(double value, double base);

// The user's locale for axis labels: its decimal point, no digit grouping.
class QLocale;
QLocale numberLocale();
