// Stored hashes of EWF images (E01, Ex01, L01) through libewf.
#include "sources/StoredHashes.h"

#include <libewf.h>

#include <algorithm>
#include <memory>

#include "base/TextCompare.h"

namespace {

// Turns the failure into a message and frees it, which sets the caller's pointer back to null. The
// text given as otherwise stands when there is no error object or the library prints nothing for
// it.
std::string TakeError(libewf_error_t*& error, const char* otherwise) {
    std::string text = otherwise;
    if (error != nullptr) {
        char buffer[512] = {0};
        if (libewf_error_sprint(error, buffer, sizeof buffer) > 0) text = buffer;
        libewf_error_free(&error);
    }
    // An error printed by the library may span several lines; the reason has to fit inside a
    // one-line message.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

}  // namespace

// Appends to hashes without clearing it, and sets error only when the result is Unavailable.
EStoredHashes ReadStoredHashes(const std::string& path, std::vector<CStoredHash>& hashes, std::string& error) {
    libewf_error_t* failure = nullptr;
    int signature = libewf_check_file_signature(path.c_str(), &failure);
    // Both 0 (no EWF signature) and -1 (the check itself failed) end here, so a file that cannot
    // be read also counts as NotStored.
    if (signature != 1) {
        if (failure != nullptr) libewf_error_free(&failure);
        return EStoredHashes::NotStored;
    }
    char** names = nullptr;
    int count = 0;
    // An image may be split over several files (.E01, .E02 and on); the library finds the others
    // from the name of the first.
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &failure) != 1) {
        error = "its segment files could not be found (" + TakeError(failure, "no reason given") + ")";
        return EStoredHashes::Unavailable;
    }
    libewf_handle_t* handle = nullptr;
    EStoredHashes result = EStoredHashes::Unavailable;
    if (libewf_handle_initialize(&handle, &failure) != 1 ||
        libewf_handle_open(handle, names, count, LIBEWF_OPEN_READ, &failure) != 1) {
        error = "could not be opened to read its stored hashes (" + TakeError(failure, "no reason given") + ")";
    } else {
        result = EStoredHashes::Read;
        uint32_t values = 0;
        // A failed count is taken as zero hashes, and the result stays Read.
        if (libewf_handle_get_number_of_hash_values(handle, &values, &failure) != 1) {
            values = 0;
            if (failure != nullptr) libewf_error_free(&failure);
        }
        for (uint32_t index = 0; index < values; ++index) {
            uint8_t identifier[64] = {0};
            size_t identifierSize = 0;
            // The size includes the closing zero: "MD5" gives 4. An identifier that is empty or
            // longer than the buffer is passed over, and the loop goes on with the next.
            if (libewf_handle_get_hash_value_identifier_size(handle, index, &identifierSize, &failure) != 1 ||
                identifierSize == 0 || identifierSize > sizeof identifier ||
                libewf_handle_get_hash_value_identifier(handle, index, identifier, identifierSize, &failure) != 1) {
                if (failure != nullptr) libewf_error_free(&failure);
                continue;
            }
            uint8_t value[256] = {0};
            // Here the length goes without the closing zero, so 3 for "MD5".
            if (libewf_handle_get_utf8_hash_value(handle, identifier, identifierSize - 1, value, sizeof value,
                                                  &failure) != 1) {
                if (failure != nullptr) libewf_error_free(&failure);
                continue;
            }
            std::string text(reinterpret_cast<char*>(value));
            // The library's hex digits in lowercase, whatever the locale.
            std::transform(text.begin(), text.end(), text.begin(), LowerAscii);
            hashes.push_back({reinterpret_cast<char*>(identifier), text});
        }
        libewf_handle_close(handle, &failure);
        if (failure != nullptr) libewf_error_free(&failure);
    }
    // The handle is still null when initializing failed. The names are freed on success and
    // failure alike, since both paths meet here.
    if (handle != nullptr) libewf_handle_free(&handle, nullptr);
    libewf_glob_free(names, count, nullptr);
    return result;
}
