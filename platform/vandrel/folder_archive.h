// Inside the services-library stand-in: a folder packed into one gzip-
// compressed tar archive (ustar), as a person would send it to support. Only
// regular files and folders go in; links, FIFOs and devices are left out, and
// no file is opened in a way that could block or follow a link.
// Not exported from libvandrel.so; only files of this folder include it.
#pragma once

#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace platform::vandrel {

struct FolderArchive {
  std::string data;                // the .tar.gz
  std::vector<std::string> left_out;  // names of files that could not be packed, and why
};

// The archive of `folder`, its entries named `root` + "/" + the path inside it.
// A file larger than `max_file_bytes` is left out (and named in left_out).
absl::StatusOr<FolderArchive> PackFolder(const std::string& folder, const std::string& root,
                                         int64_t max_file_bytes);

}  // namespace platform::vandrel
