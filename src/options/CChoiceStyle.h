#pragma once

#include <QProxyStyle>

// Draws a check box that stands for one of several exclusive choices with the round indicator of a radio
// button, so that a row of such boxes reads as "pick one" while the boxes stay check boxes for the code that
// walks them. A box opts in with the property named by ExclusiveProperty; every other widget is drawn as the
// application's style draws it.
class CChoiceStyle : public QProxyStyle
{
    Q_OBJECT

public:
    static constexpr const char* ExclusiveProperty = "exclusiveChoice";

    CChoiceStyle();

    // Marks `widget` as one of exclusive choices (or not) and has it drawn by `style`.
    static void setExclusive(QWidget* widget, bool exclusive, QStyle* style);
    static bool isExclusive(const QWidget* widget);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};
