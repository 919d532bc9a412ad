#include "CChoiceStyle.h"

#include <QApplication>
#include <QStyleFactory>
#include <QWidget>

// On top of the style the application uses now, which need not be the desktop's default one.
CChoiceStyle::CChoiceStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

void CChoiceStyle::setExclusive(QWidget* widget, bool exclusive, QStyle* style)
{
    if (!widget)
        return;
    widget->setProperty(ExclusiveProperty, exclusive);
    if (widget->style() != style)
        widget->setStyle(style);
    widget->update();
}

bool CChoiceStyle::isExclusive(const QWidget* widget)
{
    return widget && widget->property(ExclusiveProperty).toBool();
}

void CChoiceStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const
{
    if (element == PE_IndicatorCheckBox && isExclusive(widget))
        element = PE_IndicatorRadioButton;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

int CChoiceStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    if (isExclusive(widget)) {
        if (metric == PM_IndicatorWidth)
            metric = PM_ExclusiveIndicatorWidth;
        else if (metric == PM_IndicatorHeight)
            metric = PM_ExclusiveIndicatorHeight;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}
