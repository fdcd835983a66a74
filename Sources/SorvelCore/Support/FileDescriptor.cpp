/*
 * closeChecked forgets fd_ even when close fails, so the destructor does not close it again.
 */
#include "SorvelCore/Support/FileDescriptor.hpp"

#include <unistd.h>

namespace sorvel {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0)
        ::close(fd_);
}

int FileDescriptor::closeChecked() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
}

} // namespace sorvel
