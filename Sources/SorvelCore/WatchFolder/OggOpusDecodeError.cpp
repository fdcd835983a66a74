/*
 * Takes the exception's text from the wrapped error by rethrowing it, with a fixed text when it is
 * null or not a std::exception.
 */
#include "SorvelCore/WatchFolder/OggOpusDecodeError.hpp"

namespace sorvel {

namespace {
std::string describe(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "Unknown conversion error";
}
} // namespace

// The base is initialised before the members, so describe reads underlying before it is moved
// from.
OggOpusDecodeError::OggOpusDecodeError(Kind kind, std::exception_ptr underlying)
    : std::runtime_error(describe(underlying)), kind_(kind), underlying_(std::move(underlying)) {}

} // namespace sorvel
