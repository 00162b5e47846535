#pragma once

#include "events/EventList.h"
#include "frame/Frame.h"

#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace rowshift {

// Single photons found in a CCD frame read in photon-counting mode: each
// photon leaves a small cloud of charge over a few pixels, and the centre of
// that cloud is its position to a fraction of a pixel.
//
// The bias (after any dark frame is subtracted) is the median of the frame,
// and the noise sigma the spread of its quartiles (1.349 sigma for Gaussian
// noise): a sparse frame is mostly bias, so photons hardly move either. Pixels above the
// threshold that touch (also diagonally) form one cluster; a cluster's
// position is the centre of mass of the signal above the bias over the
// cluster and the pixels around it (the cloud's faint edge lies below the
// threshold, and leaving it out would pull every position towards the
// centre of the brightest pixel).

// How a cluster's centre is estimated.
enum class CentroidEstimator {
    // The centre of mass of the signal over the cluster and its neighbours.
    CentreOfMass,
    // The centre of mass, its fraction of a pixel then mapped through the
    // distribution of those fractions over all the photons of the frame (the
    // "eta" correction): photons land evenly within pixels, so the mapped
    // fractions are made even too. Needs many photons, and photons spread
    // over many pixel phases; with fewer than MinimumEtaPhotons it is the
    // centre of mass.
    EtaCorrected,
};

constexpr int MinimumEtaPhotons = 200;
// The threshold is this many noise sigmas above the bias by default: a
// Gaussian noise passes it once in 3.5 million pixels.
constexpr double DefaultThresholdSigmas = 5;
constexpr int DefaultMaxCluster = 9;
// A cluster brighter than this many times the median photon is two or more
// photons on top of each other (or a cosmic ray); the median is only trusted
// from this many clusters on. Over a series the median is that of every
// cluster of every frame: a sparse frame holds too few to know it.
constexpr double DefaultMaxBrightness = 1.5;
constexpr int MinimumClustersForBrightness = 16;

struct CentroidOptions {
    // ADU above the bias; 5 noise sigmas by default.
    std::optional<double> threshold;
    // More pixels above the threshold than this: a cosmic track or pile-up.
    int maxCluster = DefaultMaxCluster;
    // Clusters brighter than this many times the median cluster are
    // rejected; 0 rejects none for brightness.
    double maxBrightness = DefaultMaxBrightness;
    CentroidEstimator estimator = CentroidEstimator::CentreOfMass;
};

struct CentroidCounts {
    double bias = 0;      // of the frame, after the dark
    double noise = 0;     // sigma, ADU
    double threshold = 0; // above the bias, ADU
    int clusters = 0;     // every cluster found
    int events = 0;       // single photons kept
    int tooLarge = 0;     // rejected for their size
    int tooBright = 0;    // rejected for their brightness
};

struct FrameCentroids {
    std::vector<CentroidEvent> events;
    CentroidCounts counts;
    QString error;             // empty on success: why the frame (or dark) cannot be used
    bool darkMismatch = false; // the error is the dark frame's size against the frame's
    bool ok() const { return error.isEmpty(); }
};

// The photons of one frame, numbered `frameIndex`: every cluster not too
// large, by centre of mass, none yet judged by its brightness. `dark`, when
// given, is subtracted first and must have the frame's size. Positions are
// x = column and y = height from the bottom row (see EventList.h).
FrameCentroids findPhotons(const Frame& frame, const CentroidOptions& options,
                           const Frame* dark = nullptr, int frameIndex = 0);

// Rejects the clusters brighter than `maxBrightness` times the median
// cluster of all of `events` (none for 0, nor for fewer than
// MinimumClustersForBrightness), counting each in the counts of its frame:
// frames[event.frame - firstFrame]. The events of a whole series judged at
// once, so that a frame of a few photons has its merged pairs found too.
void rejectBrightClusters(std::vector<CentroidEvent>& events, double maxBrightness,
                          std::span<CentroidCounts> frames, int firstFrame = 0);

// The photons of a frame taken alone: findPhotons, the bright clusters
// rejected against the frame's own, and the estimator applied.
FrameCentroids centroidFrame(const Frame& frame, const CentroidOptions& options,
                             const Frame* dark = nullptr, int frameIndex = 0);

// The eta correction of EtaCorrected applied to events already found by
// centre of mass (in place): x and y each through the distribution of their
// own fractions. Does nothing for fewer than MinimumEtaPhotons.
void etaCorrect(std::vector<CentroidEvent>& events);

} // namespace rowshift
