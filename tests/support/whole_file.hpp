// A file written whole in one call, for the tools and tests that make files.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace tw {

// Replaces `path` by a file of `data` (see OutputFile); the first failed step's error.
Error writeWholeFile(const std::string& path, std::string_view data);

}  // namespace tw
