// Inside the services-library stand-in: a folder packed into one gzip-
// compressed tar archive (ustar), as a person would send it to support. Only
// regular files and folders go in; links, FIFOs and devices are left out, and
// no file is opened in a way that could block or follow a link.
// Not exported from libvandrel.so; only files of this folder include it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace platform::vandrel {

// Writes the gzip-compressed archive of `folder` to `fd` (`name` names it in
// an error) as it is packed, so that no more than one packed file is held in
// memory; its entries are named `root` + "/" + the path inside it. Returns
// the names of what was left out, and why: a file larger than
// `max_file_bytes`, a file or a folder inside that cannot be read, a name
// that does not fit. An error only when `folder` itself cannot be read, the
// archive would pass 1 GiB or `fd` cannot be written.
absl::StatusOr<std::vector<std::string>> PackFolder(const std::string& folder, const std::string& root,
                                                    int64_t max_file_bytes, int fd, const std::string& name);

}  // namespace platform::vandrel
