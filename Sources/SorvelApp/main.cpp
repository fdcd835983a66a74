/*
 * Describes the application's bundle and passes it to the launcher, together with a callback that
 * starts the application with the arguments the launcher supplies.
 */
#include "SorvelApp/Onboarding/CompiledBundleInformation.hpp"
#include "SorvelApp/SorvelApp.hpp"
#include "SorvelApp/SorvelLauncher.hpp"

int main(int argc, char** argv) {
    const sorvel::BundleInformation bundle{
        .identifier = SORVEL_APPLICATION_ID,
        .version = SORVEL_VERSION,
        .table = sorvel::compiledBundleInformation(),
    };
    return sorvel::SorvelLauncher::main(argc, argv, bundle, [&bundle](int count, char** values) {
        return sorvel::SorvelApp::main(count, values, bundle);
    });
}
