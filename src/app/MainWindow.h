/*
 * Declares the main window. Its public part gives access to the state, the canvas, the file dialog
 * and the undo history, and reports which canvas mode the radio buttons select. Private slots
 * handle one user event each, and private helpers build the controls, draw the fit and run undo.
 * The members hold the state, the canvas, the dialogs, the history and every widget and action.
 */
#pragma once

#include "app/CanvasInteraction.h"
#include "app/CommonDialog.h"
#include "app/UndoHistory.h"
#include "app/WindowState.h"
#include "canvas/Canvas.h"
#include "fit/CurveFit.h"

#include <QMainWindow>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace rowshift {

class CanvasView;
class Dialogs;

// The program's one window: lays out every control, owns the window state
// and the canvas, runs start-up and routes each user event to its handler.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Fixed size of the central widget in pixels, which holds the 516-pixel canvas view together
    // with the controls placed beside it and below it.
    static constexpr int ClientWidth = 674;
    static constexpr int ClientHeight = 611;

    explicit MainWindow(Dialogs& dialogs, QWidget* parent = nullptr);

    // The non-const accessors let callers change the state and the canvas directly; such changes
    // record no undo step.
    WindowState& state() { return m_state; }
    const WindowState& state() const { return m_state; }
    Canvas& canvas() { return m_canvas; }
    CommonDialog& commonDialog() { return m_commonDialog; }
    const UndoHistory& history() const { return m_history; }
    // What the undo history holds beyond what the window shows now.
    std::size_t historyBytes() const { return m_history.memoryBytes(snapshot()); }
    // Which canvas mode the checked radio button selects, with image correction as the fallback.
    CanvasMode mode() const;

private slots:
    void orderTextChanged(const QString& text);
    void canvasPressed(float x, float y);
    void canvasMoved(float x, float y);
    void canvasReleased();
    void calculate();
    void correct();
    void storeParameters();
    void verticalAverage();
    void saveProfile();
    void loadImage();
    void saveImage();
    void clearImage();
    void findPoints();
    void undo();
    void redo();
    void loadPoints();
    void savePoints();
    void saveCalibration();
    void openFramesWindow();

private:
    void createControls();
    void addToolTips();
    void createMenu();
    void createToolsMenu();
    void connectEvents();
    void startUp();
    void refreshCanvas();
    void drawCurve(const std::vector<CurvePoint>& curve);
    void showList(const QStringList& entries);

    // Undo: how things are now, giving them back, and recording a step.
    WindowSnapshot snapshot() const;
    void restore(const WindowSnapshot& snapshot);
    void recordStep(const QString& name, WindowSnapshot before);
    void placePoints(const PointCoordinates& Px, const PointCoordinates& Py);
    void updateToolActions();

    WindowState m_state;
    Canvas m_canvas;
    // Held by reference, so the Dialogs passed to the constructor must outlive the window.
    Dialogs& m_dialogs;
    // Declared after m_dialogs, from which the constructor's initialiser list builds it.
    CommonDialog m_commonDialog;
    // Default capacity, so the oldest steps are dropped once 32 are held.
    UndoHistory m_history;
    QStringList m_listEntries; // what List1 shows

    // Created by createControls and the two menu functions and owned by their Qt parents; null
    // until then.
    CanvasView* Picture1 = nullptr;
    QListWidget* List1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command3 = nullptr;
    QPushButton* Command4 = nullptr;
    QPushButton* Command5 = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Text1 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QRadioButton* Option1 = nullptr;
    QRadioButton* Option2 = nullptr;
    QRadioButton* Option3 = nullptr;
    QAction* ImageLoad = nullptr;
    QAction* ImageSave = nullptr;
    QAction* Imageclear = nullptr;
    QAction* ToolsFindPoints = nullptr;
    QAction* ToolsUndo = nullptr;
    QAction* ToolsRedo = nullptr;
    QAction* ToolsLoadPoints = nullptr;
    QAction* ToolsSavePoints = nullptr;
    QAction* ToolsSaveCalibration = nullptr;
    QAction* ToolsOpenFrames = nullptr;
};

} // namespace rowshift
