// Measures how well single photons are found and placed, and how sharp a
// narrow line comes out of their events, and writes the Markdown section
// "Photon events" of docs/accuracy.md (replacing it, or appending it). Run
// it through bench/accuracy/make-event-accuracy.sh.
//
// Synthetic frames (tests/SyntheticPhotonFrames.h) hold photons of known
// position: Gaussian charge clouds on a bias with Gaussian read noise, from
// fixed seeds. The real ADRESS event lists, when present, are fitted and
// compared with the beamline's own curvature coefficients. Exits 1 after
// writing the section when a target was missed or a list was refused.
//
//     rowshift-event-accuracy docs/accuracy.md [REALDATA-FOLDER]

#include "SyntheticPhotonFrames.h"
#include "events/Centroiding.h"
#include "events/EventCurvature.h"
#include "events/EventListFiles.h"
#include "events/EventSpectrum.h"
#include "io/AtomicFile.h"
#include "spectrum/Spectrum.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <hdf5.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace rowshift;

namespace {

const QString SectionStart = QStringLiteral("<!-- photon events: begin -->");
const QString SectionEnd = QStringLiteral("<!-- photon events: end -->");
constexpr int Seeds = 4;

QString fixed(double value, int decimals) {
    return std::isfinite(value) ? QString::number(value, 'f', decimals) : QStringLiteral("–");
}

// ---- found photons ---------------------------------------------------------

struct Matching {
    int truth = 0, found = 0, events = 0;
    double squares = 0; // of x and y errors of the found
};

// Each true photon takes the nearest unclaimed event within half a pixel.
void match(const std::vector<TruePhoton>& truth, const std::vector<CentroidEvent>& events,
           Matching& m) {
    // Events by pixel row, so that each photon looks at a few.
    std::vector<char> claimed(events.size(), 0);
    m.truth += int(truth.size());
    m.events += int(events.size());
    for (const TruePhoton& photon : truth) {
        int best = -1;
        double bestDistance = 0.5;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (claimed[i] || std::abs(events[i].y - photon.y) > 0.5)
                continue;
            const double d = std::hypot(events[i].x - photon.x, events[i].y - photon.y);
            if (d < bestDistance) {
                best = int(i);
                bestDistance = d;
            }
        }
        if (best >= 0) {
            claimed[std::size_t(best)] = 1;
            ++m.found;
            m.squares += bestDistance * bestDistance;
        }
    }
}

struct DetectionCase {
    double sigma;
    double noise;
};

