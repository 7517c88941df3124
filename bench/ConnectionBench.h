// The benchmark scenarios, their options and the figures the goals are
// judged on.  Each scenario prints its own lines; run from bench main.
#pragma once

#include "BenchSupport.h"

#include <chrono>
#include <string>
#include <vector>

namespace QuorixSDK::bench {

struct BenchOptions
{
    double connectionSeconds = 10.0; ///< a: measuring window
    double idleSeconds = 10.0;       ///< c: measuring window
    int opens = 5;                   ///< b: opens per transport
    size_t baselineExchanges = 400;  ///< the bare ping-pong
    std::chrono::microseconds baselineInterval{5000};
    double pollSeconds = 30.0;  ///< e: one polling connection
    double scaleSeconds = 10.0; ///< f: each scale step
    std::vector<size_t> scaleCounts{1, 8, 32};
    double writeSeconds = 5.0;      ///< g
    double pollCpuSeconds = 10.0;   ///< h: each step (1, then pollCpuConnections)
    size_t pollCpuConnections = 32; ///< h
    size_t exitConnections = 3;     ///< i
    std::string scratchDir = "/tmp";
};

/// What the goals are judged on (negative: not measured).
struct BenchFigures
{
    double connectionCpuPercent = -1;
    double parseP99Us = -1;
    double serialOpenOverMs = -1;
    double usbOpenOverMs = -1;
    double idleEventCpuPercent = -1;
    double callbackP99Us = -1;
    double pollingCpuPercent = -1;
    double idleLibraryCpuPercent = -1;
    double scaleCpuPercent = -1;
    size_t scaleConnections = 0;
    double scaleP99Us = -1;
    double writesPerSecond = -1;
    double writeBoundPerSecond = -1;
    double pollCpuOneUs = -1; ///< h: library CPU per poll, one connection
    double pollCpuOneBareUs = -1;
    double pollCpuManyUs = -1; ///< h: the same with pollCpuConnections
    double pollCpuManyBareUs = -1;
    double exitMs = -1; ///< i
    double oneCloseMs = -1;
    size_t exitConnections = 0;
};

PingPongResult measureBaseline(const BenchOptions& options);
bool benchConnectionThreads(const BenchOptions& options, const PingPongResult& bare,
                            BenchFigures& figures);
bool benchOpenTime(const BenchOptions& options, BenchFigures& figures);
bool benchIdleEventThread(const BenchOptions& options, BenchFigures& figures);

} // namespace QuorixSDK::bench
