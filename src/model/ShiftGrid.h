#pragma once

#include "model/Calibration.h"

#include <QString>

#include <span>
#include <vector>

namespace rowshift {

// A calibration's shifts where the correction of a frame needs them. A row
// calibration has one shift per pixel row. A field calibration's shift
// changes along the row: the grid holds what a row's remap needs, the shift
// at the edges of every output bin (bins of 1/oversample column, so a row of
// `width` pixels has width * oversample bins) and at their centres, computed
// row by row from tables of the Legendre polynomials over the columns, made
// once. Edges and centres are in the calibration's columns (pixel j centred
// on j): bin b of a row covers columns b/K - 0.5 .. (b + 1)/K - 0.5.
//
// A grid is read-only once made, so threads may share one.
class ShiftGrid {
public:
    ShiftGrid(const Calibration& calibration, int width, int oversample = 1);

    bool variesAlongRows() const { return m_field; }
    int height() const { return m_height; }
    int bins() const { return m_bins; }
    int oversample() const { return m_oversample; }

    // Row calibrations: the shift of pixel row r (row 0 at the top).
    double rowShift(int pixelRow) const { return m_rowShifts[std::size_t(pixelRow)]; }
    // Every row's shift, by pixel row (empty for a field).
    const std::vector<double>& rowShifts() const { return m_rowShifts; }

    // The shifts at the bins + 1 edges (out.size()) of pixel row r: constant
    // for a row calibration.
    void edgeShifts(int pixelRow, std::span<double> out) const;
    // The shifts at the bins centres (out.size() = bins()).
    void centreShifts(int pixelRow, std::span<double> out) const;

private:
    void sample(int pixelRow, const std::vector<double>& table, std::span<double> out) const;

    bool m_field = false;
    int m_height = 0;
    int m_bins = 0;
    int m_oversample = 1;
    std::vector<double> m_rowShifts;
    // A field: the calibration, and P_j at every edge and centre of a row
    // (orderX + 1 tables of bins + 1 or bins values, one after another),
    // with the columns held as the calibration holds them.
    Calibration m_calibration;
    std::vector<double> m_edgeTable, m_centreTable;
};

// The most pixels (width times measured rows) a field calibration may cover:
// the reader checks every row of it for folding.
constexpr long long MaxFieldPixels = 1LL << 26;

// Why a field calibration cannot be applied: a row it would fold (a sample
// further left in the output coming from further right in the frame, where
// the shift falls by a column or more per column, ds/dx <= -1), a shift
// that is not a finite number, or too many pixels to check. Checked at
// every column edge of every row of the frame, and at the rows' own
// derivative there. Empty when it can, and always for a row calibration.
QString fieldProblem(const Calibration& calibration);

} // namespace rowshift