QString detectionSection(QStringList& failures) {
    QString text =
        QStringLiteral(
            "## Single photons found in frames\n\n"
            "Each frame is 512 × 512 pixels (uint16) on a bias of 100 ADU with Gaussian read "
            "noise, "
            "holding 1000 photons of 200 ADU (±5 %) at random places, no two closer than 4 px "
            "(isolated photons); each charge cloud is a Gaussian of standard deviation σ, "
            "integrated over the pixels. `centroid` runs with its defaults (threshold 5 noise "
            "sigmas above the bias, both measured from the frame). A photon is found when an event "
            "lies within 0.5 px of it; events matching no photon are false. The position error is "
            "the RMS of the found events' errors in x and in y (per coordinate). Sums over %1 "
            "frames "
            "with different noise.\n\n"
            "| cloud σ (px) | read noise (ADU) | found | false events | position error, centre of "
            "mass (px) | position error, eta-corrected (px) |\n|---|---|---|---|---|---|\n")
            .arg(Seeds);
    double bestGain = -1, worstGain = 1; // how much eta lowers the error
    bool allMet = true;
    for (const DetectionCase c :
         {DetectionCase{0.3, 2}, DetectionCase{0.3, 4}, DetectionCase{0.4, 3},
          DetectionCase{0.5, 2}, DetectionCase{0.5, 4}}) {
        Matching com, eta;
        for (int seed = 1; seed <= Seeds; ++seed) {
            PhotonFrameRecipe recipe;
            recipe.width = recipe.height = 512;
            recipe.cloudSigma = c.sigma;
            recipe.readNoise = c.noise;
            recipe.seed = std::uint32_t(seed);
            const std::vector<TruePhoton> truth =
                scatteredPhotons(recipe, 1000, 4, std::uint32_t(100 + seed));
            const Frame frame = photonFrame(recipe, truth);
            const FrameCentroids found = centroidFrame(frame, {});
            match(truth, found.events, com);
            std::vector<CentroidEvent> corrected = found.events;
            etaCorrect(corrected);
            match(truth, corrected, eta);
        }
        const double comError = std::sqrt(com.squares / (2 * com.found));
        const double etaError = std::sqrt(eta.squares / (2 * eta.found));
        bestGain = std::max(bestGain, comError - etaError);
        worstGain = std::min(worstGain, comError - etaError);
        allMet = allMet && com.found >= 0.95 * com.truth &&
                 (com.events - com.found) < 0.01 * com.events && comError <= 0.1;
        text +=
            QStringLiteral("| %1 | %2 | %3 % | %4 % | %5 | %6 |\n")
                .arg(fixed(c.sigma, 1), fixed(c.noise, 0), fixed(100.0 * com.found / com.truth, 1),
                     fixed(100.0 * (com.events - com.found) / std::max(com.events, 1), 2),
                     fixed(comError, 3), fixed(etaError, 3));
    }
    text += QStringLiteral("\n%1 Against the centre of mass, the eta correction lowers the "
                           "position error by %2 to %3 px. ")
                .arg(allMet ? QStringLiteral("Every case meets the targets: at least 95 % of "
                                             "the isolated photons found, under 1 % false "
                                             "events, a position error of at most 0.1 px.")
                            : QStringLiteral("Not every case meets the targets (95 % found, "
                                             "under 1 % false, at most 0.1 px)."))
                .arg(fixed(worstGain, 3), fixed(bestGain, 3));
    if (!allMet)
        failures << QStringLiteral("single photons: not every case meets the targets");
    text += bestGain < 0.02
                ? QStringLiteral("That is too little to be worth its assumption (photons spread "
                                 "evenly within pixels, untrue for a line narrower than a pixel "
                                 "that does not bow), so the centre of mass stays the default "
                                 "and eta an option (`--estimator eta`).\n")
                : QStringLiteral("It is offered as `--estimator eta`; it assumes photons spread "
                                 "evenly within pixels.\n");
    return text;
}

// ---- a narrow line ---------------------------------------------------------

constexpr int LineWidth = 256, LineHeight = 256;

double lineCentre(double y) {
    const double t = (2 * y - (LineHeight - 1)) / (LineHeight - 1);
    return 120.3 + 6 * t * t + 3 * t;
}

Calibration trueCalibration() {
    // The deviation lineCentre(y) itself, as a monomial in y.
    const double a = 2.0 / (LineHeight - 1), b = -1.0; // t = a y + b
    Calibration calibration;
    calibration.width = LineWidth;
    calibration.height = LineHeight;
    calibration.deviation.basis = PolynomialBasis::Monomial;
    calibration.deviation.arithmetic = PolynomialArithmetic::Double;
    calibration.deviation.coefficients = {120.3 + 6 * b * b + 3 * b, 12 * a * b + 3 * a, 6 * a * a};
    calibration.zeroOffset = zeroOffsetFor(calibration.deviation, ZeroRule::Minimum, LineHeight);
    return calibration;
}

