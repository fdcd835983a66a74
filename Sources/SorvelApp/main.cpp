#include "SorvelApp/SorvelLauncher.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
    const sorvel::BundleInformation bundle{
        .identifier = SORVEL_APPLICATION_ID,
        .version = SORVEL_VERSION,
    };
    return sorvel::SorvelLauncher::main(argc, argv, bundle,
                                        [](int, char**) { return EXIT_SUCCESS; });
}
