/*
 * Queues archive entries in memory and turns them into a ZIP file in one pass. The adding methods
 * only append to entries_ and return the builder for chaining, so libzip is not touched until
 * write(). That call goes through the list in order, giving each entry its data, compression,
 * attributes and time, and zip_close then produces the file. A libzip error along the way ends in
 * an exception.
 */
#include "support/zip_builder.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "support/file_tree.h"

namespace kavel::test {
namespace {

constexpr std::uint32_t k_dos_directory_attribute = 0x10;

// The Unix mode sits in the upper 16 bits of the external attributes: S_IFLNK | 0777 is 0xA1FF and
// becomes 0xA1FF0000. The cast comes before the shift so that a narrow mode_t is not shifted as a
// signed int.
std::uint32_t unix_attributes(mode_t mode) {
    return static_cast<std::uint32_t>(mode) << 16;
}

zip_int32_t libzip_method(zip_method method) {
    switch (method) {
        case zip_method::stored:
            return ZIP_CM_STORE;
        case zip_method::deflated:
            return ZIP_CM_DEFLATE;
        case zip_method::bzip2:
            return ZIP_CM_BZIP2;
    }
    // Reached only by a value outside the enumeration.
    return ZIP_CM_DEFAULT;
}

[[noreturn]] void fail(zip_t *archive, const std::string &what) {
    // The text is copied first because zip_strerror's string belongs to the archive, which
    // zip_discard frees.
    const std::string message = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error(message);
}

}  // namespace

zip_builder &zip_builder::file(std::string name, std::string content, zip_method method,
                               std::time_t mtime) {
    entries_.push_back({kind::file, std::move(name), std::move(content), method, mtime});
    return *this;
}

zip_builder &zip_builder::directory(std::string name) {
    // "DLLs" becomes "DLLs/" and an empty name "/"; the empty test comes first because back()
    // needs a character.
    if (name.empty() || name.back() != '/') name += '/';
    entries_.push_back({kind::directory, std::move(name), {}, zip_method::stored, 0});
    return *this;
}

zip_builder &zip_builder::dos_directory(std::string name) {
    entries_.push_back({kind::dos_directory, std::move(name), {}, zip_method::stored, 0});
    return *this;
}

zip_builder &zip_builder::symlink(std::string name, std::string target) {
    entries_.push_back({kind::symlink, std::move(name), std::move(target), zip_method::stored, 0});
    return *this;
}

void zip_builder::write(const std::string &path) const {
    if (entries_.empty()) {
        // Four signature bytes and 18 zeros make the 22-byte record, with zero entries and no
        // comment.
        write_file(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        return;
    }
    int error = 0;
    zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed for " + path);
    for (const entry &e : entries_) {
        // The buffers stay alive in entries_ until zip_close has read them.
        zip_source_t *source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
        if (!source) fail(archive, "zip_source_buffer");
        // Without ZIP_FL_OVERWRITE a name already in the archive is refused, so adding duplicates
        // makes write() throw.
        const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, 0);
        if (index < 0) {
            // The archive owns the source only once zip_file_add succeeds; until then it must be
            // freed here.
            zip_source_free(source);
            fail(archive, "zip_file_add " + e.name);
        }
        const auto at = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, at, libzip_method(e.method), 0) != 0)
            fail(archive, "zip_set_file_compression");
        int attributes_set = 0;
        switch (e.type) {
            case kind::file:
                break;
            case kind::directory:
                attributes_set = zip_file_set_external_attributes(
                    archive, at, 0, ZIP_OPSYS_UNIX,
                    unix_attributes(S_IFDIR | 0755) | k_dos_directory_attribute);
                break;
            case kind::dos_directory:
                attributes_set = zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_DOS,
                                                                  k_dos_directory_attribute);
                break;
            case kind::symlink:
                attributes_set = zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                                                                  unix_attributes(S_IFLNK | 0777));
                break;
        }
        if (attributes_set != 0) fail(archive, "zip_file_set_external_attributes");
        if (e.mtime != 0 && zip_file_set_mtime(archive, at, e.mtime, 0) != 0)
            fail(archive, "zip_file_set_mtime");
    }
    // A failed zip_close leaves the archive open, so fail() can still read its error and discard
    // it.
    if (zip_close(archive) != 0) fail(archive, "zip_close " + path);
}

}  // namespace kavel::test
