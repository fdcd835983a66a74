// The API-key store against a real gnome-keyring on the test's private session bus. The cases
// run without a display: a locked collection then fails at once instead of waiting on a prompt.
#include "SorvelApp/Platform/KeychainAPIKeyStore.hpp"

#include "AppSupport/PrivateKeyring.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace sorvel {
namespace {

using test::PrivateKeyring;
using test::secretTool;

constexpr const char* service = "com.sorvel.app.anthropic-api-key";
constexpr const char* firstKey = "sk-ant-first-0123456789";
constexpr const char* secondKey = "sk-ant-second-ABCDEFGHIJ";

class KeychainAPIKeyStoreHeadless : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(std::getenv("DISPLAY"), nullptr); }

    KeychainAPIKeyStore makeStore(const std::string& serviceName = service) {
        return KeychainAPIKeyStore(serviceName,
                                   [this](const std::string& line) { log.push_back(line); });
    }
    void expectNoKeyInLog() {
        for (const auto& line : log)
            for (const char* key : {firstKey, secondKey})
                EXPECT_EQ(line.find(key), std::string::npos) << line;
    }

    PrivateKeyring keyring;
    std::vector<std::string> log;
};

TEST_F(KeychainAPIKeyStoreHeadless, SavesLoadsAndDeletesOneItem) {
    const auto store = makeStore();
    EXPECT_EQ(store.service(), service);
    EXPECT_EQ(store.load("default"), std::nullopt);

    store.save(firstKey, "default");
    EXPECT_EQ(store.load("default"), firstKey);
    store.save(secondKey, "default");
    EXPECT_EQ(store.load("default"), secondKey);

    // Exactly one item, holding the second key, under the label and the two attributes.
    const auto found =
        secretTool(std::string("search --all service ") + service + " account default");
    EXPECT_EQ(found.exitCode, 0) << found.output;
    EXPECT_EQ(found.output.find(firstKey), std::string::npos);
    EXPECT_NE(found.output.find(std::string("secret = ") + secondKey), std::string::npos)
        << found.output;
    EXPECT_NE(found.output.find("label = Sorvel Anthropic API key"), std::string::npos);
    // Only the two attributes: no schema name of ours that other tools' items would lack.
    EXPECT_EQ(found.output.find("com.sorvel.app.APIKey"), std::string::npos) << found.output;
    EXPECT_NE(found.output.find("attribute.service = com.sorvel.app.anthropic-api-key"),
              std::string::npos);
    EXPECT_NE(found.output.find("attribute.account = default"), std::string::npos);
    EXPECT_EQ(keyring.search(service, "default").unlocked, 1);
    EXPECT_EQ(secretTool(std::string("lookup service ") + service + " account default").output,
              secondKey);

    store.remove("default");
    EXPECT_EQ(store.load("default"), std::nullopt);
    EXPECT_NO_THROW(store.remove("default"));
    EXPECT_EQ(keyring.search(service, "default").unlocked, 0);
    EXPECT_TRUE(log.empty()); // nothing stored is no failure
}

TEST_F(KeychainAPIKeyStoreHeadless, AnItemStoredByAnotherToolIsReadAndReplaced) {
    const auto stored = secretTool(
        std::string("store --label=Typed service ") + service + " account default", firstKey);
    ASSERT_EQ(stored.exitCode, 0) << stored.output;
    const auto store = makeStore();
    EXPECT_EQ(store.load("default"), firstKey);
    store.save(secondKey, "default");
    EXPECT_EQ(keyring.search(service, "default").unlocked, 1);
    EXPECT_EQ(secretTool(std::string("lookup service ") + service + " account default").output,
              secondKey);
}

TEST_F(KeychainAPIKeyStoreHeadless, OnlyTheSameServiceAndAccountFindTheKey) {
    makeStore().save(firstKey, "default");
    EXPECT_EQ(makeStore("com.sorvel.other").load("default"), std::nullopt);
    EXPECT_EQ(makeStore().load("someone-else"), std::nullopt);
    // Removing another account's key leaves this one.
    makeStore().remove("someone-else");
    EXPECT_EQ(makeStore().load("default"), firstKey);
}

TEST_F(KeychainAPIKeyStoreHeadless, AnEmptyKeyIsStoredAsEmptyText) {
    const auto store = makeStore();
    store.save("", "default");
    EXPECT_EQ(store.load("default"), "");
}

TEST_F(KeychainAPIKeyStoreHeadless, ALockedCollectionRefusesTheSaveAndKeepsTheOldKey) {
    const auto store = makeStore();
    store.save(firstKey, "default");
    keyring.lockLoginCollection();

    try {
        store.save(secondKey, "default");
        ADD_FAILURE() << "saving into a locked collection succeeded";
    } catch (const KeychainAPIKeyStore::KeychainError& error) {
        EXPECT_STREQ(error.what(), "Cannot create an item in a locked collection");
        EXPECT_NE(error.code(), 0);
    }
    const auto items = keyring.search(service, "default");
    EXPECT_EQ(items.locked, 1);
    EXPECT_EQ(items.unlocked, 0);

    log.clear();
    EXPECT_EQ(store.load("default"), std::nullopt);
    ASSERT_EQ(log.size(), 1u) << (log.empty() ? "" : log[0]);
    EXPECT_EQ(log[0].rfind("[KeychainAPIKeyStore] Could not read the API key (service "
                           "com.sorvel.app.anthropic-api-key, account default): ",
                           0),
              0u)
        << log[0];
    expectNoKeyInLog();
}

TEST_F(KeychainAPIKeyStoreHeadless, BytesThatAreNotTextReadAsNoKey) {
    const auto stored = test::runCommand(std::string("printf 'sk-\\377\\376' | secret-tool store "
                                                     "--label=Bad service ") +
                                         service + " account default");
    ASSERT_EQ(stored.exitCode, 0);
    EXPECT_EQ(makeStore().load("default"), std::nullopt);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("not UTF-8"), std::string::npos) << log[0];
}

// A session bus where nothing provides the Secret Service: no daemon, nothing activatable.
TEST(KeychainAPIKeyStoreWithoutServiceHeadless, ReadsNoKeyAndLogsOneLineWithoutIt) {
    test::TemporaryDirectory folder("bus");
    const std::string address = "unix:path=" + (folder / "bus").string();
    test::writeTextFile(folder / "bus.conf",
                        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration "
                        "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                        "busconfig.dtd\">\n<busconfig><type>session</type><listen>" +
                            address +
                            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow "
                            "eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    test::ChildProcess bus("exec dbus-daemon --nofork --nopidfile --config-file='" +
                           (folder / "bus.conf").string() + "' 2>/dev/null");
    ASSERT_TRUE(test::waitUntil([&] {
        return test::runCommand("dbus-send --bus='" + address +
                                "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                "org.freedesktop.DBus.GetId >/dev/null 2>&1")
                   .exitCode == 0;
    }));
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    std::vector<std::string> log;
    const KeychainAPIKeyStore store(service, [&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(store.load("default"), std::nullopt);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("org.freedesktop.secrets"), std::string::npos) << log[0];
    EXPECT_THROW(store.save(firstKey, "default"), KeychainAPIKeyStore::KeychainError);
    for (const auto& line : log)
        EXPECT_EQ(line.find(firstKey), std::string::npos);
}

} // namespace
} // namespace sorvel
