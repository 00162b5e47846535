#pragma once

#include <pybind11/pybind11.h>

namespace rowshift {

// Each part of the module adds its classes and functions here; Module.cpp
// calls them in the order help(rowshift) lists them.
void bindCalibration(pybind11::module_& module);
void bindApply(pybind11::module_& module);
void bindFind(pybind11::module_& module);
// rowshift.DetectorMask, before find and spectrum, which take it.
void bindDetectorMask(pybind11::module_& module);
void bindSpectrum(pybind11::module_& module);
void bindNexus(pybind11::module_& module);
// rowshift.FrameFiles, before the functions that take it.
void bindFrameFiles(pybind11::module_& module);
// After find and spectrum: it adds their overloads for event arrays.
void bindEvents(pybind11::module_& module);

} // namespace rowshift
