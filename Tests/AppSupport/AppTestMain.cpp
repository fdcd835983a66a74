// The main of every application test program. The private-desktop wrapper has already given the
// process its own HOME, XDG folders, session bus and display; this creates the one QApplication
// the cases share and runs them. Run outside the wrapper it refuses, so a case never touches the
// real user's desktop or passes without the services it expects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace sorvel::test {
void setTestRoot(const std::filesystem::path& root);
}

int main(int argc, char** argv) {
    const char* root = std::getenv("SORVEL_TEST_ROOT");
    if (root == nullptr || std::getenv("SORVEL_TEST_DESKTOP") == nullptr) {
        std::fprintf(stderr, "Application tests run inside Tests/AppSupport/"
                             "run-in-private-desktop.sh (ctest does this).\n");
        return 2;
    }
    sorvel::test::setTestRoot(root);

    QApplication application(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
