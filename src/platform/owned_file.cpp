#include "src/platform/owned_file.hpp"

#include "src/platform/failure.hpp"

namespace keyquill {

owned_file& owned_file::operator=(owned_file&& other) noexcept {
    if (this != &other) {
        close();
        stream_ = other.release();
    }
    return *this;
}

owned_file::~owned_file() { close(); }

bool owned_file::close() {
    FILE* stream = release();
    return stream == nullptr || std::fclose(stream) == 0;
}

void owned_file::close_or_die(const char* message, int status) {
    if (!close()) fail(message, status);
}

FILE* owned_file::release() {
    FILE* stream = stream_;
    stream_ = nullptr;
    return stream;
}

owned_file open_or_die(const char* path, const char* mode, const char* message, int status) {
    owned_file file(std::fopen(path, mode));
    if (!file) fail(message, status);
    return file;
}

}  // namespace keyquill
