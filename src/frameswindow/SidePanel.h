#pragma once

#include "find/CurvatureFinder.h"
#include "frameswindow/FrameDisplay.h"
#include "frameswindow/PlotView.h"
#include "imageops/FrameShift.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace rowshift {

// The controls beside the frame: display (contrast, stretch, colours), the
// finder's options, the straightening, and the finder's report with its
// residuals. It only holds controls; the window reads and fills them.
class SidePanel : public QWidget {
    Q_OBJECT
public:
    explicit SidePanel(QWidget* parent = nullptr);

    // Display.
    DisplaySettings display() const;
    void setRange(DisplayRange range); // without signalling a change

    // Find. Columns and Rows as "FROM:TO" (rows counted from the bottom, as
    // the calibration and the command line count them); empty for all.
    struct FindChoices {
        FindOptions options;
        QString error; // names the field that is wrong
    };
    FindChoices findChoices() const;
    void setColumnsAndRows(const QString& columns, const QString& rows);

    ShiftKind straightening() const;

    void showReport(const QString& text, std::vector<PlotCurve> residuals);

    QDoubleSpinBox* displayLow = nullptr;
    QDoubleSpinBox* displayHigh = nullptr;
    QComboBox* stretch = nullptr;
    QComboBox* colours = nullptr;
    QPushButton* autoContrast = nullptr;

    QComboBox* feature = nullptr;
    QLineEdit* columns = nullptr;
    QLineEdit* rows = nullptr;
    QSpinBox* bin = nullptr;
    QSpinBox* order = nullptr;      // -1 shows "auto"
    QCheckBox* transpose = nullptr; // the line runs left to right
    QPushButton* find = nullptr;

    QComboBox* shiftKind = nullptr;
    QLabel* report = nullptr;
    PlotView* residuals = nullptr;

signals:
    void displayChanged();
    void straighteningChanged();
};

} // namespace rowshift
