/*
 * Builds the column of controls beside the frame: display range, stretch and colours; the find
 * options; how straightened rows move; and the last find's report with a residuals plot. The
 * window reads the controls through display(), findChoices() and straightening() rather than
 * widget by widget. Changes to the display controls emit displayChanged and a change of shift kind
 * emits straighteningChanged, while the Find and Auto contrast buttons are kept as members for the
 * window to connect. Each control gets an object name through named().
 */
#include "frameswindow/SidePanel.h"

#include "frameswindow/RangeText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>

namespace rowshift {

namespace {

// Sets the name and returns the same pointer, so creating, naming and assigning fit in one
// expression.
template <class Widget> Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

SidePanel::SidePanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);

    auto* displayBox = new QGroupBox(tr("Display"), this);
    auto* displayForm = new QFormLayout(displayBox);
    // The limits of plus and minus the float maximum replace the spin box's default range of 0 to
    // 99.99.
    constexpr double Huge = std::numeric_limits<float>::max();
    displayLow = named(new QDoubleSpinBox(displayBox), "displayLow");
    displayHigh = named(new QDoubleSpinBox(displayBox), "displayHigh");
    for (QDoubleSpinBox* box : {displayLow, displayHigh}) {
        box->setRange(-Huge, Huge);
        box->setDecimals(2);
        // With keyboard tracking off, valueChanged, and so displayChanged, fires only on Enter or
        // leaving the box, not on each typed digit.
        box->setKeyboardTracking(false);
        connect(box, &QDoubleSpinBox::valueChanged, this, &SidePanel::displayChanged);
    }
    stretch = named(new QComboBox(displayBox), "stretch");
    // display() casts the current index straight to Stretch and ColourMap, so these lists must
    // follow those enums' order.
    stretch->addItems({tr("linear"), tr("sqrt"), tr("log")});
    colours = named(new QComboBox(displayBox), "colours");
    colours->addItems({tr("grey"), tr("perceptual")});
    connect(stretch, &QComboBox::currentIndexChanged, this, &SidePanel::displayChanged);
    connect(colours, &QComboBox::currentIndexChanged, this, &SidePanel::displayChanged);
    autoContrast = named(new QPushButton(tr("Auto contrast"), displayBox), "autoContrast");
    displayForm->addRow(tr("Min"), displayLow);
    displayForm->addRow(tr("Max"), displayHigh);
    displayForm->addRow(tr("Stretch"), stretch);
    displayForm->addRow(tr("Colours"), colours);
    displayForm->addRow(autoContrast);
    layout->addWidget(displayBox);

    auto* findBox = new QGroupBox(tr("Find"), this);
    auto* findForm = new QFormLayout(findBox);
    feature = named(new QComboBox(findBox), "feature");
    // findChoices casts the index to FeaturePolarity, so this order must match that enum.
    feature->addItems({tr("auto"), tr("bright"), tr("dark")});
    columns = named(new QLineEdit(findBox), "columns");
    columns->setPlaceholderText(tr("all (FROM:TO)"));
    columns->setToolTip(tr("Pixel columns from 0 at the left, FROM:TO; Shift+drag on the frame"));
    rows = named(new QLineEdit(findBox), "rows");
    rows->setPlaceholderText(tr("all (FROM:TO)"));
    rows->setToolTip(tr("Rows counted from 0 at the bottom, FROM:TO; Shift+drag on the frame"));
    bin = named(new QSpinBox(findBox), "bin");
    bin->setRange(1, MaxFindBin);
    bin->setToolTip(tr("Rows summed into each band before measuring: more for faint frames"));
    order = named(new QSpinBox(findBox), "order");
    // The minimum -1 is shown as "auto" by the special value text; findChoices then leaves the
    // order unset.
    order->setRange(-1, MaxFindOrder);
    order->setValue(-1);
    order->setSpecialValueText(tr("auto"));
    transpose = named(new QCheckBox(tr("Transpose"), findBox), "transpose");
    transpose->setToolTip(tr("The line runs left to right: the frame is measured transposed, "
                             "and columns move up or down; columns and rows are then the "
                             "transposed frame's"));
    find = named(new QPushButton(tr("Find (Ctrl+F)"), findBox), "findButton");
    findForm->addRow(tr("Feature"), feature);
    findForm->addRow(tr("Columns"), columns);
    findForm->addRow(tr("Rows"), rows);
    findForm->addRow(tr("Bin"), bin);
    findForm->addRow(tr("Order"), order);
    findForm->addRow(transpose);
    findForm->addRow(find);
    layout->addWidget(findBox);

    auto* straightenBox = new QGroupBox(tr("Straightened (Ctrl+T)"), this);
    auto* straightenForm = new QFormLayout(straightenBox);
    shiftKind = named(new QComboBox(straightenBox), "shiftKind");
    // straightening() maps index 1 to Linear and any other index to Whole.
    shiftKind->addItems({tr("whole pixels"), tr("linear")});
    connect(shiftKind, &QComboBox::currentIndexChanged, this, &SidePanel::straighteningChanged);
    straightenForm->addRow(tr("Rows move by"), shiftKind);
    layout->addWidget(straightenBox);

    report = named(new QLabel(this), "report");
    report->setWordWrap(true);
    report->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(report);
    residuals = named(new PlotView(this), "residuals");
    layout->addWidget(residuals);
    layout->addStretch();
}

DisplaySettings SidePanel::display() const {
    DisplaySettings settings;
    settings.range = {displayLow->value(), displayHigh->value()};
    settings.stretch = Stretch(stretch->currentIndex());
    settings.colours = ColourMap(colours->currentIndex());
    return settings;
}

void SidePanel::setRange(DisplayRange range) {
    // The blockers stop each setValue from emitting displayChanged, which would otherwise fire
    // twice, the first time with a half-updated range; they release at the end of the function.
    const QSignalBlocker blockLow(displayLow), blockHigh(displayHigh);
    displayLow->setValue(range.low);
    displayHigh->setValue(range.high);
}

SidePanel::FindChoices SidePanel::findChoices() const {
    FindChoices choices;
    choices.options.feature = FeaturePolarity(feature->currentIndex());
    const RangeTextRead columnRange = parseRangeText(columns->text(), tr("Columns"));
    const RangeTextRead rowRange = parseRangeText(rows->text(), tr("Rows"));
    // Both fields are parsed but only one error is kept, the columns' before the rows'; a failed
    // field stores no range, which reads as all, so the caller must check error before using the
    // options.
    choices.error = !columnRange.ok() ? columnRange.error : rowRange.error;
    choices.options.columns = columnRange.range;
    choices.options.rows = rowRange.range;
    choices.options.bin = bin->value();
    // For "auto" the order keeps whatever default the find options give it.
    if (order->value() >= 0)
        choices.options.order = order->value();
    choices.options.transpose = transpose->isChecked();
    return choices;
}

void SidePanel::setColumnsAndRows(const QString& columnText, const QString& rowText) {
    columns->setText(columnText);
    rows->setText(rowText);
}

ShiftKind SidePanel::straightening() const {
    return shiftKind->currentIndex() == 1 ? ShiftKind::Linear : ShiftKind::Whole;
}

// The report text and the residuals plot are replaced together, the plot under a fixed title and x
// label.
void SidePanel::showReport(const QString& text, std::vector<PlotCurve> curves) {
    report->setText(text);
    residuals->setCurves(std::move(curves), tr("Residuals (px) against row"), tr("row"));
}

} // namespace rowshift
