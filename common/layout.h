// The names of an installation that more than one program relies on: the
// run folder below the root, the controller's PID file in it, and the Java
// server's main class and the marker line it prints once it has started.
#pragma once

namespace jov::layout {

inline constexpr const char* kRunFolder = "run";
inline constexpr const char* kPidFileName = "jovsvr.pid";
inline constexpr const char* kServerMainClass = "com.norvella.tessaline.jov.server.ServerMain";
inline constexpr const char* kStartMarker = "JOV_SERVER_STARTED";

} // namespace jov::layout
