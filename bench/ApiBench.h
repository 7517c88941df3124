// The scenarios measured through the C interface (d to g); see ApiBench.cpp.
#pragma once

#include "ConnectionBench.h"

namespace QuorixSDK::bench {

bool benchCallbackLatency(const BenchOptions& options, const PingPongResult& bare,
                          BenchFigures& figures);
bool benchPollingCpu(const BenchOptions& options, BenchFigures& figures);
bool benchScale(const BenchOptions& options, const PingPongResult& bare, BenchFigures& figures);
bool benchWriteThroughput(const BenchOptions& options, BenchFigures& figures);
bool benchPollCpu(const BenchOptions& options, BenchFigures& figures);
bool benchExitTime(const BenchOptions& options, BenchFigures& figures);

} // namespace QuorixSDK::bench