QString lineSection(QStringList& failures) {
    constexpr int Frames = 60, PhotonsPerFrame = 120;
    constexpr double LineSigma = 0.1;
    const Calibration calibration = trueCalibration();
    SpectrumOptions wholeOptions, linearOptions, linearFine;
    wholeOptions.shift.kind = ShiftKind::Whole;
    linearOptions.shift.kind = ShiftKind::Linear;
    linearFine.shift.kind = ShiftKind::Linear;
    linearFine.oversample = 4;
    SpectrumBuilder whole(calibration, wholeOptions), linear(calibration, linearOptions),
        fine(calibration, linearFine);
    EventList events;
    int truePhotons = 0;
    PhotonFrameRecipe recipe;
    recipe.width = LineWidth;
    recipe.height = LineHeight;
    recipe.cloudSigma = 0.4;
    recipe.readNoise = 3;
    for (int f = 0; f < Frames; ++f) {
        recipe.seed = std::uint32_t(1000 + f);
        const std::vector<TruePhoton> photons =
            linePhotons(recipe, PhotonsPerFrame, lineCentre, LineSigma, 3, std::uint32_t(f + 1));
        truePhotons += int(photons.size());
        const Frame frame = photonFrame(recipe, photons);
        whole.add(frame);
        linear.add(frame);
        fine.add(frame);
        for (const CentroidEvent& event : centroidFrame(frame, {}).events) {
            events.x.push_back(event.x);
            events.y.push_back(event.y);
        }
    }
    const std::vector<EventList> lists{events};
    EventSpectrumOptions one, quarter;
    quarter.oversample = 4;
    const double eventsWhole = eventSpectrum(lists, calibration, one).spectrum.fwhm;
    const double eventsQuarter = eventSpectrum(lists, calibration, quarter).spectrum.fwhm;
    EventFindOptions findOptions;
    findOptions.width = LineWidth;
    findOptions.height = LineHeight;
    const FindResult found = findCurvatureFromEvents(events, findOptions);
    const double foundQuarter =
        found.ok() ? eventSpectrum(lists, found.calibration, quarter).spectrum.fwhm : NAN;
    double curveError = 0;
    if (found.ok()) {
        const double offset = found.calibration.shiftAt(0) - (lineCentre(0) - lineCentre(0));
        for (int y = 0; y < LineHeight; ++y) {
            const double e =
                (found.calibration.shiftAt(y) - offset) - (lineCentre(y) - lineCentre(0));
            curveError = std::max(curveError, std::abs(e));
        }
    }
    const double framesBest =
        std::min({whole.finish().fwhm, linear.finish().fwhm, fine.finish().fwhm});
    if (!found.ok())
        failures
            << QStringLiteral("narrow line: find --events refused the events: %1").arg(found.error);
    if (!(framesBest / eventsQuarter >= 2))
        failures << QStringLiteral("narrow line: the events' line is %1 times as sharp as the "
                                   "summed frames', short of 2")
                        .arg(fixed(framesBest / eventsQuarter, 2));
    return QStringLiteral(
               "## A narrow line: events against summed frames\n\n"
               "%1 frames of 256 × 256 pixels (cloud σ 0.4 px, read noise 3 ADU, bias 100) each "
               "hold %2 photons on a line %3 px wide (σ) that bows by 9 px over the height "
               "(x = 120.3 + 3 t + 6 t², t from −1 at the bottom row to 1 at the top), %4 "
               "photons in all. The same frames are summed into a spectrum by `spectrum` with "
               "the true calibration, and centroided into %5 events whose spectrum "
               "`spectrum --events` makes with the same calibration (and with the one "
               "`find --events` fits to the events themselves). FWHM in columns.\n\n"
               "| spectrum | FWHM (px) |\n|---|---|\n"
               "| summed frames, whole-pixel shifts | %6 |\n"
               "| summed frames, linear shifts | %7 |\n"
               "| summed frames, linear shifts, 1/4-pixel bins | %8 |\n"
               "| events, whole-pixel bins | %9 |\n"
               "| events, 1/4-pixel bins | %10 |\n"
               "| events, 1/4-pixel bins, curvature found from the events (order %11) | %12 |\n\n"
               "The events' line at 1/4-pixel bins is %13 times as sharp as the sharpest of the "
               "summed frames' (target: at least 2). The curvature `find --events` found departs "
               "from the true one by at most %14 px over the height.\n")
        .arg(Frames)
        .arg(PhotonsPerFrame)
        .arg(fixed(LineSigma, 1))
        .arg(truePhotons)
        .arg(events.size())
        .arg(fixed(whole.finish().fwhm, 3), fixed(linear.finish().fwhm, 3),
             fixed(fine.finish().fwhm, 3), fixed(eventsWhole, 3), fixed(eventsQuarter, 3))
        .arg(found.ok() ? QString::number(found.report.order) : QStringLiteral("–"))
        .arg(fixed(foundQuarter, 3), fixed(framesBest / eventsQuarter, 2), fixed(curveError, 3));
}

// ---- the real ADRESS lists ---------------------------------------------------

