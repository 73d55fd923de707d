#pragma once

#include <string>
#include <string_view>

// The whole content of a file or of standard input, read in one go. Regular
// files are mapped into memory rather than copied.
class InputFile
{
public:
    InputFile() = default;
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;
    ~InputFile();

    // `path` "-" reads standard input. Returns false and sets error() when
    // the input cannot be read.
    bool open(const std::string &path);

    std::string_view bytes() const { return m_bytes; }
    const std::string &error() const { return m_error; }

private:
    bool readAll(int fd, const std::string &name);
    bool fail(const std::string &name, int error);

    void *m_mapped = nullptr;
    size_t m_mappedSize = 0;
    std::string m_buffer;
    std::string_view m_bytes;
    std::string m_error;
};

// Writes all of `bytes` to standard output. Returns false on a write error.
bool writeToStdout(std::string_view bytes);
