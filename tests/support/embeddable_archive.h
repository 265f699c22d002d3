// The small archive of an embeddable interpreter that host tests install:
// a stand-in python.exe, a path file with site imports off, a module and a
// 300 kB library file, so a download takes more than one read.
#pragma once

#include <string>
#include <vector>

namespace kavel::test {

// The archive's bytes, made once per process: entries carry the time of
// writing, and tests compare the served archive with the kept one.
const std::string &embeddable_archive_bytes();
// The files it unpacks to, relative to the version directory.
const std::vector<std::string> &embeddable_archive_files();

}  // namespace kavel::test
