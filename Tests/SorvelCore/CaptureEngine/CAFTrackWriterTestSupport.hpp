#pragma once

// Helpers shared by the tests that check track files: independent readers run as programs, and
// the message of an expected capture failure.
#include "SorvelCore/Contracts/SorvelError.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace sorvel::test {

// The standard output of a shell command.
inline std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[65536];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

// A file decoded to raw little-endian float32 by FFmpeg's command-line tool.
inline std::string decodedByFFmpeg(const std::filesystem::path& file) {
    return commandOutput("ffmpeg -v error -i '" + file.string() + "' -f f32le -");
}

// "codec,rate,channels" of the first stream as ffprobe reports it.
inline std::string probedStream(const std::filesystem::path& file) {
    return commandOutput("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
                         "-of csv=p=0 '" +
                         file.string() + "'");
}

// The message of the captureFailed error the action throws; a test failure otherwise.
inline std::string captureMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const SorvelError& error) {
        EXPECT_EQ(error.errorCase(), SorvelError::Case::captureFailed);
        return error.message();
    }
    ADD_FAILURE() << "no error thrown";
    return {};
}

} // namespace sorvel::test
