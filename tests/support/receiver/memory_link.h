// A receiver link whose port is a buffer of bytes: the decoders of the receiver protocols fed
// without a serial port (fuzz targets, benchmarks). What is written is kept. A read past the end
// fails at once.
#pragma once

#include "PVT/PVT_Interface.h"

#include <string>

namespace tessel::test {

class MemoryLink : public PVT_InterfaceSerial {
public:
    explicit MemoryLink(std::string input);

    const std::string &written() const { return written_; }

    HANDLE GetHandle() override;
    bool Write(const std::uint8_t *data, std::uint32_t n) override;

    // A link carries no receiver of its own: nothing is published.
    bool Poll(std::uint32_t) override { return false; }
    bool GetRecord(pvt_rec *out) override;
    void SetSimHeading(float, std::uint8_t) override {}
    void SetSimSpeed(float) override {}
    void SetPosition(utl_pos_rad) override {}
    void SetAltitude(float) override {}
    bool GetAltitude(float *) override { return false; }
    bool GetFix(std::uint16_t *out) override;
    bool GetPosition(utl_pos_rad *) override { return false; }
    bool GetTimeOfWeek(double *) override { return false; }
    bool GetTrack(float *) override { return false; }
    bool GetSpeed(float *) override { return false; }
    bool GetUpVelocity(float *) override { return false; }
    bool GetErrorEstimates(float *, float *, float *) override { return false; }
    bool GetLeapAndWeekDays(std::int32_t *, std::uint32_t *) override { return false; }
    bool GetSatellites(pvt_sat_list *) override { return false; }

protected:
    bool ReadPort(std::uint8_t *buffer, std::uint32_t capacity, std::uint32_t *got) override;

private:
    std::string input_;
    std::size_t at_ = 0;
    std::string written_;
};

// The binary receiver interface fed from a buffer: frames through its poll's receive, dispatch
// and publication, the link counted as up until a read runs past the end (fuzz targets,
// benchmarks). What it writes goes nowhere.
class MemoryReceiver : public PVT_InterfaceWithMorvex {
public:
    explicit MemoryReceiver(std::string input);

    // The link up again, as an identification would leave it.
    void LinkUp() { SetCapabilities(true); }

    HANDLE GetHandle() override;
    std::uint8_t GetLinkStatus(bool probe) override;
    bool Write(const std::uint8_t *data, std::uint32_t n) override;

protected:
    bool ReadPort(std::uint8_t *buffer, std::uint32_t capacity, std::uint32_t *got) override;

private:
    std::string input_;
    std::size_t at_ = 0;
};

} // namespace tessel::test
