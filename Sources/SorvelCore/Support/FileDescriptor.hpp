#pragma once

namespace sorvel {

// An open file descriptor that is closed when the object ends; -1 holds nothing.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    // Closes now and reports the close error, which can be the first sign of a failed write.
    int closeChecked();

private:
    int fd_;
};

} // namespace sorvel
