/*
 * Precomputes the shifts that a frame's row remap needs, for one calibration and width. A row
 * calibration keeps one shift per pixel row. A field calibration builds tables of Legendre values
 * at every bin edge and bin centre once, and also each pixel row's coefficients along the row, so
 * a row's shifts cost one multiply-add per term and bin. Under Hold extrapolation, columns and
 * heights are clamped to the measured ranges before evaluation. fieldProblem builds a grid to
 * check a field for non-finite shifts and folds before it is applied.
 */
#include "model/ShiftGrid.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace rowshift {

namespace {

// The column of edge (or centre) b of a grid of K bins per column, held at
// the measured columns when the calibration holds them.
double heldColumn(const Calibration& calibration, double column) {
    // Clamps only when Hold is set and measured columns exist; otherwise the polynomial is
    // evaluated wherever the column lies.
    if (calibration.extrapolation == Extrapolation::Hold && calibration.measuredColumns)
        return std::clamp(column, calibration.measuredColumns->from,
                          calibration.measuredColumns->to);
    return column;
}

// y is a calibration height, counted from the bottom, clamped to the measured rows under Hold.
double heldHeight(const Calibration& calibration, double y) {
    if (calibration.extrapolation == Extrapolation::Hold && calibration.measuredRows)
        return std::clamp(y, double(calibration.measuredRows->from),
                          double(calibration.measuredRows->to));
    return y;
}

// P_j of every column, for j = 0..orderX: terms tables one after another.
std::vector<double> basisTable(const Calibration& calibration, int count, double first,
                               double step) {
    // Term j of bin b is stored at j * count + b, so one term's values over all bins are
    // contiguous; with 3 terms and count 5, term 1 of bin 2 is at 7.
    const LegendreSurface& field = *calibration.field;
    const std::size_t terms = std::size_t(field.termsX());
    std::vector<double> table(terms * std::size_t(count));
    std::vector<double> values(terms);
    for (int b = 0; b < count; ++b) {
        legendreValues(field.domainX.map(heldColumn(calibration, first + b * step)), values);
        for (std::size_t j = 0; j < terms; ++j)
            table[j * std::size_t(count) + std::size_t(b)] = values[j];
    }
    return table;
}

} // namespace

// An oversample below 1 counts as 1 and a negative width as 0; width 100 at oversample 4 gives 400
// bins and 401 edges.
ShiftGrid::ShiftGrid(const Calibration& calibration, int width, int oversample)
    : m_field(calibration.variesAlongRows()), m_height(calibration.height),
      m_bins(std::max(width, 0) * std::max(oversample, 1)), m_oversample(std::max(oversample, 1)) {
    // For a row calibration only m_rowShifts is filled; the tables and cached rows stay empty.
    if (!m_field) {
        m_rowShifts = calibration.shiftsByPixelRow(calibration.height);
        return;
    }
    m_calibration = calibration;
    // Without Hold and measured columns, heldFrom and heldTo stay infinite.
    if (calibration.extrapolation == Extrapolation::Hold && calibration.measuredColumns) {
        m_heldFrom = calibration.measuredColumns->from;
        m_heldTo = calibration.measuredColumns->to;
    }
    const double k = m_oversample;
    // Edges start at column -0.5 and step 1/K; for K = 2 they are -0.5, 0, 0.5, ..., and centres
    // start at 0.5/2 - 0.5 = -0.25.
    m_edgeTable = basisTable(calibration, m_bins + 1, -0.5, 1 / k);
    m_centreTable = basisTable(calibration, m_bins, 0.5 / k - 0.5, 1 / k);
    // Every row's terms along it, once: each row's sums start from them.
    const std::size_t terms = std::size_t(calibration.field->termsX());
    m_alongRows.resize(terms * std::size_t(std::max(m_height, 0)));
    // Pixel row r, counted from the top, is height m_height - 1 - r: for height 512, row 0 is y =
    // 511.
    for (int r = 0; r < m_height; ++r)
        calibration.field->alongX(heldHeight(calibration, m_height - 1 - r),
                                  std::span(m_alongRows).subspan(std::size_t(r) * terms, terms));
}

void ShiftGrid::alongRow(int pixelRow, std::span<double> along) const {
    // Rows outside the grid are evaluated on the spot with the same height mapping and clamp; rows
    // inside are copied from the cache. along must hold termsX() entries.
    if (pixelRow < 0 || pixelRow >= m_height) {
        m_calibration.field->alongX(heldHeight(m_calibration, m_height - 1 - pixelRow), along);
        return;
    }
    const std::size_t terms = along.size();
    std::copy_n(m_alongRows.begin() + std::ptrdiff_t(std::size_t(pixelRow) * terms), terms,
                along.begin());
}

int ShiftGrid::termsX() const {
    // A row calibration reports one term.
    return m_field ? m_calibration.field->termsX() : 1;
}

const LegendreDomain& ShiftGrid::domainX() const {
    return m_calibration.field->domainX;
}

double ShiftGrid::sampleAt(std::span<const double> along, const std::vector<double>& table,
                           std::size_t count, int bin) const {
    // The same additions in the same order as sample() makes them.
    double sum = -m_calibration.zeroOffset;
    // Starts from -zeroOffset and adds the terms in ascending j, exactly as sample() does, which
    // keeps edgeShiftAt bit-identical to edgeShifts.
    for (std::size_t j = 0; j < along.size(); ++j)
        sum += along[j] * table[j * count + std::size_t(bin)];
    return sum;
}

