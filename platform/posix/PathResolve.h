#pragma once
#include <string>

// The path as it is spelled on disk, each missing component matched without
// regard to letter case, as Windows names are. A relative path is resolved
// below base (which is taken as it stands and ends with '/', or is empty for
// the current directory); the result leaves base out. False when some
// component matches nothing.
bool ResolvePathIgnoringCase(const std::string& path, std::string& resolved, const std::string& base = "");
