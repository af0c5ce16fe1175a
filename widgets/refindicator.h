#pragma once

#include <QColor>
#include <QWidget>

namespace kolmir {

// A reference indicator: a solid filled circle whose colour tells whether the
// axis has found its reference mark.
class RefIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit RefIndicator(QWidget* parent = nullptr);

    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill = Qt::white;
};

} // namespace kolmir
