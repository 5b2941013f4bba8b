// Drives along connected real ways of an extract (as the reference reading gives them): one fix a
// second at the way's class speed, each with its ground truth (the way, the true point and heading)
// and the receiver's position, off the truth by a bias drifting as a first-order Gauss-Markov
// process (60 s) plus white noise, as a receiver's errors are. Seeded: a seed drives one trace.
#pragma once

#include "support/osmref/osmref.h"

#include <cstdint>
#include <vector>

namespace tessel::test::trace {

struct Fix {
    std::int64_t way = 0; // the way driven
    const osmref::Road *road = nullptr;
    osmref::Pos truth;  // where the vehicle is
    double heading = 0; // its true heading, degrees clockwise from north
    double speed = 0;   // m/s
    osmref::Pos pos;    // what the receiver says
    double track = 0;   // the receiver's course, degrees (the true heading)
};

struct Options {
    double noise = 5;       // metres: the bias's standard deviation; the white noise is 0.4 of it
    unsigned seconds = 600; // fixes
    unsigned seed = 1;
    // Only ways wholly inside this box (degrees) are driven: the maps' cover.
    double south = -90, west = -180, north = 90, east = 180;
};

// The drive: from a seeded way of class 2 or better, on along a way met at each way's end (another
// way through its last node, taken away from that node; a dead end turns back).
std::vector<Fix> drive(const osmref::Extract &ex, const Options &o);

// Where a position lies against a way: the flat distance in metres to the nearest point of its
// polyline, and the heading of that step in the order of its points (degrees from north).
struct Foot {
    double metres;
    double heading;
};
Foot foot_on(const osmref::Road &r, const osmref::Pos &p);

} // namespace tessel::test::trace
