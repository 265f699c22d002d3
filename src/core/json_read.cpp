#include "core/json_read.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kavel {

namespace {

constexpr std::string_view k_utf8_bom = "\xEF\xBB\xBF";

// nlohmann's SAX events turned into a tree in which an object's first
// occurrence of a key wins. In streaming mode the root array's elements are
// handed over one by one instead of being kept.
class first_key_builder {
   public:
    using each_element = std::function<void(const json &)>;

    explicit first_key_builder(const each_element *each,
                               std::span<const std::string_view> members = {})
        : each_(each), members_(members) {}

    json &root() { return root_; }
    bool root_is_array() const { return root_is_array_; }

    bool null() { return scalar(json(nullptr)); }
    bool boolean(bool value) { return scalar(json(value)); }
    bool number_integer(json::number_integer_t value) { return scalar(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(json(value)); }
    bool number_float(json::number_float_t value, const std::string &) {
        return scalar(json(value));
    }
    bool string(std::string &value) { return scalar(json(std::move(value))); }
    bool binary(json::binary_t &) { return false; }  // never produced by the text parser

    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string &name) {
        if (skipping_ > 0) return true;
        frame &top = frames_.back();
        if (is_kept_member(name) && top.keys.insert(name).second)
            key_ = std::move(name);
        else
            drop_next_ = true;
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) {
        return false;
    }

   private:
    struct frame {
        json *container;
        std::unordered_set<std::string> keys;  // for objects
    };

    bool streaming() const { return each_ != nullptr; }
    // Elements are reduced to the scalar values of the chosen members.
    bool projecting() const { return streaming() && !members_.empty(); }

    // Only the members of a streamed element (an object directly inside
    // the root array) are chosen from.
    bool is_kept_member(const std::string &name) const {
        if (members_.empty() || !streaming() || frames_.size() != 2) return true;
        return std::find(members_.begin(), members_.end(), name) != members_.end();
    }

    // Whether the value that starts now is dropped: inside a dropped value,
    // the repeat of a key, or (when streaming) a root that is not an array.
    bool dropping(bool is_array) {
        if (skipping_ > 0) return true;
        if (drop_next_) {
            drop_next_ = false;
            return true;
        }
        if (frames_.empty() && !started_) {
            started_ = true;
            root_is_array_ = is_array;
            return streaming() && !is_array;
        }
        return false;
    }

    json *place(json &&value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json &parent = *frames_.back().container;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json &member = parent[key_];  // a new key: repeats were dropped in key()
        member = std::move(value);
        return &member;
    }

    // A value whose parent is the streamed root array is complete.
    void hand_over_if_element() {
        if (!streaming() || frames_.size() != 1) return;
        json &elements = root_;
        (*each_)(elements.back());
        elements.erase(elements.size() - 1);
    }

    bool scalar(json &&value) {
        if (dropping(false)) return true;
        if (projecting() && frames_.size() == 1) {
            (*each_)(json());  // an element that is not an object
            return true;
        }
        place(std::move(value));
        hand_over_if_element();
        return true;
    }

    bool open(json &&container) {
        const bool is_array = container.is_array();
        if (dropping(is_array)) {
            ++skipping_;
            return true;
        }
        if (projecting() && frames_.size() == 2) {
            place(json());  // a chosen member whose value is a container
            ++skipping_;
            return true;
        }
        if (projecting() && frames_.size() == 1 && is_array) {
            skipped_element_ = true;
            ++skipping_;
            return true;
        }
        frames_.push_back(frame{place(std::move(container)), {}});
        return true;
    }

    bool close() {
        if (skipping_ > 0) {
            if (--skipping_ == 0 && skipped_element_) {
                skipped_element_ = false;
                (*each_)(json());
            }
            return true;
        }
        frames_.pop_back();
        hand_over_if_element();
        return true;
    }

    const each_element *each_;
    std::span<const std::string_view> members_;
    json root_;
    std::vector<frame> frames_;  // open containers, innermost last
    std::string key_;
    std::size_t skipping_ = 0;  // depth inside a dropped container
    bool drop_next_ = false;
    bool skipped_element_ = false;  // the dropped container is an element
    bool started_ = false;
    bool root_is_array_ = false;
};

bool parse(std::string_view text, first_key_builder &builder) {
    // nlohmann skips a leading byte order mark; standard JSON text has none.
    if (text.substr(0, k_utf8_bom.size()) == k_utf8_bom) return false;
    // Its lexer also takes a NUL byte for the end of the input, which would
    // leave whatever follows unread; in JSON text a NUL is never allowed.
    if (text.find('\0') != std::string_view::npos) return false;
    return json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                           /*strict=*/true, /*ignore_comments=*/false);
}

}  // namespace

bool read_json(std::string_view text, json &out) {
    first_key_builder builder(nullptr);
    if (!parse(text, builder)) return false;
    out = std::move(builder.root());
    return true;
}

json_array_read read_json_array(std::string_view text,
                                const std::function<void(const json &element)> &each,
                                std::span<const std::string_view> members) {
    first_key_builder builder(&each, members);
    if (!parse(text, builder)) return json_array_read::not_json;
    return builder.root_is_array() ? json_array_read::elements : json_array_read::not_array;
}

}  // namespace kavel
