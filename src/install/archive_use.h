// An install's hold on the archive it checks and unpacks, and on the bundle
// and digest record beside it, so that no clean removes them meanwhile (see
// core/file_use.h). What is there is held at once; a file that a download
// puts in place is held from its rename on.
#pragma once

#include <string>

#include "core/file_use.h"
#include "install/archive_digest.h"

namespace kavel {

class archive_in_use {
   public:
    explicit archive_in_use(const char *archive_path)
        : archive_(archive_path),
          bundle_(std::string(archive_path) + k_bundle_suffix),
          record_(std::string(archive_path) + k_digest_record_suffix) {}

   private:
    file_use archive_;
    file_use bundle_;
    file_use record_;
};

}  // namespace kavel