double firstValue(const QString& file, const char* path) {
    double value = NAN;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t opened = H5Fopen(QFile::encodeName(file).constData(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (opened < 0)
        return value;
    const hid_t dataset = H5Dopen2(opened, path, H5P_DEFAULT);
    if (dataset >= 0) {
        const hid_t space = H5Dget_space(dataset);
        std::vector<double> values(
            std::size_t(std::max<hssize_t>(H5Sget_simple_extent_npoints(space), 1)));
        if (H5Dread(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0)
            value = values.front();
        H5Sclose(space);
        H5Dclose(dataset);
    }
    H5Fclose(opened);
    return value;
}

// How far the beamline's curve cf1 y + cf2 y^2 strays over the detector's
// rows from the straight line through its ends: what a straight curve (a
// tilt alone) cannot follow.
double beamlineBow(double cf2) {
    const double half = (1632 - 1) / 2.0;
    return std::abs(cf2) * half * half;
}

// How far a found curve may lie from the beamline's (both relative to the
// middle row): within half the line's width, else a row lies beside the
// line's half maximum rather than in it; a straight curve, where
// cross-validation finds the photons too few for a bow, by the bow more.
double allowedDeparture(double lineFwhm, int order, double cf2) {
    return lineFwhm / 2 + (order < 2 ? beamlineBow(cf2) : 0.0);
}

Calibration beamlineCalibration(double cf1, double cf2) {
    Calibration calibration;
    calibration.width = 800;
    calibration.height = 1632;
    calibration.deviation.basis = PolynomialBasis::Monomial;
    calibration.deviation.arithmetic = PolynomialArithmetic::Double;
    calibration.deviation.coefficients = {0, cf1, cf2};
    calibration.zeroOffset = zeroOffsetFor(calibration.deviation, ZeroRule::Minimum, 1632);
    return calibration;
}

QString realSection(const QString& folder, QStringList& failures) {
    const QStringList names{QStringLiteral("Co_0609_d1.h5"), QStringLiteral("Co_0610_d1.h5"),
                            QStringLiteral("Co_0611_d1.h5")};
    QString rows;
    std::vector<EventList> lists;
    Calibration first;
    for (const QString& name : names) {
        const QString file = QDir(folder).filePath(QStringLiteral("raw/") + name);
        if (!QFileInfo::exists(file))
            continue;
        EventListRead read = readEventList(file + QStringLiteral(":/entry/analysis/events"));
        if (!read.ok()) {
            failures << read.error;
            continue;
        }
        read.events.transpose();
        const double cf1 = firstValue(file, "/entry/instrument/NDAttributes/CurvatureCF1");
        const double cf2 = firstValue(file, "/entry/instrument/NDAttributes/CurvatureCF2");
        if (!std::isfinite(cf1) || !std::isfinite(cf2))
            failures << QStringLiteral("%1: no CurvatureCF1 and CF2 to compare with").arg(name);
        EventFindOptions options;
        options.width = 800;
        options.height = 1632;
        const FindResult found = findCurvatureFromEvents(read.events, options);
        lists.push_back(read.events);
        const std::vector<EventList> one{read.events};
        const Calibration beamline = beamlineCalibration(cf1, cf2);
        EventSpectrumOptions wholeBins, quarterBins;
        quarterBins.oversample = 4;
        const double beamWhole = eventSpectrum(one, beamline, wholeBins).spectrum.fwhm;
        const double beamQuarter = eventSpectrum(one, beamline, quarterBins).spectrum.fwhm;
        if (!found.ok()) {
            failures << QStringLiteral("%1: find --events refused it: %2").arg(name, found.error);
            rows += QStringLiteral("| %1 | %2 | no line found: %3 | | | | | %4 / %5 |\n")
                        .arg(name)
                        .arg(read.events.size())
                        .arg(found.error, fixed(beamWhole, 2), fixed(beamQuarter, 2));
            continue;
        }
        if (lists.size() == 1)
            first = found.calibration;
        double worst = 0;
        const Calibration& c = found.calibration;
        for (int y = 0; y < 1632; ++y) {
            const double ours = c.shiftAt(y) - c.shiftAt(816);
            const double theirs = cf1 * y + cf2 * y * y - (cf1 * 816 + cf2 * 816.0 * 816.0);
            worst = std::max(worst, std::abs(ours - theirs));
        }
        const double allowed = allowedDeparture(beamWhole, found.report.order, cf2);
        const bool within = worst <= allowed;
        if (!within)
            failures << QStringLiteral("%1: the found curve departs %2 px from the beamline's, "
                                       "more than the %3 px allowed")
                            .arg(name, fixed(worst, 2), fixed(allowed, 2));
        rows += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 / %8 | %9 / %10 |\n")
                    .arg(name)
                    .arg(read.events.size())
                    .arg(found.report.order)
                    .arg(fixed(c.shiftAt(1631) - c.shiftAt(0), 2))
                    .arg(fixed(worst, 2))
                    .arg(fixed(allowed, 2) + (within ? QString() : QStringLiteral(" **exceeded**")))
                    .arg(fixed(eventSpectrum(one, c, wholeBins).spectrum.fwhm, 2),
                         fixed(eventSpectrum(one, c, quarterBins).spectrum.fwhm, 2),
                         fixed(beamWhole, 2), fixed(beamQuarter, 2));
    }
    if (lists.empty())
        return QStringLiteral("## The real ADRESS event lists\n\nThe real data were not found "
                              "beside the checkout when this page was made.\n");
    EventSpectrumOptions aligned;
    aligned.align = true;
    aligned.oversample = 4;
    const EventSpectrumResult all = eventSpectrum(lists, first, aligned);
    EventSpectrumOptions alignedWhole = aligned;
    alignedWhole.oversample = 1;
    const EventSpectrumResult allWhole = eventSpectrum(lists, first, alignedWhole);
    return QStringLiteral(
               "## The real ADRESS event lists\n\n"
               "The three Co L3 RIXS repeats of the SLS ADRESS beamline "
               "(`raw/Co_06{09,10,11}_d1.h5`, `entry/analysis/events`, transposed: their "
               "dispersion runs along the file's x, 800 × 1632 pixels). `find --events` fits each "
               "list's photons; the beamline's curvature is `CurvatureCF1`, `CurvatureCF2` from "
               "the same file (line position c + CF1·y + CF2·y² in our y). **Departs** is the "
               "largest difference between the two curves over the detector's 1632 rows, both "
               "taken relative to the middle row; **tilt** is the found shift from the bottom "
               "row to the top. **Allowed** is half the line's width (its FWHM at whole-pixel "
               "bins with the beamline's curve): a row placed further off lies beside the "
               "line's half maximum rather than in it. Where cross-validation keeps only a "
               "tilt (order 1), the photons being too few for a bow, the beamline's bow "
               "(how far its curve strays from the straight line through its ends) is allowed "
               "on top: a straight curve cannot follow it. FWHM of the line (columns) at whole-pixel and 1/4-pixel "
               "bins, with our curvature and with the beamline's.\n\n"
               "| list | photons | order (CV) | tilt (px) | departs from the beamline's (px) | "
               "allowed (px) | FWHM ours: whole / 1/4 | FWHM beamline's: whole / 1/4 |\n"
               "|---|---|---|---|---|---|---|---|\n%1\n"
               "The lists aligned on the first (`spectrum --events --align`, with the first "
               "list's curvature): FWHM %2 columns at whole-pixel bins, %3 at 1/4-pixel bins, "
               "from %4 photons.\n")
        .arg(rows, fixed(allWhole.spectrum.fwhm, 2), fixed(all.spectrum.fwhm, 2))
        .arg(all.spectrum.totalCounts);
}

// The section replaces the one already in the file, or goes at its end.
QString withSection(const QString& page, const QString& section) {
    const qsizetype start = page.indexOf(SectionStart);
    const qsizetype end = page.indexOf(SectionEnd);
    const QString block =
        SectionStart + QLatin1Char('\n') + section + SectionEnd + QLatin1Char('\n');
    if (start >= 0 && end > start)
        return page.left(start) + block + page.mid(end + SectionEnd.size() + 1);
    return page + (page.endsWith(QLatin1String("\n\n")) ? QString() : QStringLiteral("\n")) + block;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: rowshift-event-accuracy docs/accuracy.md [REALDATA]\n");
        return 2;
    }
    const QString target = QString::fromLocal8Bit(argv[1]);
    const QString realData = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QFile file(target);
    QString page;
    if (file.open(QIODevice::ReadOnly))
        page = QString::fromUtf8(file.readAll());
    file.close();
    // Failed checks are written into the page as measured; the run then fails.
    QStringList failures;
    const QString section =
        QStringLiteral("# Photon events\n\n<!-- Written by bench/accuracy/make-event-accuracy.sh "
                       "(tools/event-accuracy); do not edit by hand. -->\n\n") +
        detectionSection(failures) + QLatin1Char('\n') + lineSection(failures) + QLatin1Char('\n') +
        realSection(realData, failures);
    if (const QString problem = writeFileAtomically(target, withSection(page, section).toUtf8());
        !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    for (const QString& failure : failures)
        std::fprintf(stderr, "check failed: %s\n", qPrintable(failure));
    return failures.isEmpty() ? 0 : 1;
}
