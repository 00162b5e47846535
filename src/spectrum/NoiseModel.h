#pragma once

namespace rowshift {

// How much a pixel's counts scatter: `gain` counts per detected photon
// (1 for photon-counting data, where counts are photons) and a read noise
// of `readNoise` counts per read. A pixel whose signal is s counts holds
// s / gain photons, so its variance is gain * s + readNoise^2.
struct NoiseModel {
    double gain = 1;
    double readNoise = 0;
};

// The variance of a pixel of `signal` counts above its background (the
// Poisson part of a negative signal is taken as none).
inline double pixelVariance(double signal, const NoiseModel& noise) {
    return noise.gain * (signal > 0 ? signal : 0.0) + noise.readNoise * noise.readNoise;
}

} // namespace rowshift
