// The emulated REST entry's way from a request target text to a URI.
#pragma once

#include <string>

#include "http/uri.h"

namespace SchedulerVer3 {
namespace Rest {

// Fills the URI's scheme, host, port, path text and raw query from the target text: a scheme
// only before a "://" that follows the first ':', the path text from the authority's first '/'
// up to the first '?', the raw query after that '?'. Everything else stays as it was (empty for a
// new URI). A '/' that lies only behind the '?' gives an empty path text.
void SplitRequestTarget(const std::string& target, ::Http::Uri& uri);

}  // namespace Rest
}  // namespace SchedulerVer3
