// A track log that records or not, behind trk_is_recording while it lives.
#pragma once

namespace tessel::test::standin {

class TrackLog {
public:
    TrackLog();
    ~TrackLog();
    TrackLog(const TrackLog &) = delete;
    TrackLog &operator=(const TrackLog &) = delete;

    void set_recording(bool on);
};

} // namespace tessel::test::standin
