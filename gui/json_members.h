// Members of the library's JSON texts, read leniently: a member that is
// missing or of another type reads as empty.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <string>

namespace kavel::gui {

inline QString string_member(const nlohmann::json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

}  // namespace kavel::gui
