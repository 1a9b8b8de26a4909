// The names of an installation that more than one program relies on: the
// run folder below the root, the controller's PID file in it, the record of
// the runtime that start launched and the hand-over note of a stop or
// restart (both written by the controller under its start lock), and the
// Java server's main class and the marker line it prints once it has
// started.
#pragma once

namespace jov::layout {

inline constexpr const char* kRunFolder = "run";
inline constexpr const char* kPidFileName = "jovsvr.pid";
inline constexpr const char* kRuntimeRecordName = "jovsvr.runtime";
inline constexpr const char* kHandoverName = "jovsvr.handover";
inline constexpr const char* kServerMainClass = "com.norvella.tessaline.jov.server.ServerMain";
inline constexpr const char* kStartMarker = "JOV_SERVER_STARTED";

} // namespace jov::layout
