// The project a directory belongs to, and which of its files decided.
#pragma once

#include <string>

namespace kavel {

// The text of kavel_find_project_json for dir (null or "" meaning "."):
// the JSON object, "null" when no directory up to "/" holds a project file,
// or "" with the last error set when dir cannot be searched. Texts that are
// not UTF-8 carry U+FFFD for each invalid sequence. Throws std::bad_alloc
// when memory runs out.
std::string find_project_json(const char *dir);

}  // namespace kavel
