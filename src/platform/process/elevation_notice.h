#pragma once

// How a raised copy tells the launcher that started it that it runs. The elevation helper
// (pkexec, sudo) may ask a person first and may refuse; it closes inherited descriptors, so
// the launcher hands the raised program a file to remove instead: an empty file in the
// machine root, named in $ZV_ELEVATION_NOTICE. The launch has worked once the file is gone.
namespace platform::process {

inline constexpr char kElevationNoticeVariable[] = "ZV_ELEVATION_NOTICE";

// Called first thing by a program that may be started raised: removes the notice named in
// the environment (only a file of the launcher's own naming in this machine root) and drops
// the variable, so nothing the program starts sees it. Does nothing without the variable.
void AnnounceStart();

}  // namespace platform::process