void ShiftGrid::sample(int pixelRow, const std::vector<double>& table,
                       std::span<double> out) const {
    const LegendreSurface& field = *m_calibration.field;
    // Room for MaxOrder + 1 terms; only the first termsX() are used.
    std::array<double, LegendreSurface::MaxOrder + 1> along{};
    const std::span<double> a(along.data(), std::size_t(field.termsX()));
    alongRow(pixelRow, a);
    const std::size_t n = out.size();
    const double offset = m_calibration.zeroOffset;
    // The table is addressed as j * n, so out.size() must equal the table's bin count; the loop
    // over j is outer so that each term's values are read in sequence.
    std::fill(out.begin(), out.end(), -offset);
    for (std::size_t j = 0; j < a.size(); ++j) {
        const double* terms = table.data() + j * n;
        const double c = a[j];
        for (std::size_t b = 0; b < n; ++b)
            out[b] += c * terms[b];
    }
}

void ShiftGrid::edgeShifts(int pixelRow, std::span<double> out) const {
    if (!m_field) {
        // Every edge of a row gets the row's single shift; pixelRow indexes the vector without a
        // bounds check.
        std::fill(out.begin(), out.end(), m_rowShifts[std::size_t(pixelRow)]);
        return;
    }
    // out needs at least bins + 1 entries; any beyond are left untouched.
    sample(pixelRow, m_edgeTable, out.first(std::size_t(m_bins) + 1));
}

void ShiftGrid::centreShifts(int pixelRow, std::span<double> out) const {
    if (!m_field) {
        std::fill(out.begin(), out.end(), m_rowShifts[std::size_t(pixelRow)]);
        return;
    }
    sample(pixelRow, m_centreTable, out.first(std::size_t(m_bins)));
}

QString fieldProblem(const Calibration& calibration) {
    if (!calibration.field)
        return {};
    const int width = calibration.width;
    // Under Hold, rows beyond the measured ones repeat the boundary rows, so checking the measured
    // rows covers them.
    const HeightRange rows =
        calibration.extrapolation == Extrapolation::Hold && calibration.measuredRows
            ? *calibration.measuredRows
            : HeightRange{0, calibration.height - 1};
    // The product is computed in long long so it cannot overflow int; 4096 columns by 16384 rows
    // is exactly 2^26 and passes, one more row fails.
    if ((long long)width * (rows.to - rows.from + 1) > MaxFieldPixels)
        return QStringLiteral("the field covers %1 x %2 pixels, more than the %3 a field "
                              "calibration may cover.")
            .arg(width)
            .arg(rows.to - rows.from + 1)
            .arg(MaxFieldPixels);
    const LegendreSurface& field = *calibration.field;
    // Oversample 1: edges at columns -0.5, 0.5, ..., width - 0.5.
    const ShiftGrid grid(calibration, width);
    // The derivative of the shift at every edge: P_j'(u) du/dx, 0 where the
    // columns are held.
    const std::size_t terms = std::size_t(field.termsX());
    const std::size_t edges = std::size_t(width) + 1;
    std::vector<double> slopeTable(terms * edges, 0.0), slopes(terms);
    // Chain-rule factor taken as du/dx: a domain of width 1000 gives 0.002.
    const double scale = 2 / (field.domainX.high - field.domainX.low);
    for (std::size_t e = 0; e < edges; ++e) {
        const double x = double(e) - 0.5;
        // Where the column is clamped the shift is constant, so its slope stays 0.
        if (heldColumn(calibration, x) != x)
            continue;
        legendreSlopes(field.domainX.map(x), slopes);
        for (std::size_t j = 0; j < terms; ++j)
            slopeTable[j * edges + e] = slopes[j] * scale;
    }
    std::vector<double> shifts(edges);
    std::array<double, LegendreSurface::MaxOrder + 1> along{};
    const std::span<double> a(along.data(), terms);
    for (int y = rows.from; y <= rows.to; ++y) {
        const int pixelRow = calibration.height - 1 - y;
        grid.edgeShifts(pixelRow, shifts);
        field.alongX(heldHeight(calibration, y), a);
        for (std::size_t e = 0; e < edges; ++e) {
            if (!std::isfinite(shifts[e]))
                return QStringLiteral("the shift at column %1, y = %2 is not a finite number.")
                    .arg(double(e) - 0.5)
                    .arg(y);
            double slope = 0;
            for (std::size_t j = 0; j < terms; ++j)
                slope += a[j] * slopeTable[j * edges + e];
            // A fold is either a slope of -1 or less at the edge, or an edge that moves back past
            // its left neighbour: shifts 0.3 then -0.8 give 1 - 1.1 = -0.1. The tests are negated
            // so that a NaN slope counts as a fold.
            const bool folds = !(slope > -1) || (e > 0 && !(1 + shifts[e] - shifts[e - 1] > 0));
            if (folds)
                return QStringLiteral("the correction would fold row y = %1 near column %2: its "
                                      "shift falls by a column or more per column there "
                                      "(ds/dx = %3), so samples would change places.")
                    .arg(y)
                    .arg(double(e) - 0.5)
                    .arg(slope, 0, 'g', 3);
        }
    }
    // Empty means the field can be applied.
    return {};
}

} // namespace rowshift
