#include "host/catalogue.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "host/library_json.h"
#include "kavel.h"

namespace kavel::cli {
namespace {

using json = nlohmann::json;

// The string and boolean members of one element; any other value counts as
// neither. Looked up from the back: of a repeated key the last one counts,
// as in a parsed document.
class element_members {
   public:
    void clear() { members_.clear(); }
    void add(std::string key, std::optional<std::string> text, std::optional<bool> flag) {
        members_.push_back({std::move(key), std::move(text), flag});
    }
    const std::string *string_member(std::string_view key) const {
        const member *m = find(key);
        return m && m->text ? &*m->text : nullptr;
    }
    std::string string_or_empty(std::string_view key) const {
        const std::string *text = string_member(key);
        return text ? *text : std::string();
    }
    bool true_member(std::string_view key) const {
        const member *m = find(key);
        return m && m->flag.value_or(false);
    }

   private:
    struct member {
        std::string key;
        std::optional<std::string> text;
        std::optional<bool> flag;
    };
    const member *find(std::string_view key) const {
        for (auto it = members_.rbegin(); it != members_.rend(); ++it)
            if (it->key == key) return &*it;
        return nullptr;
    }
    std::vector<member> members_;
};

// Reads a top-level array as it is parsed, without building the document:
// each object element's direct members go to add; nested values are passed
// over; anything but an array at the top stops the parse.
template <typename Add>
class array_of_objects : public nlohmann::json_sax<json> {
   public:
    explicit array_of_objects(Add &add) : add_(add) {}

    bool null() override { return value({}, {}); }
    bool boolean(bool flag) override { return value({}, flag); }
    bool number_integer(number_integer_t) override { return value({}, {}); }
    bool number_unsigned(number_unsigned_t) override { return value({}, {}); }
    bool number_float(number_float_t, const string_t &) override { return value({}, {}); }
    bool string(string_t &text) override { return value(original_bytes(text), {}); }
    bool binary(binary_t &) override { return value({}, {}); }
    bool key(string_t &name) override {
        if (depth_ == k_member_depth) key_ = std::move(name);
        return true;
    }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override {
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        return open();
    }
    bool end_object() override {
        if (depth_-- == k_member_depth) add_(members_);
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string &,
                     const nlohmann::detail::exception &) override {
        return false;
    }

   private:
    static constexpr int k_member_depth = 2;  // inside an element of the array

    // A value where a member, an element or the whole text stands.
    bool value(std::optional<std::string> text, std::optional<bool> flag) {
        if (depth_ == 0) return false;  // not an array
        if (depth_ == k_member_depth) members_.add(std::move(key_), std::move(text), flag);
        return true;
    }
    bool open() {
        if (depth_ == 0) return false;
        if (depth_ == 1) members_.clear();
        if (depth_ == k_member_depth) members_.add(std::move(key_), {}, {});
        ++depth_;
        return true;
    }

    Add &add_;
    int depth_ = 0;
    std::string key_;
    element_members members_;
};

// Calls add(members) for every object element that has a string "version".
template <typename Add>
bool for_each_version_object(const char *json_text, Add add) {
    auto with_version = [&](const element_members &members) {
        if (members.string_member("version")) add(members);
    };
    array_of_objects<decltype(with_version)> reader(with_version);
    return json::sax_parse(readable_json(json_text ? json_text : ""), &reader);
}

}  // namespace

std::optional<std::vector<release>> parse_releases(const char *json_text) {
    std::vector<release> releases;
    bool ok = for_each_version_object(json_text, [&](const element_members &m) {
        releases.push_back({m.string_or_empty("version"), m.string_or_empty("release_date"),
                            m.true_member("lts"), m.string_or_empty("download_url")});
    });
    if (!ok) return std::nullopt;
    return releases;
}

std::optional<std::vector<installed_version>> parse_installed(const char *json_text) {
    std::vector<installed_version> versions;
    bool ok = for_each_version_object(json_text, [&](const element_members &m) {
        versions.push_back(
            {m.string_or_empty("version"), m.true_member("current"), m.string_or_empty("path")});
    });
    if (!ok) return std::nullopt;
    return versions;
}

std::vector<installed_version> installed_versions() {
    return parse_installed(kavel_list_installed_json()).value_or(std::vector<installed_version>{});
}

}  // namespace kavel::cli
