#pragma once

#include "model/Calibration.h"

#include <QString>

#include <limits>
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

    // A field's pixel row r as a polynomial along it: `along` (termsX()
    // entries) takes a[j], the shift being sum a[j] P_j(u) - zeroOffset(),
    // u the column mapped by domainX(), the column first held within
    // heldColumns(). Together these let a caller evaluate the row anywhere.
    void alongRow(int pixelRow, std::span<double> along) const;
    int termsX() const;
    const LegendreDomain& domainX() const;
    double zeroOffset() const { return m_calibration.zeroOffset; }
    // The columns beyond which the shift is held (infinite when it is not).
    double heldFrom() const { return m_heldFrom; }
    double heldTo() const { return m_heldTo; }
    // The column of edge 0 and of centre 0, and the step between bins.
    double firstEdge() const { return -0.5; }
    double firstCentre() const { return 0.5 / m_oversample - 0.5; }
    double step() const { return 1.0 / m_oversample; }
    // One edge's (or centre's) shift from the row's `along`, bit for bit
    // what edgeShifts (centreShifts) gives there.
    double edgeShiftAt(std::span<const double> along, int edge) const {
        return sampleAt(along, m_edgeTable, std::size_t(m_bins) + 1, edge);
    }
    double centreShiftAt(std::span<const double> along, int centre) const {
        return sampleAt(along, m_centreTable, std::size_t(m_bins), centre);
    }

private:
    void sample(int pixelRow, const std::vector<double>& table, std::span<double> out) const;
    double sampleAt(std::span<const double> along, const std::vector<double>& table,
                    std::size_t count, int bin) const;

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
    // a[j] of every pixel row, termsX() a row, row 0 first.
    std::vector<double> m_alongRows;
    double m_heldFrom = -std::numeric_limits<double>::infinity();
    double m_heldTo = std::numeric_limits<double>::infinity();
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
