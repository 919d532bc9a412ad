#pragma once

// The exit codes of tarvexctl.
namespace CtlExit {

enum Code {
    Ok = 0,
    Failure = 1, // a local file could not be read or written
    UsageError = 2,
    NoProgrammer = 3,
    NoUnit = 4,
    VerificationFailed = 5,
    TransferFailed = 6,
    NetworkFailed = 7,
    NoSuchFirmware = 8, // the unit's catalogue lists no file with the MD5 asked for (or none at all, for --latest)
};

// Longest waits for device work; the jobs report their own failures long before.
constexpr int DeviceDeadlineMs = 10 * 60 * 1000;

} // namespace CtlExit
