// Receivers whose protocols this program does not speak yet: no port, no record, no fix.

#include "PVT/PVT_Interface.h"

// Stands in for a receiver with fixed answers and no state, so calls may come in any order:
// setters discard their input, and most getters return false without writing their output.
bool PVT_InterfaceNoLink::Poll(std::uint32_t) {
    return false;
}
std::uint8_t PVT_InterfaceNoLink::GetLinkStatus(bool) {
    return 0;
}
// Succeeds even with no receiver: the caller's record is overwritten with a value-initialised one,
// so `out` must not be null.
bool PVT_InterfaceNoLink::GetRecord(pvt_rec *out) {
    *out = pvt_rec{};
    return true;
}
void PVT_InterfaceNoLink::SetSimHeading(float, std::uint8_t) {}
void PVT_InterfaceNoLink::SetSimSpeed(float) {}
void PVT_InterfaceNoLink::SetPosition(utl_pos_rad) {}
void PVT_InterfaceNoLink::SetAltitude(float) {}
bool PVT_InterfaceNoLink::GetAltitude(float *) {
    return false;
}
// True here means only that `*out` was written; callers must check the value for a usable fix.
bool PVT_InterfaceNoLink::GetFix(std::uint16_t *out) {
    *out = PVT_FIX_UNUSABLE;
    return true;
}
bool PVT_InterfaceNoLink::GetPosition(utl_pos_rad *) {
    return false;
}
bool PVT_InterfaceNoLink::GetTimeOfWeek(double *) {
    return false;
}
bool PVT_InterfaceNoLink::GetTrack(float *) {
    return false;
}
bool PVT_InterfaceNoLink::GetSpeed(float *) {
    return false;
}
bool PVT_InterfaceNoLink::GetUpVelocity(float *) {
    return false;
}
bool PVT_InterfaceNoLink::GetErrorEstimates(float *, float *, float *) {
    return false;
}
bool PVT_InterfaceNoLink::GetLeapAndWeekDays(std::int32_t *, std::uint32_t *) {
    return false;
}
// The list is left untouched, so its old contents mean nothing after false.
bool PVT_InterfaceNoLink::GetSatellites(pvt_sat_list *) {
    return false;
}
