#pragma once

#include "frame/Frame.h"

// Frames whose lines run left to right are corrected as their transpose:
// find, apply and spectrum turn the frame, move rows as always, and turn
// the result back, so that every front end only passes a flag and the
// output keeps the input's orientation.

// The frame with rows and columns exchanged: sample (row r, column c) of the
// result is sample (row c, column r) of `frame`. Transposing twice gives
// the frame back.
Frame transposedFrame(const Frame& frame);
