/*
 * Presents a whole input as one contiguous view. open() maps a non-empty regular file, while
 * standard input and everything else goes through readAll() into m_buffer; m_bytes then points at
 * whichever holds the data. The view lasts no longer than the object, and open() is meant to be
 * called once per object.
 */
#include "inputfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

InputFile::~InputFile()
{
    if (m_mapped)
        ::munmap(m_mapped, m_mappedSize);
}

bool InputFile::fail(const std::string &name, int error)
{
    m_error = name + ": " + std::strerror(error);
    return false;
}

bool InputFile::readAll(int fd, const std::string &name)
{
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(name, errno);
        }
        m_buffer.append(chunk, size_t(got));
    }
    // Taken only after the last append, since a growing buffer can move its bytes.
    m_bytes = m_buffer;
    return true;
}

bool InputFile::open(const std::string &path)
{
    if (path == "-")
        return readAll(STDIN_FILENO, "standard input");

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(path, errno);
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        // close() may change errno, so the cause is saved first.
        const int error = errno;
        ::close(fd);
        return fail(path, error);
    }
    // Opening a directory read-only succeeds, so it has to be refused here.
    if (S_ISDIR(status.st_mode)) {
        ::close(fd);
        return fail(path, EISDIR);
    }
    // mmap() rejects a length of 0, and some special files report size 0 yet have content, so
    // those are read.
    if (S_ISREG(status.st_mode) && status.st_size > 0) {
        void *mapped = ::mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapped != MAP_FAILED) {
            ::close(fd);
            // The mapping stays valid after the descriptor is closed.
            m_mapped = mapped;
            m_mappedSize = size_t(status.st_size);
            m_bytes = std::string_view(static_cast<const char *>(mapped), m_mappedSize);
            return true;
        }
    }
    // Pipes, special files and files that cannot be mapped are read instead.
    const bool read = readAll(fd, path);
    ::close(fd);
    return read;
}

bool writeToStdout(std::string_view bytes)
{
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}
